# SPDX-License-Identifier: BSD-2-Clause
"""Helpers for running the built programs in scratch file bases."""
import fcntl
import os
import random
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

# A test runner started in the background (a shell's &, a job that nohup
# started) has SIGINT, SIGQUIT or SIGHUP ignored, and every program it
# starts would inherit that and keep it so.  The programs under test start
# with each signal at its default, as from a terminal.
for _sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP, signal.SIGTERM, signal.SIGUSR1, signal.SIGUSR2,
             signal.SIGALRM):
    if signal.getsignal(_sig) == signal.SIG_IGN:
        signal.signal(_sig, signal.SIG_DFL)

BUILD = os.environ.get("ARCMEND_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
BUILDS = ("arcmend", "arcm286")
NAMES = ("ARJ", "ZIP", "SDN", "LZH", "ARC", "PAK", "SQZ", "ICE", "ZOO", "LHA")

PROGNAME = {"arcmend": b"Arcmend", "arcm286": b"ARCM286"}
VERSION = {"arcmend": b"1.03a", "arcm286": b"1.03\xe0"}
EXAMPLES = {
    "arcmend": b"ARCMEND -A2 zip -nobak\r\nConverts the Tarvel filearea 2 to ZIP and removes Backup file\r\n\r\n"
               b"ARCMEND -a102 -N2 ARJ\r\nConverts Filearea 102 to ARJ and uses CONFIG.2 for Tarvel Configuration info\r\n",
    "arcm286": b"ARCMEND -A23 zip -nobak\r\nConverts Filearea 23 to Zip, removes Backup file\r\n\r\n"
               b"ARCMEND -a12 -N2 ARJ\r\nConverts Filearea 12 to ARJ and uses CONFIG.2 for config\r\n",
}


# A cross build's programs run under an emulator (qemu-aarch64 -L ...),
# which the build hands on here; it goes before every program started.
RUNNER = os.environ.get("ARCMEND_RUNNER", "").split()


# The platform the programs were built for: "posix" or "win".
PLATFORM = os.environ.get("ARCMEND_PLATFORM", "posix")
SUFFIX = os.environ.get("ARCMEND_SUFFIX", "")
SHIM = os.environ.get("ARCMEND_SHIM", "")


# The area of most tests: its listing, backup and temporary, as host paths
# under the scratch directory and as the console names them.
L = "AREA1/FILE002.BBS"
B = "AREA1/FILE002.BAK"
T = "AREA1/$$FILES.B!S"
DL, DB, DT = b"AREA1\\FILE002.BBS", b"AREA1\\FILE002.BAK", b"AREA1\\$$FILES.B!S"


def shim_env(**faults):
    """The environment that preloads the fault library with its settings;
    the case is skipped where there is none to preload (Windows, and the
    static programs, which load nothing)."""
    if not SHIM:
        raise unittest.SkipTest("the fault injection library preloads into dynamic POSIX programs only")
    env = {"LD_PRELOAD": SHIM}
    env.update({k: str(v) for k, v in faults.items()})
    return env


# A portable build (ARCMEND_PORTABLE) does without the calls only Linux
# has: it renames by a link and an unlink, never swaps two names, and needs
# to read each directory it walks.  The fault library then sees a rename as
# its link.
PORTABLE = os.environ.get("ARCMEND_PORTABLE") == "ON"
# The static programs (ARCMEND_STATIC, musl's triple): no loader, no
# library preloaded.
STATIC = os.environ.get("ARCMEND_STATIC", "")
RENAME = "link" if PORTABLE else "rename"


def linux_calls(reason):
    """Skips a test of a step made by a call only Linux has, in a portable
    build, which does without it (the reason says what)."""
    return unittest.skipIf(PORTABLE, reason)


def posix_only(reason):
    """Skips a test of what only a POSIX host has (the reason says what)."""
    return unittest.skipIf(PLATFORM != "posix", reason)


def needs_shim(test):
    return unittest.skipUnless(SHIM, "the fault injection library preloads into dynamic POSIX programs only")(test)


def program(build):
    return os.path.abspath(os.path.join(BUILD, build + SUFFIX))


def command(build, exe=None, runner=None):
    """The command line that starts a build (or the copy exe of one), through
    the emulator (or runner, a copy of it)."""
    return (RUNNER if runner is None else runner) + [exe or program(build)]


SOURCE = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))


