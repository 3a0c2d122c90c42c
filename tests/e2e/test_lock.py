# SPDX-License-Identifier: BSD-2-Clause
"""The area's lock when a holder is slow, stopped or taken over, when the
clock wraps, and at its two ends.  A holder that was taken over changes
nothing; a live one is never taken over, however slow a step; a wait, the
stale rule and the signs of life count across the clock's wrap; a signal
as the lock is made leaves nothing behind; a lock that is gone again as a
run tries to make its own is tried again.

A run whose host lock fails (FAULT_OP=flock, ENOLCK) stands for a run of
another host on a share: only the area's lock keeps it and the others
apart.  Each class is a CTest test of its own, so that their waits run
side by side."""
import errno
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

from arctest import (BOUND, DT, L, OTHER, RUNNER, STALE, TWO_RENAMES, Reader, Scratch, command, config_bytes, convert,
                     environment, make_listing, needs_shim, plain_cost, posix_only, read, run, shim_env, stop_step,
                     wait_for_op, within, write)

LISTING = make_listing(60000)  # 2.4 MiB
LOCK, HOLDER = "AREA1/$$FILES.LCK", "AREA1/$$FILES.HLD"
RECORD = re.compile(rb"ARCMEND posix pid \d+ run [0-9a-f]{16} node 0 config CONFIG\.TRV\r\ngeneration 0 beat \d+\r\n")


def hostless(**faults):
    """The fault library's environment for a run whose host lock fails."""
    return shim_env(FAULT_OP="flock", FAULT_AT="1", FAULT_ERRNO=str(errno.ENOLCK), **faults)


class LockCase(Scratch):
    def start(self, args, env, out=None):
        """A run in the background; its console and standard error go to
        files of its own."""
        out = out or self.path("out-%d" % random.randrange(10**9))
        f, e = open(out, "w+b"), open(out + ".err", "w+b")
        self.addCleanup(f.close)
        self.addCleanup(e.close)
        proc = subprocess.Popen(command("arcmend") + args, cwd=self.dir, env=environment(env),
                                stdin=subprocess.DEVNULL, stdout=f, stderr=e)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        proc.out, proc.err = f, e
        return proc

    @staticmethod
    def ended(proc, timeout=120):
        status = proc.wait(timeout=timeout)
        proc.out.seek(0)
        proc.err.seek(0)
        return status, proc.out.read(), proc.err.read()

    def timed(self, env=None):
        """A run on the area, and how long it took."""
        start = time.monotonic()
        r = run("arcmend", ["-A2", "ZIP"], self.dir, env=env)
        return r, time.monotonic() - start

    def at_sync(self, milliseconds):
        """A run of another host (its host lock fails), held at its new
        listing's sync for milliseconds, once it is there."""
        log = self.path("log")
        holder = self.start(["-A2", "ZIP"], hostless(FAULT_LOG=log, FAULT_PAUSE="fsync", FAULT_PAUSE_AT=1,
                                                     FAULT_PAUSE_MS=milliseconds))
        wait_for_op(log, "fsync", holder)
        return holder

    def area(self):
        """The listing alone, and a reader that must only ever find a whole
        one."""
        self.base({L: LISTING})
        reader = Reader(self.path(L), [LISTING] + [convert(LISTING, t) for t in (b"ZIP", b"LZH", b"ARJ")])
        reader.start()
        self.addCleanup(reader.stop)
        return reader

    def assertLeft(self, files):
        self.assertEqual(sorted(os.listdir(self.path("AREA1"))), sorted(files))
        for name, data in files.items():
            self.assertEqual(read(self.path("AREA1", name)), data, name)


