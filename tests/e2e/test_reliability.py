# SPDX-License-Identifier: BSD-2-Clause
"""Whatever fails, the area's listing is never lost or damaged.

The invariant, checked after every run however it ended: the listing holds
the complete old listing; or the backup holds it while the listing is
absent or already converted; or the listing holds the complete converted
listing.  A run that reports status 0 has the converted listing in place.
"""
import os
import random
import resource
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from arctest import (B, DB, DL, DT, L, PORTABLE, RENAME, RUNNER, Reader, Scratch, T, command, convert, emulator_noise,
                     environment, linux_calls, make_listing, needs_shim, posix_only, program, read, run, shim_env,
                     wait_for_op, write)
# Under an emulator each run of the large listing is many times slower:
# fewer random moments, the same kinds.
SLOWER = 3 if RUNNER else 1


class Invariant(Scratch):
    OLD = make_listing(6000)  # about 250 KiB: several reads and writes

    def setup_area(self, old_backup=False):
        self.base({L: self.OLD})
        if old_backup:
            write(self.path(B), b"an older backup")

    def state(self):
        get = lambda p: read(self.path(p)) if os.path.lexists(self.path(p)) else None
        return get(L), get(B), get(T)

    def converted(self, target):
        cache = self.__class__.__dict__.get("_converted")
        if cache is None:
            cache = {}
            setattr(self.__class__, "_converted", cache)
        if target not in cache:
            cache[target] = convert(self.OLD, target)
        return cache[target]

    def assertInvariant(self, targets, status=None, what=""):
        listing, backup, _ = self.state()
        new = {self.converted(t) for t in targets}
        ok = listing == self.OLD or listing in new or (backup == self.OLD and listing in new | {None})
        self.assertTrue(ok, "listing lost or damaged %s: listing %s, backup %s" % (
            what, None if listing is None else len(listing), None if backup is None else len(backup)))
        if status == 0:
            self.assertIn(listing, new, what)

    FAILURES = (b"Error", b"ERROR", b"has been modified", b"Invalid Archive")
    TOLERATED = (b"Error deleting ", b"Error removing original ")

    def firstFailure(self, out):
        """Where the first failure message starts (the two that a run goes on
        after do not count), or -1."""
        found = [i for f in self.FAILURES for i in self.positions(out, f)
                 if not any(out.startswith(t, i) for t in self.TOLERATED)]
        return min(found, default=-1)

    @staticmethod
    def positions(out, text):
        i = out.find(text)
        while i >= 0:
            yield i
            i = out.find(text, i + 1)

    def assertDiagnosed(self, r, what, noted=False):
        """Standard error has lines of the program's own, one at least for
        each failure the console reports, and nothing after a clean run but
        what was noted on the way."""
        lines = r.err.splitlines(True)
        for line in lines:
            self.assertTrue(line.startswith(b"arcmend: ") and line.endswith(b"\n"), "%s: %r" % (what, line))
        failed = r.status != 0 or b"Error deleting" in r.out or b"Error removing original" in r.out or noted
        self.assertEqual(bool(lines), failed, "%s: %r after %r" % (what, r.err, r.out[-120:]))

    def assertConsole(self, out, status, what=""):
        """Messages that fit the status, and no success after a failure."""
        failure = self.firstFailure(out)
        if status == 0:
            self.assertIn(b"Creating converted " + DL, out, what)
            self.assertEqual(failure, -1, what)
            return
        self.assertNotEqual(failure, -1, "%s: status %d without a failure message" % (what, status))
        self.assertNotIn(b"Creating converted", out[failure:], what)
        expected = {
            1: (b"ERROR accessing area number", b"Error reading "),
            2: (b"Error creating " + DT,),
            3: (b"Error renaming " + DL, b"has been modified", b"Error opening Tarvel"),
            4: (b"\r\nError renaming temporary " + DT,),
        }[status]
        self.assertTrue(any(e in out for e in expected), "%s: status %d with %r" % (what, status, out[-200:]))