def copy_for_user(build, directory):
    """A copy of the build in directory, and the emulator's command line for
    it, for a run as another user, who may not reach the build directory
    or the checkout (a clone in a private directory): a script of the
    checkout's that starts the emulator is copied there too."""
    exe = os.path.join(directory, build + SUFFIX)
    shutil.copy2(program(build), exe)
    runner = list(RUNNER)
    if runner and os.sep in runner[0] and os.path.realpath(runner[0]).startswith(SOURCE + os.sep):
        runner[0] = os.path.join(directory, os.path.basename(runner[0]))
        shutil.copy2(RUNNER[0], runner[0])
    return exe, runner


def environment(env=None, keep_trv=False):
    """The test's own environment without TRV or any drive mapping, with env
    on top."""
    environ = {k: v for k, v in os.environ.items()
               if not k.startswith("DOSDRIVE_") and (keep_trv or k != "TRV")}
    environ.update(env or {})
    if RUNNER and "LD_PRELOAD" in environ:
        # The emulator passes its environment on to the program, but a
        # preloaded library is for the program alone, not the emulator.
        environ["QEMU_SET_ENV"] = "LD_PRELOAD=" + environ.pop("LD_PRELOAD")
    return environ


def banner(build):
    return (PROGNAME[build] + b" Filebase Archive Convertion utility v " + VERSION[build]
            + b" (c) 2026 Arcmend developers\r\n")


def usage(build):
    return (b"\r\n\xfe Command line Parameters:\r\n"
            b"\r\n" + PROGNAME[build] + b" -A<Filearea 1..400> [-N<Node>] <Archive format to> [<-NOBAK>] \r\n"
            b"<Archive format> equals <...ARJ,LZH,ZIP,ARC,ZOO,SDN,PAK,SQZ,ICE,LHA...>\r\n\r\n"
            b"\xfe Examples:\r\n\r\n" + EXAMPLES[build])


def config_bytes(base, size=None):
    """A Tarvel configuration whose file base directory is base (bytes)."""
    data = bytearray(513) + bytes([len(base)]) + base
    if size is not None:
        data = data[:size] if size < len(data) else data + bytes(size - len(data))
    return bytes(data)


EMULATOR_NOISE = (
    b"qemu: uncaught target signal",  # qemu-user, when the program ends by a signal that dumps core
    b"Inconsistency detected by ld.so: dl-fini",  # Wine's own loader, now and then at its exit
)


def emulator_noise(err):
    """Standard error without what an emulator writes of its own (nothing of
    the program's)."""
    if not RUNNER:
        return err
    return b"".join(line for line in err.splitlines(True) if not line.startswith(EMULATOR_NOISE))


# Standard error's line end: Windows text has CR LF.
ERR_NL = b"\r\n" if PLATFORM == "win" else b"\n"


def diagnostics(build, *lines):
    """Standard error as a regular expression: one line for each pattern
    (bytes, a regular expression itself), each after the program's name."""
    return re.compile(b"".join(re.escape(build.encode()) + b": " + line + re.escape(ERR_NL) for line in lines),
                      re.S)


# Why a read-only file is not removed, and what to do about it.
READ_ONLY = rb"the file is read-only \((chmod u\+w|attrib -r) makes it writable\)"


def cannot(step, path, reason=rb"[^\r\n]+"):
    """The pattern of a line on a failed step: the host path ends with path
    (a pattern), and a reason follows."""
    return b"cannot " + step + rb" [^\r\n]*" + path + b": " + reason


class Result:
    def __init__(self, out, status, err):
        self.out, self.status, self.err = out, status, err

    def __repr__(self):
        return "status %d, output %r" % (self.status, self.out)


def run(build, args, cwd, env=None, trv=None, exe=None, timeout=120, runner=None, **popen):
    """Runs a build with args in cwd; TRV is unset unless given."""
    extra = dict(env or {})
    if trv is not None:
        extra["TRV"] = trv
    environ = environment(extra)
    if RUNNER and exe and os.sep not in exe:
        exe = shutil.which(exe, path=environ.get("PATH"))  # the emulator takes no name to look up
    for attempt in range(3):
        # The output goes to files, not pipes: Wine's server, which a run may
        # start, lives on for a few seconds with the pipes it inherited open.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.run(command(build, exe, runner) + list(args), cwd=cwd, env=environ,
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=timeout, **popen)
            out.seek(0)
            err.seek(0)
            result = Result(out.read(), proc.returncode, err.read())
        if not never_started(result) or attempt == 2:
            return result
        retried(build, args, result)


# What Wine's launcher says when it could not start a program at all.
WINE_LAUNCH_FAILURES = (b"wine client error", b"wine: could not", b"wine: failed", b"wine: cannot")