@posix_only("a run stopped with SIGSTOP, and the fault library")
@needs_shim
class StoppedHolder(LockCase):
    def test_a_holder_stopped_past_the_stale_bound_is_taken_over_and_changes_nothing(self):
        # Stopped at its new listing's sync for 15 s: a run of another host
        # takes the lock over after 10 s without a sign of life and
        # converts; the stopped one, once it goes on, finds another's record
        # and changes nothing, not even the other's files.
        reader = self.area()
        holder = self.at_sync(300)
        holder.send_signal(signal.SIGSTOP)
        stopped = time.monotonic()
        record = read(self.path(HOLDER))
        self.assertIsNotNone(RECORD.fullmatch(record), record)
        taker = run("arcmend", ["-A2", "LZH"], self.dir)
        self.assertEqual(taker.status, 0, taker)
        self.assertGreaterEqual(time.monotonic() - stopped, 9.5)
        time.sleep(max(0, 15 - (time.monotonic() - stopped)))
        holder.send_signal(signal.SIGCONT)
        status, out, err = self.ended(holder)
        self.assertEqual(status, 2, (out, err))
        self.assertTrue(out.endswith(b"Error creating " + DT + b"\r\n"), out)
        self.assertIn(b"the area's lock record changed during the run; nothing was changed\n", err)
        self.assertLeft({"FILE002.BBS": convert(LISTING, b"LZH"), "FILE002.BAK": LISTING})
        self.assertEqual(reader.stop(), [])


class StoppedAtAStep:
    """A holder stopped at one step of its run for 15 s, past the stale
    bound, while a run beside it takes the lock over and converts slowly
    (its sync takes 8 s): once it goes on, the stopped one touches nothing
    that is now the other's and ends with status 2; the other converts
    what it finds; a reader only ever finds a whole listing; nothing is left.
    The holder runs as another host's would (its flock fails)."""
    STEP = None  # what, the step, and the faults of the holder's run beside its host lock's

    def test_a_holder_stopped_at_a_step_touches_nothing_of_its_taker(self):
        what, faults, said, left = self.STEP
        self.base({L: LISTING})
        log = self.path("log")
        self.assertEqual(run("arcmend", ["-A2", "ZIP"], self.dir,
                             env=hostless(FAULT_LOG=log, FAULT_MAIN_THREAD=1, **faults)).status, 0)
        op, nth = stop_step(what, read(log).decode().split())
        self.fresh()
        reader = self.area()
        log = self.path("log")
        holder = self.start(["-A2", "ZIP"], hostless(FAULT_LOG=log, FAULT_MAIN_THREAD=1, FAULT_PAUSE=op,
                                                    FAULT_PAUSE_AT=nth, FAULT_PAUSE_MS=500, **faults))
        wait_for_op(log, op, holder, nth)
        holder.send_signal(signal.SIGSTOP)
        stopped = time.monotonic()
        taker = self.start(["-A2", "LZH"], shim_env(FAULT_PAUSE="fsync", FAULT_PAUSE_AT=1, FAULT_PAUSE_MS=8000))
        time.sleep(max(0, 15 - (time.monotonic() - stopped)))
        self.assertIsNone(taker.poll(), "the taker was done before the holder went on")
        holder.send_signal(signal.SIGCONT)
        status, out, err = self.ended(holder)
        taken = self.ended(taker)
        self.assertEqual(status, 2, (out, err, taken))
        self.assertIn(said, err, taken)
        status, out, err = taken
        self.assertEqual(status, 0, (out, err))
        self.assertIn(b"took over the lock that posix pid ", err)
        self.assertLeft(left)
        self.assertEqual(reader.stop(), [])


NOTHING = b"the area's lock record changed during the run; nothing was changed\n"


@posix_only("a run stopped with SIGSTOP, and the fault library")
@needs_shim
class StoppedBeforeTheCreate(StoppedAtAStep, LockCase):
    STEP = ("before the create", {}, NOTHING, {"FILE002.BBS": convert(LISTING, b"LZH"), "FILE002.BAK": LISTING})


@posix_only("a run stopped with SIGSTOP, and the fault library")
@needs_shim
class StoppedAfterTheLastCheck(StoppedAtAStep, LockCase):
    STEP = ("after the last check", {}, NOTHING, {"FILE002.BBS": convert(LISTING, b"LZH"), "FILE002.BAK": LISTING})


@posix_only("a run stopped with SIGSTOP, and the fault library")
@needs_shim
class StoppedBetweenTheRenames(StoppedAtAStep, LockCase):
    # The taker finishes the swap, then converts the listing it completed.
    STEP = ("between the renames", TWO_RENAMES,
            b"the area's lock record changed during the run; the rest of the swap is left to the run that holds the "
            b"lock now\n",
            {"FILE002.BBS": convert(LISTING, b"LZH"), "FILE002.BAK": convert(LISTING, b"ZIP")})


