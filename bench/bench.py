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

--warm MIB touches and frees that much memory before each timed command.
A virtual machine that hands free memory back to its host is much slower
at touching memory for the first time afterwards; warming takes that noise
out of the figures (it costs nothing that is timed).

    bench/bench.py [BUILD] [--mib N] [--rounds N] [--dir DIR] [--against BUILD] [--floor]
                   [--warm MIB]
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

TARGETS = {"keep": 0.80, "nobak": 0.80, "small": 1.5}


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
    a name to the program and the area it converts."""
    times = {name: [] for name in list(programs) + ["dd"]}
    for _ in range(count):
        for name, (program, where) in programs.items():
            area.clear()
            where.clear()
            where.lay(where.listing)
            times[name].append(timed([program, "-A2", "ZIP"] + (["-NOBAK"] if nobak else []), where.top, warm_mib))
            if where is not area:
                where.clear()  # its files would only take room from the others
        area.clear()
        if nobak:
            area.lay(area.out)  # dd writes over an existing copy, freeing its blocks
        else:
            subprocess.run(["sync"], check=True)
        times["dd"].append(timed(dd(area), area.top, warm_mib))
    return times


def report(title, times, target):
    med = {name: statistics.median(t) for name, t in times.items()}
    print(title)
    for name, t in times.items():
        print("  %-10s median %.4f s  (%s)" % (name, med[name], " ".join("%.4f" % x for x in t)))
    ratios = {name: med[name] / med["dd"] for name in med if name != "dd"}
    for name, r in ratios.items():
        print("  %-10s / dd = %.2f  (target at most %.2f)" % (name, r, target))
    return ratios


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
    args = parser.parse_args()
    args.rounds = max(args.rounds, 7)
    arcmend = os.path.abspath(os.path.join(args.build, "arcmend"))
    top = tempfile.mkdtemp(prefix="arcmend-bench-", dir=args.dir)
    try:
        print("machine            %s" % machine())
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
            ratios = report("%s mode, %d MiB, %d rounds" % (mode, args.mib, args.rounds), times, TARGETS[mode])
            ok = ok and ratios["arcmend"] <= TARGETS[mode]

        small = Area(os.path.join(top, "small"), 1024)
        programs = {name: (program, small) for name, (program, where) in programs.items() if where is big}
        times = rounds(small, programs, False, max(args.rounds, 21), args.warm)
        ratios = report("1 KiB listing, %d rounds" % max(args.rounds, 21), times, TARGETS["small"])
        ok = ok and ratios["arcmend"] <= TARGETS["small"]

        middle = Area(os.path.join(top, "middle"), 64 << 20)
        rss = {}
        for name, area in (("1 KiB", small), ("64 MiB", middle), ("%d MiB" % args.mib, big)):
            area.clear()
            area.lay(area.listing)
            rss[name] = peak_rss_kib([arcmend, "-A2", "ZIP"], area.top)
        growth = rss["%d MiB" % args.mib] - rss["64 MiB"]
        print("peak RSS           " + ", ".join("%s %d KiB" % kv for kv in rss.items()))
        print("  growth 64 MiB to %d MiB: %d KiB (target at most 256); largest %d KiB (target at most 8192)"
              % (args.mib, growth, max(rss.values())))
        ok = ok and growth <= 256 and max(rss.values()) <= 8192
        print("targets met" if ok else "TARGETS MISSED")
        return 0 if ok else 1
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
