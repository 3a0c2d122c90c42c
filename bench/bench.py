#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Conversion speed and memory against a durable copy, like for like.

Generates a realistic listing (256 MiB by default) and times, in rounds
that alternate the commands on freshly laid files:

- keep mode:  `arcmend -A2 ZIP` against `dd bs=64K conv=fsync` to a new file;
- NOBAK:      `arcmend -A2 ZIP -NOBAK` against the same dd over an existing
              copy, which, like the deletion of the old listing, frees the
              old blocks.

Each round lays a fresh copy of the listing (and, for NOBAK, of dd's
target), syncs, then times the two in turn.  It also times a 1 KiB
conversion against dd of that 1 KiB, and reports the peak resident memory
for 1 KiB, 64 MiB and the large listing.  Medians and ratios are printed.

--against BUILD times a second build's arcmend in the same rounds, for a
before-and-after comparison.

--floor also times the same build on a copy of the listing with no dots in
it, in the same rounds: the program's reading, writing, syncs and renames
with nothing to scan or replace.  Its ratio to dd is what the disk allows;
when arcmend's is as high, the disk, not the program, sets the pace.

--scan times the scan alone instead, each variant this processor has, on
the listing in memory (BUILD/scanbench): GB/s and ns per dot.

--small times whole runs on a 1 KiB listing instead, as a nightly job over
many small areas pays them: a C harness (bench/spawn.c) syncs the file
system and times one posix_spawn and wait on the monotonic clock, after
fresh files are laid for each command.  In each nightly mode (keep with and
without an old backup, and -NOBAK) it alternates arcmend with dd of the
1 KiB to a new file, a bare C program doing the run's durable calls and
nothing else (bench/durable.c), the same linked statically (what is left
without the dynamic loader), the same without the area's lock too (the
least this swap can cost), and an empty program, over 101 rounds or more,
and prints medians, quartiles and the paired ratios to dd.

--nightly times the shipped Linux job (examples/linux/arcmend-nightly, or
the one --script names) over one file base of 400 areas of 1 KiB each,
against the same 400 runs of arcmend from a bare shell loop, alternated,
each on freshly laid and synced files, and prints medians and the paired
ratios of the job to the loop.  --against-script times a second script in
the same rounds, for a before-and-after comparison.

--warm MIB touches and frees that much memory before each timed command.
A virtual machine that hands free memory back to its host is much slower
at touching memory for the first time afterwards; warming takes that noise
out of the figures (it costs nothing that is timed).

    bench/bench.py [BUILD] [--mib N] [--rounds N] [--dir DIR] [--against BUILD] [--floor]
                   [--warm MIB] [--scan] [--small] [--fast-disk ext4|xfs]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

EXTENSIONS = [b"ZIP", b"ARJ", b"LZH", b"ARC", b"ZOO", b"EXE", b"TXT", b"LHA", b"PAK", b"GIF"]
WORDS = [b"utility", b"shareware", b"game", b"v1.2", b"update", b"DOS", b"the", b"for", b"with", b"BBS",
         b"editor", b"archiver", b"graphics", b"fast", b"Doom", b"modem", b"terminal", b"see", b"README.TXT"]

# The targets: each mode at most this much of dd and of the same build's run
# on the listing with no dots (when --floor times that), on this disk and on
# a fast one (--fast-disk).
TARGETS = {
    "disk": {"keep": (None, 1.05), "nobak": (None, 1.05), "small": (1.15, None)},
    "fast": {"keep": (0.70, 1.10), "nobak": (0.70, 1.10), "small": (1.15, None)},
}


def make_listing(path, size, dots=True):
    rng = random.Random(1)
    lines = []
    for i in range(5000):
        name = b"%-8s" % (b"F%07d" % rng.randrange(10**7))
        ext = rng.choice(EXTENSIONS)
        desc = b" ".join(rng.choice(WORDS) for _ in range(rng.randrange(3, 9)))
        lines.append(b"%s.%s %8d %02d-%02d-9%d  %s\r\n" % (name.strip(), ext, rng.randrange(1000, 9999999),
                                                          rng.randrange(1, 13), rng.randrange(1, 29),
                                                          rng.randrange(0, 10), desc))
    block = b"".join(lines)
    with open(path, "wb") as f:
        written = 0
        while written + len(block) <= size:
            f.write(block)
            written += len(block)
        f.write(block[:max(0, size - written - 1)] + b"\x1a")
    if not dots:
        with open(path, "r+b") as f:
            for at in range(0, size, 1 << 20):
                f.seek(at)
                part = f.read(1 << 20).replace(b".", b"_")
                f.seek(at)
                f.write(part)