@posix_only("the fault library")
@needs_shim
class SlowHolder(LockCase):
    def test_a_slow_step_shows_signs_of_life_and_is_never_taken_over(self):
        # The new listing's sync takes 15 s: the holder's record changes all
        # the while, so a run of another host that comes meanwhile waits for
        # it, however long past the stale bound, then converts in turn.
        reader = self.area()
        holder = self.at_sync(15000)
        waiter = self.start(["-A2", "LZH"], {})
        seen, changes = None, []
        while holder.poll() is None:
            try:
                now = read(self.path(HOLDER))
            except OSError:
                now = None
            if now != seen:
                seen = now
                changes.append(time.monotonic())
            time.sleep(0.1)
        status, out, err = self.ended(holder)
        self.assertEqual(status, 0, (out, err))
        self.assertGreaterEqual(len(changes), 5)
        widest = max(b - a for a, b in zip(changes, changes[1:]))
        self.assertLess(widest, 5, "the record did not change for %.1f s" % widest)
        status, out, err = self.ended(waiter)
        self.assertEqual(status, 0, (out, err))
        self.assertLeft({"FILE002.BBS": convert(LISTING, b"LZH"), "FILE002.BAK": convert(LISTING, b"ZIP")})
        self.assertEqual(reader.stop(), [])