def never_started(result):
    """Whether a run under Wine provably never ran the program: Wine's
    launcher said it failed, and nothing was printed (the program prints
    its banner before it touches any file)."""
    return (PLATFORM == "win" and result.status != 0 and result.out == b"" and
            any(line.startswith(WINE_LAUNCH_FAILURES) for line in result.err.splitlines()))


def retried(build, args, result):
    """Counts a launch retried, in the file ARCMEND_WINE_RETRIES names, for
    the test command to report."""
    record = os.environ.get("ARCMEND_WINE_RETRIES")
    if record:
        with open(record, "a") as f:
            f.write("%s %s: status %d, %r\n" % (build, " ".join(args), result.status, result.err[:200]))


def wait_for_op(log, op, proc, count=1, timeout=30):
    """Waits until the fault library's log at log names op count times: the
    run has reached it.  Fails, rather than waiting for ever, when the run
    ended first or the time is up."""
    deadline = time.monotonic() + timeout
    while not (os.path.exists(log) and read(log).split().count(op.encode()) >= count):
        if proc.poll() is not None:
            raise AssertionError("the run ended (status %d) before its %s" % (proc.returncode, op))
        if time.monotonic() > deadline:
            proc.kill()
            raise AssertionError("the run reached no %s in %d s" % (op, timeout))
        time.sleep(0.01)


