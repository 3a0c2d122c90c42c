# SPDX-License-Identifier: BSD-2-Clause
"""Several nodes on one file base at once: DOS nodes in DOSBox processes of
their own over one host directory, and the Linux programs beside them, all
taking the one area lock.  In every round each run either converts the
listing it found or waits and reports the area busy; the listing left is
whole, the backup is the listing before the run that made it, and every
status tells the truth."""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from arctest import (BOUND, OTHER, STALE, TWO_RENAMES, Reader, command, config_bytes, convert,  # noqa: E402
                     cost_of, environment, read, shim_env, stop_step, wait_for_op, within, write)
from dossession import DOS, DOSBOX, node, status  # noqa: E402

LISTING = b"".join(b"F%06d.ARJ %7d bytes, see NEWS.LZH\r\n" % (i, i) for i in range(60000))  # 2.4 MiB
AREA = os.path.join("BBS", "FILES", "AREA1")
# The record of a lock whose holder died: it never changes again.
DEAD = b"ARCMEND dos psp 1234 node 3 config C:\\BBS\\CONFIG.3\r\nbeat 7\r\n"


class NodeBase(unittest.TestCase):
    """An area on drive C: of the nodes' DOSBoxes, and what its tests share."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="arcmend-nodes-")
        self.addCleanup(shutil.rmtree, self.root, True)
        shutil.copy(os.path.join(DOS, "ARCM286.COM"), self.root)
        write(os.path.join(self.root, "BBS", "CONFIG.TRV"), config_bytes(b"C:\\BBS\\FILES\\"))
        self.zip, self.arj = convert(LISTING, b"ZIP"), convert(LISTING, b"ARJ")

    def lay(self):
        for name in os.listdir(os.path.join(self.root, AREA)) if os.path.isdir(os.path.join(self.root, AREA)) else []:
            path = os.path.join(self.root, AREA, name)
            os.rmdir(path) if os.path.isdir(path) else os.remove(path)
        # Laid in one step, for the reader's sake.
        os.makedirs(os.path.join(self.root, AREA), exist_ok=True)
        write(os.path.join(self.root, "FILE002.NEW"), LISTING)
        os.rename(os.path.join(self.root, "FILE002.NEW"), os.path.join(self.root, AREA, "FILE002.BBS"))
        for n in (1, 2):
            for f in ("O%d.TXT" % n, "S%d.TXT" % n):
                if os.path.exists(os.path.join(self.root, f)):
                    os.remove(os.path.join(self.root, f))

    def timed(self, **lines):
        """Node 1 converting area 2 to ZIP, with the lines before and after
        it: how long it took, from its DOSBox's start to its end."""
        start = time.monotonic()
        node(self.root, 1, "ARCM286", ["-A2", "ZIP"], **lines).wait(timeout=120)
        return time.monotonic() - start

    def assertTakenOver(self, waited, cost):
        """Node 1 waited out a dead lock's stale bound (10 s of the DOS
        clock), took it over and converted; cost is what its session costs
        where it waits for nothing."""
        self.assertEqual(status(self.root, 1), 0)
        self.assertGreater(waited, STALE)
        self.assertLess(waited, within(STALE, cost))
        self.assertLeft({"FILE002.BAK": LISTING, "FILE002.BBS": self.zip})

    def plain(self, **lines):
        """What node 1's session with the lines costs this machine now where
        it waits for nothing: one on a fresh area, laid again after."""
        self.lay()
        cost = self.timed(**lines)
        self.lay()
        return cost

    def left(self):
        top = os.path.join(self.root, AREA)
        return {n: "a directory" if os.path.isdir(os.path.join(top, n)) else read(os.path.join(top, n))
                for n in sorted(os.listdir(top))}

    def assertTruthful(self, statuses, nobak, what):
        """Each run converted what it found, or waited and said busy."""
        files = self.left()
        self.assertLessEqual(set(files), {"FILE002.BBS", "FILE002.BAK"}, what)  # no lock, no temporary left
        listing = files["FILE002.BBS"]
        self.assertIn(listing, (self.zip, self.arj), what)
        self.assertTrue(all(s in (0, 2) for s in statuses.values()), "%s: %s" % (what, statuses))
        converted = [t for t, s in statuses.items() if s == 0]
        self.assertTrue(converted, "%s: no run converted: %s" % (what, statuses))
        if not nobak:
            # The backup is the listing before the run that made it: the
            # original, or the other run's conversion.
            before = LISTING if len(converted) == 1 else (self.arj if listing == self.zip else self.zip)
            self.assertEqual(files["FILE002.BAK"], before, what)
        if len(converted) == 1:
            self.assertEqual(listing, self.zip if converted == ["ZIP"] else self.arj, what)

    def rounds(self, count, seed):
        """Rounds on a fresh area, keep and -NOBAK in turn: (rng, nobak, what)."""
        rng = random.Random(seed)
        for i in range(count):
            nobak = ["-NOBAK"] if i % 2 else []
            self.lay()
            yield rng, nobak, "round %d%s" % (i, " -NOBAK" if nobak else "")

    def linux(self, args):
        """The Linux program on the same file base, as drive C:."""
        env = environment({"TRV": "C:\\BBS", "DOSDRIVE_C": self.root})
        return subprocess.run(command("arcm286") + args, cwd=self.root, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)

    def reader(self):
        """A caller reading the listing all the while: it must only ever
        find a whole one."""
        reader = Reader(os.path.join(self.root, AREA, "FILE002.BBS"), (LISTING, self.zip, self.arj))
        reader.start()
        self.addCleanup(reader.stop)
        return reader

    def wait_for(self, name, proc, timeout=60):
        """Waits until the area has a file of the name: a run has got that
        far."""
        path = os.path.join(self.root, AREA, name)
        deadline = time.monotonic() + timeout
        while not os.path.exists(path):
            if proc.poll() is not None:
                raise AssertionError("the run ended before %s was made" % name)
            if time.monotonic() > deadline:
                raise AssertionError("no %s in %d s" % (name, timeout))
            time.sleep(0.005)

    def stopped(self, holder, ready, taker):
        """Stops the holder once ready(holder) returns, starts the taker, and
        lets the holder go on 15 s after it stopped; the taker's process,
        and how long the holder then took to end."""
        reader = self.reader()
        ready(holder)
        os.kill(holder.pid, signal.SIGSTOP)
        stopped = time.monotonic()
        taking = taker()
        time.sleep(15)
        os.kill(holder.pid, signal.SIGCONT)
        went = time.monotonic()
        self.assertIsNone(taking.poll(), "the taker was done before the holder went on")
        holder.wait(timeout=240)
        ended = time.monotonic() - went
        taking.wait(timeout=240)
        self.assertGreater(time.monotonic() - stopped, 15)
        self.assertEqual(reader.stop(), [])
        return taking, ended

    def session(self):
        """How long a DOSBox session of a node takes on this machine when
        its program has nothing to do (the usage screen)."""
        start = time.monotonic()
        node(self.root, 9, "ARCM286", []).wait(timeout=120)
        return time.monotonic() - start

    def slowlinux(self, args):
        """The Linux program as a slow taker: its new listing's sync takes
        8 s."""
        env = environment(dict(shim_env(FAULT_PAUSE="fsync", FAULT_PAUSE_AT=1, FAULT_PAUSE_MS=8000),
                               TRV="C:\\BBS", DOSDRIVE_C=self.root))
        return subprocess.Popen(command("arcm286") + args, cwd=self.root, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def assertLeft(self, files):
        self.assertEqual(self.left(), files)


@unittest.skipUnless(DOSBOX and os.path.exists(os.path.join(DOS, "ARCM286.COM")), "dosbox or the .COM programs missing")
class Nodes(NodeBase):
    def test_two_dos_nodes_at_once(self):
        reader = self.reader()
        for rng, nobak, what in self.rounds(6, 28):
            first = node(self.root, 1, "ARCM286", ["-A2", "ZIP"] + nobak)
            time.sleep(rng.uniform(0, 1.5))
            second = node(self.root, 2, "ARCM286", ["-A2", "ARJ"] + nobak)
            for p in (first, second):
                p.wait(timeout=240)
            self.assertTruthful({"ZIP": status(self.root, 1), "ARJ": status(self.root, 2)}, nobak, what)
        self.assertEqual(reader.stop(), [])

    def test_a_linux_run_during_a_dos_node(self):
        reader = self.reader()
        for rng, nobak, what in self.rounds(4, 29):
            dos = node(self.root, 1, "ARCM286", ["-A2", "ZIP"] + nobak)
            time.sleep(rng.uniform(0.5, 2.0))
            linux = self.linux(["-A2", "ARJ"] + nobak)
            dos.wait(timeout=240)
            self.assertTruthful({"ZIP": status(self.root, 1), "ARJ": linux.returncode}, nobak, what)
        self.assertEqual(reader.stop(), [])

    def test_a_killed_dos_node_leaves_a_lock_the_next_run_takes_over(self):
        self.lay()
        dos = node(self.root, 1, "ARCM286", ["-A2", "ZIP"])
        lock = os.path.join(self.root, AREA, "$$FILES.LCK")
        deadline = time.monotonic() + 60
        while not os.path.isdir(lock) and time.monotonic() < deadline:
            time.sleep(0.01)
        dos.kill()  # a power cut, as far as the area can tell
        dos.wait()
        self.assertTrue(os.path.isdir(lock))
        files = self.left()
        os.rename(os.path.join(self.root, AREA), os.path.join(self.root, "held"))
        self.lay()
        cost = cost_of(lambda: self.linux(["-A2", "ARJ"]))
        shutil.rmtree(os.path.join(self.root, AREA))
        os.rename(os.path.join(self.root, "held"), os.path.join(self.root, AREA))
        self.assertEqual(self.left(), files)
        start = time.monotonic()
        r = self.linux(["-A2", "ARJ"])
        waited = time.monotonic() - start
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertGreaterEqual(waited, STALE - 0.5)  # no sign of life for 10 s
        self.assertLess(waited, within(STALE, cost))
        files = self.left()
        self.assertEqual(files["FILE002.BBS"], self.arj)
        self.assertEqual(files["FILE002.BAK"], LISTING)
        self.assertLessEqual(set(files), {"FILE002.BBS", "FILE002.BAK"})

    def test_two_dos_nodes_on_one_stale_lock(self):
        # A lock that a power cut left: both nodes wait out the stale bound,
        # then exactly one takes it over, and the other waits its turn.
        for rng, nobak, what in self.rounds(2, 30):
            os.mkdir(os.path.join(self.root, AREA, "$$FILES.LCK"))
            write(os.path.join(self.root, AREA, "$$FILES.HLD"), DEAD)
            first = node(self.root, 1, "ARCM286", ["-A2", "ZIP"] + nobak)
            time.sleep(rng.uniform(0, 0.5))
            second = node(self.root, 2, "ARCM286", ["-A2", "ARJ"] + nobak)
            for p in (first, second):
                p.wait(timeout=240)
            statuses = {"ZIP": status(self.root, 1), "ARJ": status(self.root, 2)}
            self.assertEqual(list(statuses.values()), [0, 0], what)
            self.assertTruthful(statuses, nobak, what)

    def test_a_stopped_linux_holder_is_not_taken_over(self):
        # A Linux run stopped mid-run (kill -STOP) for 7 s, less than the
        # stale bound, shows no sign of life meanwhile: the DOS node that
        # waits for it does not take its lock, and both convert in turn.
        self.lay()
        log = os.path.join(self.root, "log")
        env = environment(dict(shim_env(FAULT_LOG=log, FAULT_PAUSE="fsync", FAULT_PAUSE_AT=1, FAULT_PAUSE_MS=500),
                               TRV="C:\\BBS", DOSDRIVE_C=self.root))
        holder = subprocess.Popen(command("arcm286") + ["-A2", "ZIP"], cwd=self.root, env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_op(log, "fsync", holder)  # the new listing's sync, under the lock
        holder.send_signal(signal.SIGSTOP)
        waiter = node(self.root, 2, "ARCM286", ["-A2", "ARJ"])
        time.sleep(7)
        self.assertIsNone(waiter.poll())
        holder.send_signal(signal.SIGCONT)
        self.assertEqual(holder.wait(timeout=60), 0)
        waiter.wait(timeout=240)
        self.assertEqual(status(self.root, 2), 0)
        files = self.left()
        self.assertEqual((files["FILE002.BBS"], files["FILE002.BAK"]), (self.arj, self.zip))
        self.assertEqual(set(files), {"FILE002.BBS", "FILE002.BAK"})


@unittest.skipUnless(DOSBOX and os.path.exists(os.path.join(DOS, "ARCM286.COM")), "dosbox or the .COM programs missing")
class StoppedNodes(NodeBase):
    """A holder stopped past the stale bound (a suspended window, a paused
    machine) is taken over.  It goes on while its taker, a slow one, still
    holds the lock: it finds the taker's record, and changes nothing."""

    def test_a_stopped_dos_node_beside_a_linux_run(self):
        # Once the node goes on, its next sign of life (2 s of its clock at
        # most) finds the other's record: it writes no more, and ends.
        session = self.session()
        self.lay()
        dos = node(self.root, 1, "ARCM286", ["-A2", "ZIP"])
        linux, ended = self.stopped(dos, lambda p: self.wait_for("$$FILES.B!S", p),
                                    lambda: self.slowlinux(["-A2", "ARJ"]))
        self.assertEqual(linux.returncode, 0, linux.stderr.read())
        self.assertEqual(status(self.root, 1), 2)
        self.assertLess(ended, 2 + session, "the node went on converting for %.1f s" % ended)
        self.assertLeft({"FILE002.BAK": LISTING, "FILE002.BBS": self.arj})

    def test_a_stopped_linux_run_beside_a_dos_node(self):
        self.lay()
        log = os.path.join(self.root, "log")
        env = environment(dict(shim_env(FAULT_LOG=log, FAULT_PAUSE="fsync", FAULT_PAUSE_AT=1, FAULT_PAUSE_MS=300),
                               TRV="C:\\BBS", DOSDRIVE_C=self.root))
        linux = subprocess.Popen(command("arcm286") + ["-A2", "ZIP"], cwd=self.root, env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.stopped(linux, lambda p: wait_for_op(log, "fsync", p),
                     lambda: node(self.root, 2, "ARCM286", ["-A2", "ARJ"], cycles="fixed 4000"))
        self.assertEqual(status(self.root, 2), 0)
        _, err = linux.communicate(timeout=60)
        self.assertEqual(linux.returncode, 2, err)
        self.assertIn(b"the area's lock record changed during the run; nothing was changed", err)
        self.assertLeft({"FILE002.BAK": LISTING, "FILE002.BBS": self.arj})

    def test_a_stopped_dos_node_beside_another(self):
        self.lay()
        first = node(self.root, 1, "ARCM286", ["-A2", "ZIP"])
        self.stopped(first, lambda p: self.wait_for("$$FILES.B!S", p),
                     lambda: node(self.root, 2, "ARCM286", ["-A2", "ARJ"], cycles="fixed 4000"))
        self.assertEqual(status(self.root, 2), 0)
        self.assertEqual(status(self.root, 1), 2)
        self.assertLeft({"FILE002.BAK": LISTING, "FILE002.BBS": self.arj})

    def test_two_nodes_started_together_never_take_each_others_record(self):
        # Two nodes started by one event: the same PSP, the same clock and
        # the same count of the timer chip.  One holds the lock and is
        # stopped; the other takes it over; the first goes on while the
        # other still converts: the other's record is never its own.
        self.lay()
        nodes = {b"ZIP": node(self.root, 1, "ARCM286", ["-A2", "ZIP"], cycles="fixed 4000"),
                 b"ARJ": node(self.root, 2, "ARCM286", ["-A2", "ARJ"], cycles="fixed 4000")}
        temporary = os.path.join(self.root, AREA, "$$FILES.B!S")

        def begun(p):
            # The holder is the node whose new listing has begun: its
            # target tells which.
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                try:
                    begun = read(temporary)[:40]
                except OSError:
                    begun = b""
                for target in nodes:
                    if b"." + target in begun:
                        self.holder = target
                        return
                time.sleep(0.005)
            raise AssertionError("no node began its new listing")

        taking = {}

        def taker():
            taking["target"] = b"ARJ" if self.holder == b"ZIP" else b"ZIP"
            return nodes[taking["target"]]

        class Either:  # the holder, once begun tells which
            pid = property(lambda _: nodes[self.holder].pid)
            wait = staticmethod(lambda timeout: nodes[self.holder].wait(timeout=timeout))
        self.stopped(Either(), begun, taker)
        target = taking["target"]
        numbers = {b"ZIP": 1, b"ARJ": 2}
        self.assertEqual(status(self.root, numbers[target]), 0)
        self.assertEqual(status(self.root, numbers[self.holder]), 2)
        self.assertLeft({"FILE002.BAK": LISTING, "FILE002.BBS": self.zip if target == b"ZIP" else self.arj})


class LinuxStoppedAtAStep:
    """A Linux run stopped at one step for 15 s, past the stale bound,
    while a DOS node (a slow PC) takes its lock over: once it goes on, it
    touches nothing that is now the node's and ends with status 2, and the
    node converts what it finds."""
    STEP = None  # what, the faults of the Linux run, and what the node leaves

    def test_a_linux_run_stopped_at_a_step_touches_nothing_of_the_node(self):
        what, faults, left = self.STEP
        log = os.path.join(self.root, "log")
        env = environment(dict(shim_env(FAULT_LOG=log, FAULT_MAIN_THREAD=1, **faults), TRV="C:\\BBS",
                               DOSDRIVE_C=self.root))
        self.lay()
        subprocess.run(command("arcm286") + ["-A2", "ZIP"], cwd=self.root, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120, check=True)
        op, nth = stop_step(what, read(log).decode().split())
        os.remove(log)
        self.lay()
        env.update(FAULT_PAUSE=op, FAULT_PAUSE_AT=str(nth), FAULT_PAUSE_MS="500")
        linux = subprocess.Popen(command("arcm286") + ["-A2", "ZIP"], cwd=self.root, env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.stopped(linux, lambda p: wait_for_op(log, op, p, nth),
                     lambda: node(self.root, 2, "ARCM286", ["-A2", "ARJ"], cycles="fixed 4000"))
        self.assertEqual(status(self.root, 2), 0)
        _, err = linux.communicate(timeout=60)
        self.assertEqual(linux.returncode, 2, err)
        self.assertIn(b"the area's lock record changed during the run", err)
        self.assertLeft(left(self))


@unittest.skipUnless(DOSBOX and os.path.exists(os.path.join(DOS, "ARCM286.COM")), "dosbox or the .COM programs missing")
class LinuxStoppedBeforeTheCreate(LinuxStoppedAtAStep, NodeBase):
    STEP = ("before the create", {}, lambda t: {"FILE002.BAK": LISTING, "FILE002.BBS": t.arj})


@unittest.skipUnless(DOSBOX and os.path.exists(os.path.join(DOS, "ARCM286.COM")), "dosbox or the .COM programs missing")
class LinuxStoppedAfterTheLastCheck(LinuxStoppedAtAStep, NodeBase):
    STEP = ("after the last check", {}, lambda t: {"FILE002.BAK": LISTING, "FILE002.BBS": t.arj})


@unittest.skipUnless(DOSBOX and os.path.exists(os.path.join(DOS, "ARCM286.COM")), "dosbox or the .COM programs missing")
class LinuxStoppedBetweenTheRenames(LinuxStoppedAtAStep, NodeBase):
    # The node finishes the swap, then converts the listing it completed.
    STEP = ("between the renames", TWO_RENAMES, lambda t: {"FILE002.BAK": t.zip, "FILE002.BBS": t.arj})


@unittest.skipUnless(DOSBOX and os.path.exists(os.path.join(DOS, "ARCM286.COM")), "dosbox or the .COM programs missing")
class SlowDosNode(NodeBase):
    def test_a_slow_check_of_a_leftover_shows_signs_of_life(self):
        # A swap cut short left no listing, the old one as the backup and
        # the new one in the temporary.  A slow PC checks that it is whole
        # for well past the stale bound: the run beside it waits, never
        # taking the lock over, and converts once the first has finished
        # (or, where a busy machine makes the PC slower still, gives up
        # after its 30 s, the area as the first left it).
        self.lay()
        os.rename(os.path.join(self.root, AREA, "FILE002.BBS"), os.path.join(self.root, AREA, "FILE002.BAK"))
        write(os.path.join(self.root, AREA, "$$FILES.B!S"), self.zip)
        dos = node(self.root, 1, "ARCM286", ["-A2", "ZIP"], cycles="fixed 4000")
        self.wait_for("$$FILES.LCK", dos)
        start = time.monotonic()
        linux = self.linux(["-A2", "ARJ"])
        self.assertNotIn(b"took over", linux.stderr)
        self.assertGreater(time.monotonic() - start, 11, "the check was over before the stale bound")
        dos.wait(timeout=240)
        self.assertEqual(status(self.root, 1), 0)
        self.assertIn(b"Completing the interrupted conversion of", read(os.path.join(self.root, "O1.TXT")))
        if linux.returncode == 2:
            self.assertIn(b"another run held the area's lock for 30 s", linux.stderr)
            self.assertLeft({"FILE002.BAK": self.zip, "FILE002.BBS": self.zip})
            return
        self.assertEqual(linux.returncode, 0, linux.stderr)
        self.assertLeft({"FILE002.BAK": self.zip, "FILE002.BBS": self.arj})


@unittest.skipUnless(DOSBOX and os.path.exists(os.path.join(DOS, "NEARMID.COM")), "dosbox or the .COM programs missing")
class MidnightNode(NodeBase):
    """The DOS clock starts again at midnight (a PC's BIOS starts its count
    of the day's ticks again, which NEARMID makes DOSBox's do): a node that
    waits across it keeps its 30 s bound and its 10 s stale rule."""

    def setUp(self):
        super().setUp()
        shutil.copy(os.path.join(DOS, "NEARMID.COM"), self.root)
        self.cost = self.plain(before=["C:\\NEARMID 5"])
        os.mkdir(os.path.join(self.root, AREA, "$$FILES.LCK"))
        write(os.path.join(self.root, AREA, "$$FILES.HLD"), OTHER % 0)

    def test_the_bound_counts_across_midnight(self):
        stop = threading.Event()

        def beat():
            count = 0
            while not stop.wait(1):
                count += 1
                write(os.path.join(self.root, AREA, "$$FILES.HLD"), OTHER % count)

        t = threading.Thread(target=beat, daemon=True)
        t.start()
        self.addCleanup(t.join)
        self.addCleanup(stop.set)
        waited = self.timed(before=["C:\\NEARMID 5"])
        self.assertEqual(status(self.root, 1), 2)
        self.assertGreater(waited, BOUND - 1)
        self.assertLess(waited, within(BOUND, self.cost))
        self.assertEqual(read(os.path.join(self.root, AREA, "FILE002.BBS")), LISTING)

    def test_a_dead_lock_is_taken_over_across_midnight(self):
        self.assertTakenOver(self.timed(before=["C:\\NEARMID 5"]), self.cost)


@unittest.skipUnless(DOSBOX and os.path.exists(os.path.join(DOS, "DVSTUB.COM")), "dosbox or the .COM programs missing")
class DesqviewNode(NodeBase):
    def test_a_node_in_a_desqview_window_gives_up_its_time_while_it_waits(self):
        # A lock that a power cut left: the node in its window waits out the
        # stale bound (10 s of the DOS clock, 55 ms a tick) giving its time
        # slice to the other windows, then takes the lock over and converts.
        shutil.copy(os.path.join(DOS, "DVSTUB.COM"), self.root)
        lines = dict(before=["C:\\DVSTUB"], after=["C:\\DVSTUB COUNT", "IF ERRORLEVEL 1 ECHO some> C:\\DV.TXT"])
        cost = self.plain(**lines)
        os.mkdir(os.path.join(self.root, AREA, "$$FILES.LCK"))
        write(os.path.join(self.root, AREA, "$$FILES.HLD"), DEAD)
        waited = self.timed(**lines)
        self.assertTakenOver(waited, cost)
        self.assertIn(b"Running under DESQview 2.26", read(os.path.join(self.root, "O1.TXT")))
        # (DOSBox makes the file of a redirection whether or not the IF holds.)
        self.assertEqual(read(os.path.join(self.root, "DV.TXT")).strip(), b"some",
                         "the wait never gave up a time slice")


@unittest.skipUnless(DOSBOX and os.path.exists(os.path.join(DOS, "ARCM286.COM")), "dosbox or the .COM programs missing")
class ChangedUnderDos(NodeBase):
    def test_a_listing_changed_during_the_run_is_left_as_it_is(self):
        # An upload appended to the listing while a DOS node converts it:
        # the node sees the change by the listing's size and time, and
        # leaves the listing as it is now, for the next run.
        self.lay()
        dos = node(self.root, 1, "ARCM286", ["-A2", "ZIP"])
        self.wait_for("$$FILES.B!S", dos)
        upload = b"NEW.ARJ an upload\r\n"
        with open(os.path.join(self.root, AREA, "FILE002.BBS"), "ab") as f:
            f.write(upload)
        dos.wait(timeout=120)
        self.assertEqual(status(self.root, 1), 2)
        self.assertIn(b"Error creating", read(os.path.join(self.root, "O1.TXT")))
        self.assertLeft({"FILE002.BBS": LISTING + upload})

    def test_a_listing_edited_in_place_during_the_run_is_left_as_it_is(self):
        # A description fixed in place, the size as it was: the node sees
        # the change by the listing's date and time, and by what it holds.
        self.lay()
        dos = node(self.root, 1, "ARCM286", ["-A2", "ZIP"])
        self.wait_for("$$FILES.B!S", dos)
        temporary = os.path.join(self.root, AREA, "$$FILES.B!S")
        while os.path.exists(temporary) and os.path.getsize(temporary) == 0:  # the bytes to edit read already
            time.sleep(0.005)
        path = os.path.join(self.root, AREA, "FILE002.BBS")
        edited = b"F000000.ARJ  a fixed description" + LISTING[32:]
        with open(path, "r+b") as f:
            f.write(edited[:32])
        later = time.time() + 10  # past DOS's two seconds, whenever the node looked
        os.utime(path, (later, later))
        dos.wait(timeout=120)
        self.assertEqual(status(self.root, 1), 2)
        self.assertLeft({"FILE002.BBS": edited})


if __name__ == "__main__":
    unittest.main()