@posix_only("signals, and the fault library")
@needs_shim
class LockEnds(LockCase):
    def test_a_signal_as_the_lock_is_made_leaves_nothing(self):
        # The lock's directory made, its record not yet: a termination waits
        # until both are noted for removal, and then removes both.  The run
        # is held at the first open after the directory is made: the
        # directory's own, which it keeps open.
        self.base({L: b"A.ARJ"})
        log = self.path("log")
        self.assertEqual(run("arcmend", ["-A2", "ZIP"], self.dir,
                             env=shim_env(FAULT_LOG=log, FAULT_MAIN_THREAD=1)).status, 0)
        ops = read(log).decode().split()
        at = ops[:ops.index("mkdir")].count("open") + 1
        self.fresh()
        self.base({L: b"A.ARJ"})
        log = self.path("log")
        proc = self.start(["-A2", "ZIP"], shim_env(FAULT_LOG=log, FAULT_PAUSE="open", FAULT_PAUSE_AT=at,
                                                   FAULT_PAUSE_MS=1500, FAULT_MAIN_THREAD=1))
        wait_for_op(log, "open", proc, at)
        self.assertTrue(os.path.isdir(self.path(LOCK)))
        proc.send_signal(signal.SIGTERM)
        status, out, err = self.ended(proc)
        self.assertEqual(status, 2, (out, err))
        self.assertLeft({"FILE002.BBS": b"A.ARJ"})

    def test_signals_in_the_first_milliseconds_leave_nothing(self):
        rng = random.Random(39)
        for i in range(80):
            self.fresh()
            self.base({L: b"A.ARJ"})
            proc = subprocess.Popen(command("arcmend") + ["-A2", "ZIP"], cwd=self.dir, env=environment(),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(rng.uniform(0, 0.004))
            proc.send_signal(signal.SIGTERM)
            proc.wait()
            left = sorted(os.listdir(self.path("AREA1")))
            self.assertIn(left, (["FILE002.BBS"], ["FILE002.BAK", "FILE002.BBS"]), "run %d" % i)

    def test_a_lock_gone_as_it_is_made_is_tried_again(self):
        # Another run's lock, given back just as this run tried to make its
        # own: tried again at once, never gone without.
        self.base({L: b"A.ARJ"})
        log = self.path("log")
        r = run("arcmend", ["-A2", "ZIP"], self.dir,
                env=shim_env(FAULT_LOG=log, FAULT_OP="mkdir", FAULT_AT="1", FAULT_ERRNO=str(errno.EEXIST)))
        self.assertEqual((r.status, r.err), (0, b""), r)
        self.assertEqual(read(log).split().count(b"mkdir"), 2)
        self.assertLeft({"FILE002.BBS": b"A.ZIP", "FILE002.BAK": b"A.ARJ"})

    def test_a_directory_that_takes_no_lock_is_converted_and_says_so(self):
        self.base({L: b"A.ARJ"})
        r = run("arcmend", ["-A2", "ZIP"], self.dir,
                env=shim_env(FAULT_OP="mkdir", FAULT_AT="1,2,3", FAULT_ERRNO=str(errno.EACCES)))
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.err, b"arcmend: %s/AREA1/$$FILES.LCK: no lock can be made here; the run goes on "
                                b"without one\narcmend: cannot make %s/AREA1/$$FILES.LCK: Permission denied\n"
                         % (self.dir.encode(), self.dir.encode()))
        self.assertLeft({"FILE002.BBS": b"A.ZIP", "FILE002.BAK": b"A.ARJ"})

    def test_a_lock_taken_over_from_a_live_run_is_left_to_its_new_holder(self):
        # While the run waits on its new listing's sync, another node takes
        # the lock over (its directory stays, the record becomes the
        # other's): the run neither swaps nor releases, and its beat never
        # writes over the other's record.  Its new listing, provably its
        # own (held open all the while), goes.  (A node that takes a lock
        # over from a live run is one whose clock or link failed it.)
        # The other's record is as long as the run's: only a comparison of
        # the bytes tells them apart.
        reader = self.area()
        holder = self.at_sync(3000)
        ours = read(self.path(HOLDER))
        forged = ours.replace(b"ARCMEND posix", b"ARCMEND posiX")
        self.assertEqual(len(forged), len(ours))
        write(self.path(HOLDER), forged)
        status, out, err = self.ended(holder)
        self.assertEqual(status, 2, (out, err))
        self.assertIn(b"the area's lock record changed during the run; nothing was changed\n", err)
        self.assertTrue(os.path.isdir(self.path(LOCK)))
        os.rmdir(self.path(LOCK))
        self.assertLeft({"FILE002.BBS": LISTING, "$$FILES.HLD": forged})
        self.assertEqual(reader.stop(), [])

    def test_a_record_unreadable_at_the_release_is_read_again(self):
        # The record's reads fail with an I/O error as the run gives the
        # lock back: once, and it is read again and given back; for good,
        # and the lock is left for the stale rule, as standard error says.
        # Either way the run has converted.  The release's read is the last
        # open of a clean run.
        self.base({L: b"A.ARJ"})
        log = self.path("log")
        self.assertEqual(run("arcmend", ["-A2", "ZIP", "-NOBAK"], self.dir,
                             env=shim_env(FAULT_LOG=log, FAULT_MAIN_THREAD=1)).status, 0)
        last = read(log).decode().split().count("open")  # the record looked at
        left = (b"arcmend: %s/AREA1/$$FILES.LCK: the area's lock is left as it is, for its record could not be "
                b"read back as this run's; the next run on the area takes it over once it has been left for "
                b"10 s\n")
        for what, failing, err, files in (
                ("once", [last], b"", {"FILE002.BBS"}),
                ("for good", range(last, last + 20), left, {"FILE002.BBS", "$$FILES.LCK", "$$FILES.HLD"})):
            with self.subTest(what):
                self.fresh()
                self.base({L: b"A.ARJ"})
                err = err.replace(b"%s", self.dir.encode())
                r = run("arcmend", ["-A2", "ZIP", "-NOBAK"], self.dir,
                        env=shim_env(FAULT_OP="open", FAULT_AT=",".join(map(str, failing)),
                                     FAULT_ERRNO=str(errno.EIO), FAULT_MAIN_THREAD=1))
                self.assertEqual((r.status, r.err), (0, err), r)
                self.assertTrue(r.out.endswith(b"Removing AREA1\\FILE002.BAK\r\n\xfe Processed 1 Files Converted 1 "
                                               b"Filenames"), r)
                self.assertEqual(set(os.listdir(self.path("AREA1"))), files)
                self.assertEqual(read(self.path(L)), b"A.ZIP")