class Area:
    """A file base with area 2's listing laid from a master copy."""

    def __init__(self, top, size, dots=True):
        self.top = top
        os.makedirs(os.path.join(top, "AREA1"), exist_ok=True)
        with open(os.path.join(top, "CONFIG.TRV"), "wb") as f:
            f.write(bytes(514))
        self.master = os.path.join(top, "master")
        make_listing(self.master, size, dots)
        self.listing = os.path.join(top, "AREA1", "FILE002.BBS")
        self.out = os.path.join(top, "OUT")

    def clear(self):
        for name in ("FILE002.BBS", "FILE002.BAK", "$$FILES.B!S"):
            path = os.path.join(self.top, "AREA1", name)
            if os.path.exists(path):
                os.remove(path)
        if os.path.exists(self.out):
            os.remove(self.out)

    def lay(self, *paths):
        for path in paths:
            shutil.copyfile(self.master, path)
        subprocess.run(["sync"], check=True)


def warm(mib):
    if mib:
        subprocess.run([sys.executable, "-c", "b = bytearray(%d << 20)\nfor i in range(0, len(b), 4096): b[i] = 1"
                        % mib], check=True)


def timed(cmd, cwd, warm_mib):
    warm(warm_mib)
    start = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def peak_rss_kib(cmd, cwd):
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, cwd=cwd, check=True,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE).stderr
    return int(out.decode().strip().splitlines()[-1])


def dd(area):
    return ["dd", "if=" + area.master, "of=" + area.out, "bs=64K", "conv=fsync"]


def rounds(area, programs, nobak, count, warm_mib):
    """{name: [seconds]} for each program and dd, alternated.  programs maps
    a name to the program and the area it converts.  The order turns by one
    command each round: a command timed right after the files of another
    have been freed is slower on some file systems, whichever it is."""
    names = list(programs) + ["dd"]
    times = {name: [] for name in names}
    for i in range(count):
        for name in names[i % len(names):] + names[:i % len(names)]:
            if name == "dd":
                area.clear()
                if nobak:
                    area.lay(area.out)  # dd writes over an existing copy, freeing its blocks
                else:
                    subprocess.run(["sync"], check=True)
                times["dd"].append(timed(dd(area), area.top, warm_mib))
                area.clear()
                continue
            program, where = programs[name]
            area.clear()
            where.clear()
            where.lay(where.listing)
            times[name].append(timed([program, "-A2", "ZIP"] + (["-NOBAK"] if nobak else []), where.top, warm_mib))
            where.clear()  # its files would only take room from the others
    return times


def report(title, times, targets):
    """Prints the medians, the spread and the ratios; true when arcmend meets
    the targets (of dd, of its run with no dots)."""
    med = {name: statistics.median(t) for name, t in times.items()}
    print(title)
    for name, t in times.items():
        print("  %-10s median %.4f s  spread %.4f-%.4f  (%s)" % (name, med[name], min(t), max(t),
                                                              " ".join("%.4f" % x for x in t)))
    ok = True
    for base, target in zip(("dd", "no dots"), targets):
        if base not in med:
            continue
        for name in med:
            if name in ("dd", "no dots"):
                continue
            ratio = med[name] / med[base]
            shown = "  (target at most %.2f)" % target if target and name == "arcmend" else ""
            print("  %-10s / %-7s = %.2f%s" % (name, base, ratio, shown))
            if target and name == "arcmend":
                ok = ok and ratio <= target
    return ok


def helpers(top):
    """The small-run mode's C programs, built here with cc: the timer around
    posix_spawn, the bare durable calls (also linked statically), and a
    program that does nothing."""
    built = {}
    for name, source, flags in (("spawn", "spawn", []), ("durable", "durable", []),
                                ("durable-static", "durable", ["-static"]), ("empty", "empty", [])):
        built[name] = os.path.join(top, name)
        subprocess.run(["cc", "-O2"] + flags + ["-o", built[name], os.path.join(os.path.dirname(__file__), source + ".c")],
                       check=True)
    return built


