# SPDX-License-Identifier: BSD-2-Clause
"""A file base on a network share that two hosts mount: a private Samba
server mounted twice through smbnetfs, and a private sshd mounted twice
with sshfs (its defaults, and cache=no).  Two Linux runs race, one through
each mount, while a caller reads the listing through the other; a DOS node
converts through one mount beside a Linux run through the other; a caller
holding the listing open on SMB makes its rename fail; a holder killed
through one mount is taken over through the other.  Each run either
converts what it found or waits its turn, a reader never meets a partial
listing, no backup is lost, and nothing is left."""
import errno
import os
import random
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "dos"))
from arctest import (PORTABLE, Reader, command, config_bytes, convert, environment, make_listing,  # noqa: E402
                     needs_shim, read, shim_env, wait_for_op, write)
from servers import Share, missing  # noqa: E402

LISTING = make_listing(75000)  # 3 MiB
OLDER = b"an older backup"
AREA = "AREA1"


class OnShare(unittest.TestCase):
    KIND = None

    @classmethod
    def setUpClass(cls):
        why = missing(cls.KIND)
        if why:
            raise unittest.SkipTest(why)
        if PORTABLE:
            # Nor can it open, as root, the very file it looked at; a share
            # that any client may change is another user's directory to it.
            raise unittest.SkipTest("a portable build opens nothing as root in a directory that other users may "
                                    "change, as a share's is")
        cls.server = Share(cls.KIND).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def setUp(self):
        self.tops = [top for _, top in self.server.mounts]
        self.zip, self.arj = convert(LISTING, b"ZIP"), convert(LISTING, b"ARJ")

    def lay(self, backup=OLDER, top=None, area=AREA):
        """A fresh area on the share, laid through the server's own disk,
        each file in one step (a host that reads one half written through
        its cache may go on reading it so)."""
        top = top or self.server.share
        shutil.rmtree(os.path.join(top, area), ignore_errors=True)
        os.makedirs(os.path.join(top, area))
        for name, data in (("CONFIG.TRV", config_bytes(b"")), (os.path.join(area, "FILE002.BBS"), LISTING),
                           (os.path.join(area, "FILE002.BAK"), backup)):
            if data is not None:
                write(os.path.join(top, name + ".new"), data)
                os.rename(os.path.join(top, name + ".new"), os.path.join(top, name))

    def left(self, top=None, area=AREA):
        """The area's files as the server's own disk holds them, each as
        which text it is.  A file that a mount's FUSE library renamed
        away from a name replaced while a reader had it open (sshfs's
        .fuse_hidden) is the library's, which it removes when it will: no
        program of ours makes or keeps such a name."""
        names = {LISTING: "the listing", self.zip: "ZIP", self.arj: "ARJ", OLDER: "the older backup"}
        top = os.path.join(top or self.server.share, area)
        return {n: "a directory" if os.path.isdir(os.path.join(top, n))
                else names.get(read(os.path.join(top, n)), "something else")
                for n in sorted(os.listdir(top)) if not n.startswith(".fuse_hidden")}

    def start(self, mount, args, env=None):
        """The Linux program through one of the mounts."""
        proc = subprocess.Popen(command("arcmend") + args, cwd=self.tops[mount], env=environment(env),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        return proc

    def reader(self, mount):
        """A caller reading the listing through a mount every 50 ms."""
        reader = Reader(os.path.join(self.tops[mount], AREA, "FILE002.BBS"), (LISTING, self.zip, self.arj),
                        interval=0.05)
        reader.start()
        self.addCleanup(reader.stop)
        return reader


class Races:
    # A rename on SMB fails while another client holds the file open (here
    # the reader, now and then): the run then ends with status 3, the old
    # backup kept.  Nothing else may fail.
    REFUSED = ()

    def test_two_hosts_race_with_a_reader(self):
        rng = random.Random(40)
        reader = self.reader(1)
        for round in range(12):
            what = "round %d" % round
            self.lay()
            first = self.start(0, ["-A2", "ZIP"])
            time.sleep(rng.uniform(0, 0.4))
            second = self.start(1, ["-A2", "ARJ"])
            runs = {t: p.communicate(timeout=120) + (p.returncode,) for t, p in (("ZIP", first), ("ARJ", second))}
            statuses = {t: r[2] for t, r in runs.items()}
            # Each waits its turn: no false alarm, no run given up.
            self.assertLessEqual(set(statuses.values()), {0} | set(self.REFUSED), (what, runs))
            files = self.left()
            converted = [t for t, s in statuses.items() if s == 0]
            if len(converted) == 2:  # the second converted the first's result, now its backup
                self.assertIn(files, ({"FILE002.BBS": "ZIP", "FILE002.BAK": "ARJ"},
                                      {"FILE002.BBS": "ARJ", "FILE002.BAK": "ZIP"}), what)
            elif converted:  # the other failed before or after it, leaving the backup as it was
                self.assertEqual({k: v for k, v in files.items() if k != "$$FILES.B!S"},
                                 {"FILE002.BBS": converted[0], "FILE002.BAK": "the listing"}, what)
            else:  # both failed: nothing changed, the older backup kept
                self.assertEqual({k: v for k, v in files.items() if k != "$$FILES.B!S"},
                                 {"FILE002.BBS": "the listing", "FILE002.BAK": "the older backup"}, what)
        self.assertEqual(reader.stop(), [])

    @needs_shim
    def test_a_holder_killed_on_one_host_is_taken_over_from_the_other(self):
        self.lay()
        log = os.path.join(self.server.root, "killed.log")
        holder = self.start(0, ["-A2", "ZIP"], shim_env(FAULT_LOG=log, FAULT_PAUSE="fsync", FAULT_PAUSE_AT=1,
                                                         FAULT_PAUSE_MS=60000))
        wait_for_op(log, "fsync", holder)
        holder.kill()  # a host that lost its power, as the share sees it
        holder.wait()
        start = time.monotonic()
        taker = self.start(1, ["-A2", "ARJ"])
        out, err = taker.communicate(timeout=120)
        self.assertEqual(taker.returncode, 0, (out, err))
        self.assertGreaterEqual(time.monotonic() - start, 9.5)
        self.assertEqual(self.left(), {"FILE002.BBS": "ARJ", "FILE002.BAK": "the listing"})


class LoadedHolder:
    @needs_shim
    def test_a_live_holder_under_a_cpu_load_is_never_taken_over(self):
        # Busy loops on twice the cores, while the holder on one host waits
        # 15 s at its new listing's sync and the other host's run waits for
        # it: the holder's signs of life land, slow as they are, and the
        # waiter, which counts from the end of each read of the record,
        # never takes the lock over.  Both convert, in turn.
        self.lay()
        load = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(2 * os.cpu_count())]
        for p in load:
            self.addCleanup(lambda p=p: (p.kill(), p.wait()))
        log = os.path.join(self.server.root, "loaded.log")
        holder = self.start(0, ["-A2", "ZIP"], shim_env(FAULT_LOG=log, FAULT_PAUSE="fsync", FAULT_PAUSE_AT=1,
                                                         FAULT_PAUSE_MS=15000))
        wait_for_op(log, "fsync", holder)
        waiter = self.start(1, ["-A2", "ARJ"])
        runs = {t: p.communicate(timeout=240) + (p.returncode,) for t, p in (("ZIP", holder), ("ARJ", waiter))}
        for p in load:
            p.kill()
        self.assertEqual({t: r[2] for t, r in runs.items()}, {"ZIP": 0, "ARJ": 0}, runs)
        self.assertNotIn(b"took over", runs["ARJ"][1])
        self.assertEqual(self.left(), {"FILE002.BBS": "ARJ", "FILE002.BAK": "ZIP"})