@posix_only("symbolic links, and runs side by side")
class LeftoverAside(LockCase):
    def test_whatever_stands_at_the_aside_name_never_keeps_a_dead_lock(self):
        # Beside a dead lock, each in an area of its own, converted at once
        # side by side: whatever stands at $$FILES.OLD (a file browser's
        # file in a directory, anyone's file or link) goes, and a link's
        # target stays.
        victim = self.path("victim")
        write(victim, b"not to be touched")

        def directory(path, inside):
            os.mkdir(path)
            write(os.path.join(path, inside), b"[.ShellClassInfo]")

        cases = {
            "a file": lambda p: write(p, b"someone's"),
            "a link": lambda p: os.symlink(victim, p),
            "a directory with a file": lambda p: directory(p, "desktop.ini"),
            "directories in a directory": lambda p: (os.mkdir(p), directory(os.path.join(p, "sub"), "x"),
                                                     os.symlink(victim, os.path.join(p, "link"))),
            "a read-only directory": lambda p: (directory(p, "desktop.ini"), os.chmod(p, 0o555)),
        }
        runs = {}
        for what, make in cases.items():
            area = tempfile.mkdtemp(prefix="arcmend-aside-")
            self.addCleanup(shutil.rmtree, area, True)
            write(os.path.join(area, "CONFIG.TRV"), config_bytes(b""))
            write(os.path.join(area, L), b"A.ARJ")
            os.mkdir(os.path.join(area, LOCK))
            write(os.path.join(area, HOLDER), OTHER % 3)
            make(os.path.join(area, "AREA1", "$$FILES.OLD"))
            runs[what] = (area, subprocess.Popen(command("arcmend") + ["-A2", "ZIP"], cwd=area, env=environment(),
                                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                                 stderr=subprocess.PIPE))
        for what, (area, proc) in runs.items():
            with self.subTest(what):
                out, err = proc.communicate(timeout=120)
                self.assertEqual(proc.returncode, 0, (out, err))
                self.assertIn(b"took over the lock that dos psp 0193 run 0A1B2C3D node 2", err)
                top = os.path.join(area, "AREA1")
                self.assertEqual({n: read(os.path.join(top, n)) for n in os.listdir(top)},
                                 {"FILE002.BBS": b"A.ZIP", "FILE002.BAK": b"A.ARJ"})
        self.assertEqual(read(victim), b"not to be touched")


@posix_only("strace, on a POSIX host")
@unittest.skipUnless(shutil.which("strace") and not RUNNER, "needs strace, on the host's own build")
class FailedLooks(LockCase):
    def test_a_failed_look_at_a_file_never_leaves_the_lock_unsaid(self):
        # Each look at a file (stat, statx) of a clean run's main thread,
        # made to fail with an I/O error in turn: whatever the run then does,
        # it never says the lock was another's, and where it leaves the
        # lock behind it says so; the listing is the old one or the new.
        self.base({L: b"A.ARJ"})
        trace = self.path("trace")
        for call in ("newfstatat", "statx"):
            self.fresh()
            self.base({L: b"A.ARJ"})
            strace = ["strace", "-qq", "-o", trace, "-e", "trace=" + call]
            r = run("arcmend", ["-A2", "ZIP", "-NOBAK"], self.dir, runner=strace)
            self.assertEqual(r.status, 0, r)
            # From the first look at the lock's own names on: before, the
            # loader and the start-up look at their own files.
            calls = [line for line in read(trace).splitlines() if line.startswith(call.encode() + b"(")]
            first = next((i for i, line in enumerate(calls) if b"$$FILES" in line), len(calls))
            for n in range(first + 1, len(calls) + 1):
                with self.subTest(call=call, n=n):
                    self.fresh()
                    self.base({L: b"A.ARJ"})
                    inject = ["strace", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
                              "-e", "inject=%s:error=EIO:when=%d" % (call, n)]
                    r = run("arcmend", ["-A2", "ZIP", "-NOBAK"], self.dir, runner=inject)
                    self.assertIn(r.status, (0, 1, 2, 3), r)
                    self.assertNotIn(b"changed during the run", r.err)
                    left = sorted(os.listdir(self.path("AREA1")))
                    if "$$FILES.LCK" in left or "$$FILES.HLD" in left:
                        self.assertIn(b"the area's lock is left as it is", r.err)
                    listing = read(self.path(L)) if os.path.exists(self.path(L)) else None
                    self.assertIn(listing, (b"A.ARJ", b"A.ZIP"), r)