class Reader(threading.Thread):
    """A caller of the BBS reading the listing over and over while runs go
    on: every read that finds the file must find one of the whole texts."""

    def __init__(self, path, whole, interval=0):
        super().__init__(daemon=True)
        self.path, self.whole, self.interval = path, set(whole), interval
        self.reads, self.torn = 0, []
        self.done = threading.Event()

    def run(self):
        while not self.done.wait(self.interval):
            try:
                data = read(self.path)
            except OSError:  # between the renames, or while the area is laid
                continue
            self.reads += 1
            if data not in self.whole and len(self.torn) < 3:
                self.torn.append(data[:80] + b"... (%d bytes)" % len(data))

    def stop(self):
        self.done.set()
        self.join()
        return self.torn


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Scratch(unittest.TestCase):
    """A test with its own scratch directory."""

    def setUp(self):
        self.fresh()

    def fresh(self):
        """A new scratch directory, with what furnish puts in it: each test
        starts with one, and each case of a table that needs its own."""
        self.dir = tempfile.mkdtemp(prefix="arcmend-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.furnish()

    def furnish(self):
        """What a class's tests need in a fresh scratch directory."""

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def hold_area(self, mode=fcntl.LOCK_EX, seconds=None):
        """Holds AREA1's flock as another run of this host would, with mode,
        letting go after seconds (never, without them)."""
        held = os.open(self.path("AREA1"), os.O_RDONLY)
        self.addCleanup(os.close, held)
        fcntl.flock(held, mode)
        if seconds is not None:
            release = threading.Timer(seconds, fcntl.flock, (held, fcntl.LOCK_UN))
            release.start()
            self.addCleanup(release.cancel)

    def base(self, listings, base=b"", config="CONFIG.TRV"):
        """A file base in the scratch directory: a configuration and listings
        given as {relative path: bytes}."""
        write(self.path(config), config_bytes(base))
        for name, data in listings.items():
            write(self.path(name), data)

    def files(self, sub=""):
        """Every file under sub, as {relative path: bytes}."""
        top = self.path(sub)
        found = {}
        for root, dirs, names in os.walk(top):
            for n in names:
                full = os.path.join(root, n)
                if not os.path.islink(full):
                    found[os.path.relpath(full, top)] = read(full)
        return found

    def assertRun(self, result, status, out, err=b""):
        """The run's console and status exactly; its standard error exactly,
        or matching err where err is a pattern (see diagnostics)."""
        self.assertErr(result, err)
        self.assertEqual(result.out, out)
        self.assertEqual(result.status, status, result)

    def assertErr(self, result, err):
        got = emulator_noise(result.err)
        if isinstance(err, re.Pattern):
            self.assertIsNotNone(err.fullmatch(got), "standard error %r, not %r" % (got, err.pattern))
        else:
            self.assertEqual(got, err)


# The conversion rule, as the tests hold the program to it.
LISTING_NAMES = (b"ARJ", b"ZIP", b"SDN", b"LZH", b"ARC", b"PAK", b"SQZ", b"ICE", b"ZOO", b"LHA")


def convert(listing, target):
    """The rule: left to right, a dot takes the (up to) three bytes after it
    as one unit, and a unit that is an archive name becomes the target."""
    return re.sub(rb"\.(.{0,3})", lambda m: b"." + (target if m.group(1) in LISTING_NAMES else m.group(1)),
                  listing, flags=re.DOTALL)


def make_listing(lines):
    """A listing of lines lines, the same for the same count: archive names,
    other extensions and names in small letters, and DOS's end-of-file mark."""
    rng = random.Random(lines)
    exts = [b"ARJ", b"ZIP", b"LZH", b"TXT", b"EXE", b"ZOO", b"arj", b"GIF"]
    return b"".join(b"F%06d.%s %7d bytes, see NEWS.%s\r\n" % (i, rng.choice(exts), rng.randrange(10**6),
                                                           rng.choice(exts)) for i in range(lines)) + b"\x1a"


# The fault library's settings for a file system that cannot exchange two
# names: the first rename (the exchange) fails with EINVAL.
NO_EXCHANGE = {"FAULT_OP": "rename", "FAULT_AT": 1, "FAULT_ERRNO": 22}
# ... as the second fault of a run's, beside another.
TWO_RENAMES = {"FAULT_OP2": "rename", "FAULT_AT2": 1, "FAULT_ERRNO2": 22}


def stop_step(what, ops):
    """Where a run is to be stopped, as the fault library's log of a clean
    run of it (its main thread's operations) tells: the operation and its
    count, for FAULT_PAUSE and FAULT_PAUSE_AT."""
    if what == "before the create":  # the first open after the lock's record is written
        at = ops.index("open", ops.index("close", ops.index("mkdir")))
        return "open", ops[:at + 1].count("open")
    # A portable build renames by a link and an unlink.
    move = "rename" if "rename" in ops else "link"
    if what == "after the last check":  # the listing closed, just before the swap
        at = max(i for i in range(ops.index(move)) if ops[i] == "close")
        return "close", ops[:at + 1].count("close")
    assert what == "between the renames", what
    # The listing renamed to the backup: its directory's sync.  (Where the
    # build renames, the first rename, the exchange, fails.)
    if move == "rename":
        at = ops.index("dirsync", [i for i, op in enumerate(ops) if op == "rename"][1])
    else:
        second = [i for i, op in enumerate(ops) if op == "link"][1]
        at = max(i for i in range(second) if ops[i] == "dirsync")
    return "dirsync", ops[:at + 1].count("dirsync")

# Another node's lock record: a live one's count rises, a dead one's never does.
OTHER = b"ARCMEND dos psp 0193 run 0A1B2C3D node 2 config C:\\BBS\\CONFIG.2\r\nbeat %d\r\n"

# The BBS user and groups of the tests that run as another user (as root).
BBS_UID, BBS_GID, OTHER_GID = 1000, 1000, 1002


def as_user(uid, gid, groups=()):
    """A preexec_fn that makes the child that user, with those groups."""
    def become():
        os.setgroups(list(groups))
        os.setgid(gid)
        os.setuid(uid)
        os.umask(0o022)
    return become


# What the area's lock promises: a run gives up after BOUND seconds of
# waiting, takes a lock over once its record has not changed for STALE
# seconds, and looks at the lock again every POLL seconds.
BOUND, STALE, POLL = 30, 10, 0.2


def within(promise, cost):
    """The most a wait may take: what the program promises, and twice what
    the same run costs this machine now, measured without the wait, for
    what a busy machine adds."""
    return promise + POLL + 2 * cost


def cost_of(action):
    """How long action takes on this machine now, in seconds."""
    start = time.monotonic()
    action()
    return time.monotonic() - start


def plain_cost(test, build="arcmend", listing=b"A.ARJ"):
    """What a run of build costs this machine now where it waits for
    nothing: one on an area of its own."""
    area = tempfile.mkdtemp(prefix="arcmend-cost-")
    test.addCleanup(shutil.rmtree, area, True)
    write(os.path.join(area, "CONFIG.TRV"), config_bytes(b""))
    write(os.path.join(area, L), listing)
    return cost_of(lambda: run(build, ["-A2", "ZIP"], area))


class LockBoundBase(Scratch):
    def assertGivesUpAfterTheBound(self, cost):
        """A run on the area gives up after the 30 s bound, with status 2;
        cost is what the run costs without a wait."""
        start = time.monotonic()
        r = run("arcmend", ["-A2", "ZIP", "-NOBAK"], self.dir)
        waited = time.monotonic() - start
        self.assertRun(r, 2, banner("arcmend") + b"Error creating " + DT + b"\r\n",
                       diagnostics("arcmend", rb"[^ ]*FILE002\.BBS: another run held the area's lock for 30 s"))
        self.assertGreaterEqual(waited, BOUND - 0.5)
        self.assertLess(waited, within(BOUND, cost))