SMALL_MODES = (("keep, an old backup", False, True), ("keep, no old backup", False, False),
               ("-NOBAK", True, False))


def small_runs(top, arcmend, against, count, fast):
    """Whole processes on a 1 KiB listing, timed by the C harness: the three
    nightly modes, each against dd of the 1 KiB to a new file, the bare
    durable calls and an empty program, alternated in every round on freshly
    laid files; medians, quartiles and the paired ratios to dd."""
    tools = helpers(top)
    base = os.path.join(top, "small")
    os.makedirs(os.path.join(base, "AREA1"))
    with open(os.path.join(base, "CONFIG.TRV"), "wb") as f:
        f.write(bytes(514))
    master = os.path.join(top, "small-master")
    make_listing(master, 1024)
    names = ("FILE002.BBS", "FILE002.BAK", "$$FILES.B!S", "$$FILES.HLD")
    ok = True
    for title, nobak, old_backup in SMALL_MODES:
        commands = {"arcmend": [arcmend, "-A2", "ZIP"] + (["-NOBAK"] if nobak else [])}
        if against:
            commands["against"] = [against] + commands["arcmend"][1:]
        commands["durable"] = [tools["durable"], "nobak" if nobak else "keep"]
        commands["static"] = [tools["durable-static"], commands["durable"][1]]
        commands["unlocked"] = [tools["durable-static"], commands["durable"][1], "nolock"]
        commands["dd"] = ["/bin/dd", "if=AREA1/FILE002.BBS", "of=OUT", "bs=64K", "conv=fsync", "status=none"]
        commands["empty"] = [tools["empty"]]
        order = list(commands)
        times = {name: [] for name in order}
        for i in range(count):
            for name in order[i % len(order):] + order[:i % len(order)]:
                for n in names:
                    if os.path.exists(os.path.join(base, "AREA1", n)):
                        os.remove(os.path.join(base, "AREA1", n))
                if os.path.isdir(os.path.join(base, "AREA1", "$$FILES.LCK")):
                    os.rmdir(os.path.join(base, "AREA1", "$$FILES.LCK"))
                if os.path.exists(os.path.join(base, "OUT")):
                    os.remove(os.path.join(base, "OUT"))
                shutil.copyfile(master, os.path.join(base, "AREA1", "FILE002.BBS"))
                if old_backup:
                    shutil.copyfile(master, os.path.join(base, "AREA1", "FILE002.BAK"))
                out = subprocess.run([tools["spawn"], base] + commands[name], check=True, stdout=subprocess.PIPE,
                                     text=True).stdout.split()
                if out[1] != "0":
                    sys.exit("%s ended with status %s" % (" ".join(commands[name]), out[1]))
                times[name].append(int(out[0]) / 1e6)
        print("1 KiB, %s, %d rounds (ms; paired ratios to dd)" % (title, count))
        for name in order:
            q = statistics.quantiles(times[name])
            line = "  %-9s median %7.3f  quartiles %7.3f-%7.3f" % (name, q[1], q[0], q[2])
            if name != "dd":
                r = statistics.quantiles([t / d for t, d in zip(times[name], times["dd"])])
                line += "   / dd: median %.2f, quartiles %.2f-%.2f" % (r[1], r[0], r[2])
                if name == "arcmend":
                    target = 1.00 if fast else 1.10
                    line += "  (target at most %.2f)" % target
                    ok = ok and r[1] <= target
            print(line)
        if "against" in times:
            r = statistics.quantiles([a / b for a, b in zip(times["arcmend"], times["against"])])
            print("  arcmend / against, paired: median %.2f, quartiles %.2f-%.2f" % (r[1], r[0], r[2]))
    return ok


# The nightly job's target: at most this much of the bare loop.
NIGHTLY_TARGET = 1.25
NIGHTLY_AREAS = 400