@posix_only("the fault library")
@needs_shim
class FailedBeat(LockCase):
    def test_a_sign_of_life_that_fails_is_tried_again(self):
        # The keepalive thread's write of the record fails as the run waits
        # at its new listing's sync (5 s): once, and the next one proves the
        # lock again; for good, and the run gives up after the stale bound,
        # saying what failed.  The thread's writes are those after the sync.
        self.base({L: b"A.ARJ"})
        log = self.path("log")
        pause = dict(FAULT_PAUSE="fsync", FAULT_PAUSE_AT=1)
        r = run("arcmend", ["-A2", "ZIP"], self.dir, env=shim_env(FAULT_LOG=log, FAULT_PAUSE_MS=5000, **pause))
        self.assertEqual(r.status, 0, r)
        ops = read(log).decode().split()
        first = ops[:ops.index("fsync")].count("write") + 1
        for what, ms, failing, status, err in (
                ("once", 5000, [first], 0, b""),
                ("for good", 13000, range(first, first + 20), 2,
                 b"the area's lock record could not be written; nothing was changed\n")):
            with self.subTest(what):
                self.fresh()
                self.base({L: b"A.ARJ"})
                r = run("arcmend", ["-A2", "ZIP"], self.dir,
                        env=shim_env(FAULT_PAUSE_MS=ms, FAULT_OP="write", FAULT_ERRNO=str(errno.EIO),
                                     FAULT_AT=",".join(map(str, failing)), **pause))
                self.assertEqual(r.status, status, r)
                self.assertTrue(r.err.endswith(err), r)
                self.assertEqual(read(self.path(L)), b"A.ZIP" if status == 0 else b"A.ARJ")


class WrappedClock(LockCase):
    """The program's clock, shifted to wrap 5 s into the run's wait."""
    WRAP = dict(FAULT_CLOCK_WRAP_MS=5000)

    def lock(self, beats):
        """The area held by a node of another platform: its record, and its
        count raised every second while beats is set."""
        self.base({L: b"A.ARJ"})
        os.mkdir(self.path(LOCK))
        write(self.path(HOLDER), OTHER % 0)
        if not beats:
            return
        stop = threading.Event()

        def beat():
            count = 0
            while not stop.wait(1):
                count += 1
                write(self.path(HOLDER), OTHER % count)

        t = threading.Thread(target=beat, daemon=True)
        t.start()
        self.addCleanup(t.join)
        self.addCleanup(stop.set)


@posix_only("the lock of a POSIX host: a flock on the directory")
class OneBound(WrappedClock):
    def test_the_bound_is_the_runs_not_each_waits(self):
        # Another run of this host holds the flock for 20 s, and a node of
        # another platform then holds the area's lock: the run gives up 30 s
        # after it began, not 30 s after the second wait began.
        cost = plain_cost(self)
        self.lock(beats=True)
        self.hold_area(seconds=20)
        r, waited = self.timed()
        self.assertEqual(r.status, 2, r)
        self.assertGreaterEqual(waited, BOUND - 0.5)
        self.assertLess(waited, within(BOUND, cost))


@posix_only("the fault library")
@needs_shim
class WrappedClockBound(WrappedClock):
    def test_the_bound_counts_across_the_wrap(self):
        cost = plain_cost(self)
        self.lock(beats=True)
        r, waited = self.timed(shim_env(**self.WRAP))
        self.assertEqual(r.status, 2, r)
        self.assertGreaterEqual(waited, BOUND - 0.5)
        self.assertLess(waited, within(BOUND, cost))
        self.assertEqual(read(self.path(L)), b"A.ARJ")
        self.assertTrue(os.path.isdir(self.path(LOCK)))  # still the other node's


@posix_only("the fault library")
@needs_shim
class WrappedClockStale(WrappedClock):
    def test_a_dead_lock_is_taken_over_across_the_wrap(self):
        cost = plain_cost(self)
        self.lock(beats=False)
        r, waited = self.timed(shim_env(**self.WRAP))
        self.assertEqual(r.status, 0, r)
        self.assertGreaterEqual(waited, STALE - 0.5)
        self.assertLess(waited, within(STALE, cost))
        self.assertLeft({"FILE002.BBS": b"A.ZIP", "FILE002.BAK": b"A.ARJ"})


if __name__ == "__main__":
    unittest.main()
