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
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from arctest import Reader, command, config_bytes, environment, read, shim_env, wait_for_op, write  # noqa: E402
from test_dosbox import CONF, DOS, DOSBOX  # noqa: E402
from test_reliability import convert  # noqa: E402

LISTING = b"".join(b"F%06d.ARJ %7d bytes, see NEWS.LZH\r\n" % (i, i) for i in range(60000))  # 2.4 MiB
AREA = os.path.join("BBS", "FILES", "AREA1")
# The record of a lock whose holder died: it never changes again.
DEAD = b"ARCMEND dos psp 1234 node 3 config C:\\BBS\\CONFIG.3\r\nbeat 7\r\n"


def node(root, n, program, args):
    """Starts a DOSBox of its own that runs program with args from C:\\ as
    node n, leaving its output in C:\\O<n>.TXT and its errorlevel in
    C:\\S<n>.TXT."""
    lines = ["@ECHO OFF", "SET TRV=C:\\BBS", "C:\\%s %s > C:\\O%d.TXT" % (program, " ".join(args), n)]
    for level in (4, 3, 2, 1):
        lines.append("IF ERRORLEVEL %d GOTO L%d" % (level, level))
    lines += ["ECHO 0> C:\\S%d.TXT" % n, "GOTO E"]
    for level in (4, 3, 2, 1):
        lines += [":L%d" % level, "ECHO %d> C:\\S%d.TXT" % (level, n), "GOTO E"]
    lines += [":E", "EXIT"]
    write(os.path.join(root, "NODE%d.BAT" % n), ("\r\n".join(lines) + "\r\n").encode())
    conf = os.path.join(root, "node%d.conf" % n)
    with open(conf, "w") as f:
        f.write(CONF.format(root=root, mounts="").replace("RUN.BAT", "NODE%d.BAT" % n))
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    return subprocess.Popen([DOSBOX, "-conf", conf, "-noconsole"], env=env, cwd=root, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def status(root, n):
    return int(read(os.path.join(root, "S%d.TXT" % n)).strip())


@unittest.skipUnless(DOSBOX and os.path.exists(os.path.join(DOS, "ARCM286.COM")), "dosbox or the .COM programs missing")
class Nodes(unittest.TestCase):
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

    def left(self):
        top = os.path.join(self.root, AREA)
        return {n: read(os.path.join(top, n)) for n in sorted(os.listdir(top))}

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
        start = time.monotonic()
        r = self.linux(["-A2", "ARJ"])
        waited = time.monotonic() - start
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertGreaterEqual(waited, 9.5)  # no sign of life for 10 s
        self.assertLess(waited, 25)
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


if __name__ == "__main__":
    unittest.main()