@needs_shim
class FaultInjection(Invariant):
    # Where a single failed call leaves a run, when the call is one of these.
    # A host lock that fails (rather than waits) leaves the area's lock to
    # keep the runs apart: the run converts, and says so.
    EXPECTED_STATUS = {"write": 2, "fsync": 2, "datasync": 2, "ftruncate": 2, "flock": 0}
    RUNS = ((["-A2", "ZIP"], True), (["-A2", "ZIP", "-NOBAK"], False))  # the arguments, an older backup or not
    MADE = ("open", "read", "write", "fsync", "close", "unlink", RENAME, "dirsync", "flock")

    def tried(self, op, n):
        """The occurrences of op, of the n in a normal run, to make fail."""
        return range(1, n + 1)

    def occurrences(self, args, old_backup):
        """Every file operation of a normal run, in order."""
        self.setup_area(old_backup)
        log = self.path("ops.log")
        r = run("arcmend", args, self.dir, env=shim_env(FAULT_LOG=log))
        self.assertEqual(r.status, 0, r)
        ops = read(log).decode().split()
        os.remove(log)
        return ops

    @staticmethod
    def unlocked(ops, op, at):
        """Where the at-th op of the run stands among the run's own calls,
        those the area's lock makes not counted (it takes the lock after the
        host's lock, up to the close of its record); None for one of the
        lock's."""
        start = ops.index("flock")
        end = ops.index("close", ops.index("mkdir", start))
        places = [k for k, o in enumerate(ops) if o == op]
        place = places[at - 1]
        if start < place <= end:
            return None
        return at - sum(1 for k in places if start < k <= end and k < place)

    def test_every_failed_call_of_a_run(self):
        tried = 0
        for args, old_backup in self.RUNS:
            self.fresh()
            ops = self.occurrences(args, old_backup)
            counts = {op: ops.count(op) for op in set(ops)}
            for name in self.MADE:
                self.assertIn(name, counts, "a normal run makes no %s: the enumeration is incomplete" % name)
            for op, n in sorted(counts.items()):
                for at in self.tried(op, n):
                    what = "%s #%d of %d, %s" % (op, at, n, " ".join(args))
                    with self.subTest(what):
                        self.fresh()
                        self.setup_area(old_backup)
                        log = self.path("faulty.log")
                        r = run("arcmend", args, self.dir, env=shim_env(FAULT_OP=op, FAULT_AT=at, FAULT_LOG=log))
                        if read(log).decode().split().count(op) < at:
                            # A call of the lock's keepalive thread, whose beats
                            # come by the clock: this run made none so late.
                            continue
                        tried += 1
                        self.assertDiagnosed(r, what, noted=op == "flock")
                        self.assertIn(r.status, (0, 1, 2, 3, 4), what)
                        self.assertInvariant([b"ZIP"], r.status, what)
                        self.assertConsole(r.out, r.status, what)
                        if old_backup and r.status != 0:
                            # The older backup is never lost: set aside until
                            # the old listing has its name, put back on failure.
                            self.assertEqual(self.state()[1], b"an older backup", what)
                            self.assertFalse(os.path.exists(self.path("AREA1", "$$FILES.BAK")), what)
                        own = self.unlocked(ops, op, at)
                        if own is None:
                            # The lock's own call: a lock that cannot be kept
                            # ends the run before anything changes.
                            self.assertIn(r.status, (0, 2), what)
                            continue
                        at = own
                        if op in self.EXPECTED_STATUS:
                            self.assertEqual(r.status, self.EXPECTED_STATUS[op], what)
                        if op == "rename" and at == 1:
                            self.assertEqual(r.status, 3, what)  # the listing to the backup
                        if op == "rename" and at == 2:
                            # After the exchange, the old listing to the
                            # backup: the exchange is undone (3).  After two
                            # renames, the new one into place (4).
                            self.assertIn(r.status, (3, 4), what)
                            self.assertEqual(read(self.path(L)), self.OLD, what)
                        # Only a whole new listing is ever left in the temporary.
                        _, _, temporary = self.state()
                        if r.status == 4 or b"Error renaming " in r.out:
                            self.assertEqual(temporary, self.converted(b"ZIP"), what)
                        else:
                            self.assertIsNone(temporary, what)
                        if op == "dirsync" and not PORTABLE:
                            # After the exchange the one directory sync, the
                            # last step, is for durability alone.  (Where the
                            # names are renamed one at a time, the first puts
                            # the temporary's name on the disk and fails the
                            # run: InjectedFailures.  A portable build's
                            # renames are links, each synced before the old
                            # name goes: a failed sync fails that rename.)
                            self.assertEqual(r.status, 0, what)
        print("\n%d injected failures, the listing intact after each" % tried)