def nightly_runs(top, arcmend, scripts, count):
    """The job over 400 small areas against a bare loop of the same runs."""
    base = os.path.join(top, "c")
    listing = b"".join(b"F%05d.ARJ  12345 01-02-93  an upload\r\n" % i for i in range(26))
    config = bytearray(514 + 64)
    text = b"C:\\BBS\\FILES\\"
    config[513] = len(text)
    config[514:514 + len(text)] = text
    os.makedirs(os.path.join(base, "BBS"), exist_ok=True)
    with open(os.path.join(base, "BBS", "CONFIG.TRV"), "wb") as f:
        f.write(bytes(config))

    def lay():
        for a in range(1, NIGHTLY_AREAS + 1):
            area = os.path.join(base, "BBS", "FILES", "AREA%d" % ((a - 1) // 100 + 1))
            os.makedirs(area, exist_ok=True)
            with open(os.path.join(area, "FILE%03d.BBS" % a), "wb") as f:
                f.write(listing)
        subprocess.run(["sync"], check=True)

    env = dict(os.environ, TRV="C:\\BBS", DOSDRIVE_C=base, ARCMEND=arcmend)
    loop = 'a=1; while [ $a -le %d ]; do "$ARCMEND" -A$a ZIP -NOBAK >/dev/null 2>&1 </dev/null; a=$((a + 1)); done' \
        % NIGHTLY_AREAS
    commands = {"bare loop": ["sh", "-c", loop]}
    for name, script in scripts.items():
        commands[name] = ["sh", script, "ZIP", "1-%d" % NIGHTLY_AREAS]
    names = list(commands)
    times = {name: [] for name in names}
    for i in range(count + 1):
        for name in names[i % len(names):] + names[:i % len(names)]:
            lay()
            start = time.perf_counter()
            subprocess.run(commands[name], cwd=top, env=env, check=name == "bare loop",
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if i:  # the first round warms the caches
                times[name].append(time.perf_counter() - start)
    print("nightly job, %d areas of %d bytes, %d rounds" % (NIGHTLY_AREAS, len(listing), count))
    ok = True
    loop_times = times["bare loop"]
    for name in names:
        t = times[name]
        line = "  %-18s median %.3f s (quartiles %.3f-%.3f)" % (name, statistics.median(t),
                                                               *statistics.quantiles(t, n=4)[0:3:2])
        if name != "bare loop":
            ratios = [a / b for a, b in zip(t, loop_times)]
            ratio = statistics.median(ratios)
            line += "; paired ratio to the loop %.3f (target at most %.2f)" % (ratio, NIGHTLY_TARGET)
            ok = ok and (name != "job" or ratio <= NIGHTLY_TARGET)
        print(line)
    return ok


def fast_disk(kind, mib):
    """A file system of that kind in a loop file on tmpfs, mounted: where a
    disk costs next to nothing, the program's own work shows.  Returns the
    mount point and what undoes it all.  Needs root."""
    if os.geteuid() != 0:
        sys.exit("--fast-disk needs root (it mounts a loop device)")
    memory = tempfile.mkdtemp(prefix="arcmend-tmpfs-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm" % (mib + 64), "tmpfs", memory], check=True)
    image = os.path.join(memory, "disk")
    with open(image, "wb") as f:
        f.truncate(mib << 20)
    subprocess.run(["mkfs." + kind, "-q", "-f" if kind == "xfs" else "-F", image], check=True,
                   stdout=subprocess.DEVNULL)
    device = subprocess.run(["losetup", "--find", "--show", image], check=True, stdout=subprocess.PIPE,
                            text=True).stdout.strip()
    mount = tempfile.mkdtemp(prefix="arcmend-fast-")
    subprocess.run(["mount", device, mount], check=True)

    def undo():
        subprocess.run(["umount", mount])
        subprocess.run(["losetup", "-d", device])
        subprocess.run(["umount", memory])
        os.rmdir(mount)
        os.rmdir(memory)
    return mount, undo


def machine():
    model = "unknown processor"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%s, %d cores" % (model, os.cpu_count() or 0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--dir", default=None, help="where to put the listings (default: a temporary directory)")
    parser.add_argument("--against", default=None, help="another build to time in the same rounds")
    parser.add_argument("--floor", action="store_true", help="also time the build on a listing with no dots")
    parser.add_argument("--warm", type=int, default=0, metavar="MIB", help="touch and free MIB before each command")
    parser.add_argument("--scan", action="store_true", help="time the scan alone, each variant")
    parser.add_argument("--fast-disk", choices=("ext4", "xfs"), default=None,
                        help="put the files on a file system of this kind in memory (root only)")
    parser.add_argument("--small", action="store_true",
                        help="time whole runs on a 1 KiB listing only, from a C harness (101 rounds at least)")
    parser.add_argument("--nightly", action="store_true",
                        help="time the Linux nightly job over 400 small areas against a bare loop")
    parser.add_argument("--script", default=os.path.join(os.path.dirname(__file__), "..", "examples", "linux",
                                                          "arcmend-nightly"), help="the job --nightly times")
    parser.add_argument("--against-script", default=None, help="a second job to time in the same rounds")
    args = parser.parse_args()
    args.rounds = max(args.rounds, 7)
    arcmend = os.path.abspath(os.path.join(args.build, "arcmend"))
    undo = None
    if args.fast_disk:
        args.dir, undo = fast_disk(args.fast_disk, 8 * args.mib + 2048)
    targets = TARGETS["fast" if args.fast_disk else "disk"]
    top = tempfile.mkdtemp(prefix="arcmend-bench-", dir=args.dir)
    try:
        print("machine            %s" % machine())
        if args.scan:
            listing = os.path.join(top, "listing")
            make_listing(listing, args.mib << 20)
            return subprocess.run([os.path.join(args.build, "scanbench"), listing, str(args.rounds)]).returncode
        if args.nightly:
            scripts = {"job": os.path.abspath(args.script)}
            if args.against_script:
                scripts["against job"] = os.path.abspath(args.against_script)
            ok = nightly_runs(top, arcmend, scripts, max(args.rounds - 2, 5))
            print("targets met" if ok else "TARGETS MISSED")
            return 0 if ok else 1
        if args.small:
            against = os.path.abspath(os.path.join(args.against, "arcmend")) if args.against else None
            ok = small_runs(top, arcmend, against, max(args.rounds, 101), bool(args.fast_disk))
            print("targets met" if ok else "TARGETS MISSED")
            return 0 if ok else 1
        big = Area(os.path.join(top, "big"), args.mib << 20)
        programs = {"arcmend": (arcmend, big)}
        if args.against:
            programs["against"] = (os.path.abspath(os.path.join(args.against, "arcmend")), big)
        if args.floor:
            programs["no dots"] = (arcmend, Area(os.path.join(top, "nodots"), args.mib << 20, dots=False))
        rounds(big, programs, True, 1, args.warm)  # warm the caches
        ok = True
        for mode, nobak in (("keep", False), ("nobak", True)):
            times = rounds(big, programs, nobak, args.rounds, args.warm)
            ok = report("%s mode, %d MiB, %d rounds" % (mode, args.mib, args.rounds), times, targets[mode]) and ok
        for area in {where for _, where in programs.values()} - {big}:
            shutil.rmtree(area.top)  # room for what follows

        small = Area(os.path.join(top, "small"), 1024)
        programs = {name: (program, small) for name, (program, where) in programs.items() if where is big}
        times = rounds(small, programs, False, max(args.rounds, 21), args.warm)
        ok = report("1 KiB listing, %d rounds" % max(args.rounds, 21), times, targets["small"]) and ok

        # Memory: the same from 64 MiB up, a listing of 1 GiB (of zeros,
        # laid sparse) included.
        middle = Area(os.path.join(top, "middle"), 64 << 20)
        rss = {}
        for name, area in (("1 KiB", small), ("64 MiB", middle), ("%d MiB" % args.mib, big), ("1 GiB", None)):
            if area is None:
                area = Area(os.path.join(top, "huge"), 0)
                with open(area.listing, "wb") as f:
                    f.truncate(1 << 30)
            else:
                area.clear()
                area.lay(area.listing)
            rss[name] = peak_rss_kib([arcmend, "-A2", "ZIP", "-NOBAK"], area.top)
            area.clear()
        growth = max(rss.values()) - rss["64 MiB"]
        print("peak RSS           " + ", ".join("%s %d KiB" % kv for kv in rss.items()))
        print("  growth from 64 MiB: %d KiB (target at most 256); largest %d KiB (target at most 8192)"
              % (growth, max(rss.values())))
        ok = ok and growth <= 256 and max(rss.values()) <= 8192
        print("targets met" if ok else "TARGETS MISSED")
        return 0 if ok else 1
    finally:
        shutil.rmtree(top, ignore_errors=True)
        if undo:
            undo()


if __name__ == "__main__":
    sys.exit(main())