class GrownElsewhere:
    def test_a_listing_grown_by_the_other_host_is_read_whole(self):
        # A mount that keeps a file's size for a while (sshfs's defaults)
        # has read the listing; the other host then writes it out longer,
        # in place.  The run through the first mount asks the file system
        # afresh, and converts the listing whole, not cut at the size its
        # mount had.
        self.lay(backup=None)
        path = os.path.join(self.tops[0], AREA, "FILE002.BBS")
        self.assertEqual(read(path), LISTING)
        longer = LISTING + LISTING[:len(LISTING) // 2]
        with open(os.path.join(self.tops[1], AREA, "FILE002.BBS"), "r+b") as f:
            f.write(longer)
        run = self.start(0, ["-A2", "ZIP"])
        out, err = run.communicate(timeout=120)
        self.assertEqual(run.returncode, 0, (out, err))
        self.assertEqual(read(os.path.join(self.server.share, AREA, "FILE002.BBS")), convert(longer, b"ZIP"))


@unittest.skipIf(missing("sshfs"), missing("sshfs"))
class SshfsGrown(GrownElsewhere, OnShare):
    KIND = "sshfs"


@unittest.skipIf(missing("smb"), missing("smb"))
class SmbLoaded(LoadedHolder, OnShare):
    KIND = "smb"


@unittest.skipIf(missing("smb"), missing("smb"))
class SmbRaces(Races, OnShare):
    KIND = "smb"
    REFUSED = (3,)


@unittest.skipIf(missing("sshfs"), missing("sshfs"))
class SshfsRaces(Races, OnShare):
    KIND = "sshfs"
    # A name the other host removed a moment ago may still look present
    # through a mount, even without sshfs's cache (the kernel keeps an
    # entry for a second): a swap that meets one fails with status 3, the
    # listing and the backup kept.
    REFUSED = (3,)


@unittest.skipIf(missing("smb"), missing("smb"))
class SmbHeld(OnShare):
    KIND = "smb"

    def test_a_listing_held_open_elsewhere_keeps_the_old_backup(self):
        # A caller on the other host reads the listing: SMB refuses to
        # rename it meanwhile.  The run fails, and the old backup, set aside
        # for the swap, is back under its name.
        self.lay()
        path = os.path.join(self.tops[1], AREA, "FILE002.BBS")
        for attempt in range(10):
            try:
                held = open(path, "rb")
                break
            except OSError as e:
                # smbnetfs answers its first calls on a new connection now
                # and then with EIO, on a loaded machine.
                if e.errno != errno.EIO or attempt == 9:
                    raise
                time.sleep(0.5)
        self.addCleanup(held.close)
        run = self.start(0, ["-A2", "ZIP"])
        out, err = run.communicate(timeout=120)
        held.close()
        self.assertEqual(run.returncode, 3, (out, err))
        self.assertEqual(self.left(), {"FILE002.BBS": "the listing", "FILE002.BAK": "the older backup",
                                       "$$FILES.B!S": "ZIP"})


class DosBeside:
    def test_a_dos_node_on_one_host_beside_a_linux_run_on_the_other(self):
        from dossession import DOS, DOSBOX, node, status
        if not DOSBOX or not os.path.exists(os.path.join(DOS, "ARCM286.COM")):
            self.skipTest("dosbox or the .COM programs missing")
        rng = random.Random(41)
        # DOSBox keeps what it read of its drive: its share, through a mount
        # that keeps nothing of its own (sshfs's second, cache=no).
        drive, linux_top = self.tops[1], self.tops[0]
        shutil.copy(os.path.join(DOS, "ARCM286.COM"), self.server.share)
        bbs = os.path.join(self.server.share, "BBS")
        for round in range(3):
            what = "round %d" % round
            self.lay(backup=None, top=bbs, area=os.path.join("FILES", AREA))
            write(os.path.join(bbs, "CONFIG.TRV"), config_bytes(b"C:\\BBS\\FILES\\"))
            for f in ("O1.TXT", "S1.TXT"):
                if os.path.exists(os.path.join(self.server.share, f)):
                    os.remove(os.path.join(self.server.share, f))
            dos = node(drive, 1, "ARCM286", ["-A2", "ZIP"])
            time.sleep(rng.uniform(0.5, 2.0))
            env = environment({"TRV": "C:\\BBS", "DOSDRIVE_C": linux_top})
            linux = subprocess.run(command("arcm286") + ["-A2", "ARJ"], cwd=linux_top, env=env,
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
            dos.wait(timeout=240)
            # What the DOS node wrote, as the server holds it: a mount's
            # cache of the directory may not have it yet.
            statuses = {"ZIP": status(self.server.share, 1), "ARJ": linux.returncode}
            left = self.left(bbs, os.path.join("FILES", AREA))
            if statuses == {"ZIP": 0, "ARJ": 3} and self.CACHED:
                # The Linux run's mount keeps a directory's entries for 20 s
                # and had not yet seen the backup the node made: its swap
                # fails, and says so, with the listing and the backup kept.
                self.assertIn(b"FILE002.BAK", linux.stderr, what)
                left.pop("$$FILES.B!S", None)
                self.assertEqual(left, {"FILE002.BBS": "ZIP", "FILE002.BAK": "the listing"}, what)
                continue
            self.assertEqual(statuses, {"ZIP": 0, "ARJ": 0},
                             (what, linux.stderr, read(os.path.join(self.server.share, "O1.TXT"))))
            self.assertIn(left, ({"FILE002.BBS": "ZIP", "FILE002.BAK": "ARJ"},
                                 {"FILE002.BBS": "ARJ", "FILE002.BAK": "ZIP"}), what)


@unittest.skipIf(missing("smb"), missing("smb"))
class SmbDos(DosBeside, OnShare):
    KIND = "smb"
    CACHED = False


@unittest.skipIf(missing("sshfs"), missing("sshfs"))
class SshfsDos(DosBeside, OnShare):
    KIND = "sshfs"
    CACHED = True  # the Linux run's mount is sshfs with its defaults


if __name__ == "__main__":
    unittest.main()