class LinkedListing:
    """The listing put in place by a hard link to one master copy, written
    once for the class: the program never writes into the listing, so the
    master stays whole however a run ends."""

    @classmethod
    def lay_master(cls):
        cls.masterdir = tempfile.mkdtemp(prefix="arcmend-master-")
        cls.addClassCleanup(shutil.rmtree, cls.masterdir, True)
        cls.master = os.path.join(cls.masterdir, "master.bbs")
        write(cls.master, cls.OLD)

    def setup_area(self, old_backup=False):
        write(self.path("CONFIG.TRV"), bytes(514))
        for p in (L, B, T, "AREA1/$$FILES.HLD"):
            if os.path.lexists(self.path(p)):
                os.remove(self.path(p))
        if os.path.isdir(self.path("AREA1/$$FILES.LCK")):  # the lock a killed run left
            os.rmdir(self.path("AREA1/$$FILES.LCK"))
        os.makedirs(self.path("AREA1"), exist_ok=True)
        os.link(self.master, self.path(L))
        if old_backup:
            write(self.path(B), b"an older backup")


class ThreadFaultInjection(LinkedListing, FaultInjection):
    """A listing of 40 MiB: after the first block, a thread of the program's
    own writes it, and another makes it durable on the way.  Every kind of
    call fails in turn, first, second, halfway and last.  How often the file
    is made durable on the way depends on the disk's pace, but the first
    time always comes: that is the one made to fail."""
    PIECE = Invariant.OLD[:-1]  # whole lines, so no dot spans two pieces
    COPIES = 160
    OLD = PIECE * COPIES + b"\x1a"
    RUNS = ((["-A2", "ZIP"], True),)
    MADE = FaultInjection.MADE + ("datasync",)

    @classmethod
    def setUpClass(cls):
        cls._converted = {b"ZIP": convert(cls.PIECE, b"ZIP") * cls.COPIES + b"\x1a"}
        cls.lay_master()

    def tried(self, op, n):
        return [1] if op == "datasync" else sorted({1, min(2, n), max(1, n // 2), n})


@posix_only("POSIX signals and kills")
class Big(LinkedListing, Invariant):
    """A listing of 16 MiB."""
    LINES = 400000

    @classmethod
    def setUpClass(cls):
        cls.OLD = make_listing(cls.LINES)
        cls._converted = {t: convert(cls.OLD, t) for t in (b"ZIP", b"ARJ")}
        cls.NEW = cls._converted
        cls.lay_master()

    def start(self, args, **kw):
        env = environment(kw.pop("env", {}))
        no_core = lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # SIGQUIT would dump one
        return subprocess.Popen(command("arcmend") + args, cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=no_core, **kw)

    def duration(self, args):
        self.setup_area()
        start = time.perf_counter()
        p = self.start(args)
        p.communicate()
        self.assertEqual(p.returncode, 0)
        return time.perf_counter() - start

    def stop_at_random(self, sig, rounds, seed):
        rng = random.Random(seed)
        spans = {a: self.duration(list(a)) for a in (("-A2", "ZIP"), ("-A2", "ZIP", "-NOBAK"))}
        outcomes = {}
        for i in range(rounds):
            key = rng.choice(sorted(spans))
            args = list(key)
            delay = rng.uniform(0, 1.1 * spans[key])
            what = "round %d, %s after %.3f s" % (i, " ".join(args), delay)
            self.setup_area()
            p = self.start(args)
            time.sleep(delay)
            p.send_signal(sig)
            out, err = p.communicate()
            self.assertEqual(emulator_noise(err), b"", what)
            self.assertInvariant([b"ZIP"], p.returncode, what)
            listing, backup, temporary = self.state()
            outcomes[p.returncode] = outcomes.get(p.returncode, 0) + 1
            yield what, p.returncode, out, listing, backup, temporary
        print("\n%s: %d rounds, outcomes (status or -signal) %s" % (signal.Signals(sig).name, rounds, outcomes))

    def test_kill_at_random_moments(self):
        between = taken_over = 0
        for what, status, out, listing, backup, temporary in self.stop_at_random(signal.SIGKILL, 120 // SLOWER, 1):
            # A run killed with the area's lock leaves it: the next run takes
            # it over after 10 s without a sign of life.  Twice that is
            # waited for; otherwise the lock is removed by hand, as the
            # README says a sysop may.
            lock = self.path("AREA1", "$$FILES.LCK")
            if os.path.isdir(lock) and taken_over < 2:
                taken_over += 1
            elif os.path.isdir(lock):
                if os.path.exists(self.path("AREA1", "$$FILES.HLD")):
                    os.remove(self.path("AREA1", "$$FILES.HLD"))
                os.rmdir(lock)
            again = run("arcmend", ["-A2", "ZIP"], self.dir)
            if listing is None:
                # Killed between the two renames: the new listing waited in
                # the temporary, the old one in the backup.  The next run
                # finished the swap, then converted as usual.
                between += 1
                self.assertEqual((backup, temporary), (self.OLD, self.NEW[b"ZIP"]), what)
                self.assertEqual(again.status, 0, what)
                self.assertIn(b"Completing the interrupted conversion of " + DL + b"\r\n", again.out, what)
                self.assertEqual(read(self.path(L)), self.NEW[b"ZIP"], what)
            else:
                self.assertEqual(again.status, 0, "%s, then %r" % (what, again))
                self.assertEqual(read(self.path(L)), self.NEW[b"ZIP"], what)
            self.assertFalse(os.path.exists(lock), what)  # given back by the run after

    @linux_calls("the rename steps of Linux: renameat2's exchange and no-replace rename")
    def test_kill_between_the_exchange_and_the_backup(self):
        # Held after the exchange, before the old listing becomes the
        # backup, and killed there: the new listing is in place and the old
        # one under the temporary's name.  The next run makes it the backup,
        # then converts as usual.  The listing is a file of its own here: one
        # with other links, left under the temporary's name, is a leftover.
        self.setup_area()
        os.remove(self.path(L))
        shutil.copyfile(self.master, self.path(L))
        log = self.path("ops.log")
        p = self.start(["-A2", "ZIP"], env=shim_env(FAULT_LOG=log, FAULT_PAUSE="rename", FAULT_PAUSE_AT=2,
                                                    FAULT_PAUSE_MS=5000))
        wait_for_op(log, "rename", p, 2)
        p.kill()
        p.communicate()
        self.assertEqual(self.state(), (self.NEW[b"ZIP"], None, self.OLD))
        again = run("arcmend", ["-A2", "ARJ"], self.dir)
        self.assertEqual(again.status, 0, again)
        self.assertIn(b"Completing the interrupted conversion of " + DL + b"\r\nConverting " + DL, again.out)
        self.assertEqual(self.state(), (self.NEW[b"ARJ"], self.NEW[b"ZIP"], None))

    def test_kill_between_the_two_renames(self):
        # Where the file system cannot exchange (here it refuses, as FAT
        # does), the one moment the listing is absent: the run is held before
        # its second rename and killed there.
        self.setup_area()
        # A portable build: its second link.  Linux: the third rename, the
        # first (the exchange) refused.
        refused = {} if PORTABLE else dict(FAULT_OP="rename", FAULT_AT=1, FAULT_ERRNO=22)
        p = self.start(["-A2", "ZIP"], env=shim_env(FAULT_PAUSE=RENAME, FAULT_PAUSE_AT=2 if PORTABLE else 3,
                                                    FAULT_PAUSE_MS=5000, **refused))
        seen = b""
        while b"Creating " + DB not in seen:
            chunk = p.stdout.read1(4096)
            self.assertTrue(chunk, seen)
            seen += chunk
        p.kill()
        p.communicate()
        self.assertEqual(self.state(), (None, self.OLD, self.NEW[b"ZIP"]))
        self.assertInvariant([b"ZIP"])
        # The next run finishes the swap: the temporary is a whole
        # conversion of the backup.  Then it converts as usual.
        again = run("arcmend", ["-A2", "ARJ"], self.dir)
        self.assertEqual(again.status, 0, again)
        self.assertIn(b"Completing the interrupted conversion of " + DL + b"\r\nConverting " + DL, again.out)
        self.assertEqual(self.state(), (self.NEW[b"ARJ"], self.NEW[b"ZIP"], None))

    def test_an_interrupted_swap_is_finished_only_for_a_whole_conversion(self):
        # What a kill between the renames leaves, but with a temporary that
        # is not a whole conversion of the backup: nothing is changed, and
        # the area is reported as today, and standard error says where the
        # old listing is.  Without any temporary, the listing is simply lost.
        for what, temporary in (("no temporary", None), ("cut short", self.NEW[b"ZIP"][:-100]),
                                ("another target for some names", self.NEW[b"ZIP"].replace(b".ZIP", b".LZH", 1)),
                                ("a byte changed outside a unit", b"X" + self.NEW[b"ZIP"][1:])):
            with self.subTest(what):
                self.fresh()
                self.setup_area()
                os.rename(self.path(L), self.path(B))
                if temporary is not None:
                    write(self.path(T), temporary)
                r = run("arcmend", ["-A2", "ZIP"], self.dir)
                self.assertEqual(r.status, 1, r)
                self.assertIn(b"ERROR accessing area number 2 ", r.out)
                self.assertIn(b"arcmend: the listing is missing, but its backup %s is there" %
                              self.path(B).encode(), r.err)
                self.assertEqual(self.state(), (None, self.OLD, temporary))

    def test_interrupt_and_terminate_at_random_moments(self):
        # Every signal that would end the process, those of a user, a timer
        # and a CPU limit (ulimit -t) too.
        for sig, seed, rounds in ((signal.SIGINT, 2, 25), (signal.SIGTERM, 3, 25), (signal.SIGHUP, 5, 25),
                                  (signal.SIGQUIT, 6, 25), (signal.SIGUSR1, 7, 15), (signal.SIGALRM, 8, 15),
                                  (signal.SIGXCPU, 9, 15)):
            for what, status, out, listing, backup, temporary in self.stop_at_random(sig, rounds // SLOWER, seed):
                # An interruption never leaves the area without its listing,
                # one that came during the swap waited for its end and let
                # the run end with its own status, and one that came before
                # it removed the partial temporary listing and ended the run
                # with status 2.
                self.assertIsNotNone(listing, what)
                self.assertIsNone(temporary, what)
                # One that came before the program could set its handlers
                # (in its first milliseconds, or before an emulator started
                # it) ended it by the signal, with nothing touched.
                self.assertIn(status, (0, 2, -sig), what)
                if status == -sig:
                    self.assertEqual((listing, backup), (self.OLD, None), what)
                    self.assertFalse(os.path.exists(self.path("AREA1", "$$FILES.LCK")), what)
                if b"Creating " + DB in out:
                    self.assertEqual(listing, self.NEW[b"ZIP"], what)
                if status == 0:
                    self.assertEqual(listing, self.NEW[b"ZIP"], what)

    def test_two_runs_at_once(self):
        rng = random.Random(4)
        complete = {self.OLD} | set(self.NEW.values())
        statuses = {}
        reader = Reader(self.path(L), complete)
        reader.start()
        self.addCleanup(reader.stop)
        for i in range(40):
            self.setup_area()
            args = [["-A2", "ZIP"] + rng.choice([[], ["-NOBAK"]]), ["-A2", "ARJ"] + rng.choice([[], ["-NOBAK"]])]
            procs = [self.start(a) for a in args]
            results = [(p.communicate(), p.returncode) for p in procs]
            what = "round %d: %s" % (i, args)
            self.assertEqual(reader.torn, [], what)
            for (out, err), status in results:
                self.assertIn(status, (0, 2), (what, out, err))
                statuses[status] = statuses.get(status, 0) + 1
            listing, backup, temporary = self.state()
            self.assertIn(listing, set(self.NEW.values()), what)
            self.assertIn(backup, complete | {None}, what)
            if all(status == 0 for _, status in results):
                self.assertIsNone(temporary, what)
        self.assertEqual(reader.stop(), [])
        self.assertGreater(reader.reads, 40)
        print("\ntwo runs at once: 40 rounds, statuses %s, the listing read %d times" % (statuses, reader.reads))


def elf_class(path):
    """32 or 64 for an ELF program, None for another."""
    try:
        with open(path, "rb") as f:
            head = f.read(5)
    except OSError:
        return None
    return {1: 32, 2: 64}.get(head[4]) if head[:4] == b"\x7fELF" else None


EMULATED = bool(RUNNER) and os.path.basename(RUNNER[0]).startswith("qemu")


@unittest.skipUnless(os.environ.get("ARCMEND_HUGE") or (elf_class(program("arcmend")) == 32 and not EMULATED),
                     "a listing past 4 GiB: run on a 32-bit host's own programs (ARCMEND_HUGE=1 runs it anywhere)")
class Past4GiB(Scratch):
    """A listing of 4.25 GiB on a host whose long is 32 bits: mostly holes,
    with a line of names every 64 MiB, the last ones past 4 GiB."""
    SIZE = (4 << 30) + (256 << 20)
    STEP = 64 << 20
    LINE, NEW = b"F.ARJ G.LZH H.TXT\r\n", b"F.ZIP G.ZIP H.TXT\r\n"

    def test_converts_byte_for_byte_with_the_counts(self):
        self.base({})
        os.makedirs(self.path("AREA1"))
        places = range(0, self.SIZE - len(self.LINE), self.STEP)
        with open(self.path(L), "wb") as f:
            for at in places:
                f.seek(at)
                f.write(self.LINE)
            f.truncate(self.SIZE)
        r = run("arcmend", ["-A2", "ZIP"], self.dir)
        lines = len(places)
        self.assertEqual(r.status, 0, r)
        self.assertTrue(r.out.endswith(b"Processed %d Files Converted %d Filenames" % (3 * lines, 2 * lines)), r)
        os.remove(self.path(B))  # the old listing: only the new one is read back
        self.assertEqual(os.path.getsize(self.path(L)), self.SIZE)
        with open(self.path(L), "rb") as f:
            block = bytearray(self.STEP)
            block[:len(self.NEW)] = self.NEW
            for at in places:
                got = f.read(self.STEP)
                self.assertEqual(got, bytes(block[:len(got)]), "at %d" % at)
            self.assertEqual(f.read(), b"")
