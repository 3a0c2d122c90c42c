# SPDX-License-Identifier: BSD-2-Clause
"""What a BBS on a Linux host meets: a lock held too long, names in two cases,
and DOS names that the host spells otherwise."""
import fcntl
import os
import subprocess
import time
import unittest

from arctest import (B, BUILDS, L, STALE, LockBoundBase, Scratch, T, banner, command, config_bytes, diagnostics,
                     environment, needs_shim, plain_cost, posix_only, read, run, shim_env, usage, wait_for_op, within,
                     write)

@posix_only("the lock of a POSIX host: a flock on the directory")
class LockBound(LockBoundBase):
    def test_lock_held_past_the_bound(self):
        # Another run (here the test) holds the area and never lets go.
        self.base({L: b"A.ARJ", B: b"old backup"})
        before = self.files()
        cost = plain_cost(self)
        self.hold_area()
        self.assertGivesUpAfterTheBound(cost)
        self.assertEqual(self.files(), before)

    def test_a_shared_hold_is_waited_for(self):
        # Another holder of the directory's flock, even a shared one, keeps
        # the run waiting: the run's own hold is exclusive.
        self.base({L: b"A.ARJ"})
        self.hold_area(fcntl.LOCK_SH, seconds=2)
        start = time.monotonic()
        r = run("arcmend", ["-A2", "ZIP"], self.dir)
        self.assertEqual(r.status, 0, r)
        self.assertGreaterEqual(time.monotonic() - start, 1.9)
        self.assertEqual(read(self.path(L)), b"A.ZIP")


class AreaLock(Scratch):
    def test_a_live_holder_of_another_platform_is_waited_for_never_taken_over(self):
        # A node of another platform (no flock) holds the area for 12 s and
        # shows a sign of life every second: past the 10 s after which a
        # silent lock counts as dead.  The run waits, then converts.
        self.base({L: b"A.ARJ"})
        lock, holder = self.path("AREA1", "$$FILES.LCK"), self.path("AREA1", "$$FILES.HLD")
        os.mkdir(lock)
        write(holder, b"ARCMEND dos psp 1234 node 2 config C:\\BBS\\CONFIG.TRV\r\nbeat 0\r\n")
        # The output goes to a file: a pipe would stay open as long as Wine's
        # server, which the run may start, lives on.
        out = open(self.path("out"), "w+b")
        self.addCleanup(out.close)
        proc = subprocess.Popen(command("arcmend") + ["-A2", "ZIP"], cwd=self.dir, env=environment(),
                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        start = time.monotonic()
        for beat in range(1, 13):
            time.sleep(1)
            self.assertIsNone(proc.poll(), "the run did not wait for a live holder")
            write(holder, b"ARCMEND dos psp 1234 node 2 config C:\\BBS\\CONFIG.TRV\r\nbeat %d\r\n" % beat)
        os.remove(holder)
        os.rmdir(lock)
        proc.wait(timeout=30)
        out.seek(0)
        self.assertEqual(proc.returncode, 0, out.read())
        self.assertGreaterEqual(time.monotonic() - start, 12)
        self.assertEqual(self.files("AREA1"), {"FILE002.BBS": b"A.ZIP", "FILE002.BAK": b"A.ARJ"})


@posix_only("a holder killed at a chosen step, with the fault library")
class KilledHolder(Scratch):
    @needs_shim
    def test_a_killed_linux_holder_leaves_a_lock_the_next_run_takes_over(self):
        # kill -9 mid-run: the kernel drops the flock, but the area's lock
        # stays, as after a power cut; the next run waits out the stale
        # bound, takes it over and converts.
        self.base({L: b"A.ARJ"})
        log = self.path("log")
        env = environment(shim_env(FAULT_LOG=log, FAULT_PAUSE="fsync", FAULT_PAUSE_AT=1, FAULT_PAUSE_MS=30000))
        holder = subprocess.Popen(command("arcmend") + ["-A2", "ZIP"], cwd=self.dir, env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_op(log, "fsync", holder)  # the new listing's sync, under the lock
        holder.kill()
        holder.wait()
        self.assertTrue(os.path.isdir(self.path("AREA1", "$$FILES.LCK")))
        cost = plain_cost(self)
        start = time.monotonic()
        r = run("arcmend", ["-A2", "LZH"], self.dir)
        waited = time.monotonic() - start
        self.assertEqual(r.status, 0, r)
        self.assertGreaterEqual(waited, STALE - 0.5)  # no sign of life for 10 s
        self.assertLess(waited, within(STALE, cost))
        self.assertEqual(self.files("AREA1"), {"FILE002.BBS": b"A.LZH", "FILE002.BAK": b"A.ARJ"})
        self.assertEqual(sorted(os.listdir(self.path("AREA1"))), ["FILE002.BAK", "FILE002.BBS"])


@posix_only("names that differ only in case are one name on Windows")
class Twins(Scratch):
    def test_names_in_two_cases_make_no_area(self):
        twins = {
            "listing": ({L: b"A.ARJ", "AREA1/file002.bbs": b"TWIN.LZH"}, rb"FILE002\.BBS"),
            "backup": ({L: b"A.ARJ", B: b"old", "AREA1/file002.bak": b"twin"}, rb"FILE002\.BAK"),
            "temporary": ({L: b"A.ARJ", T: b"stale", "AREA1/$$files.b!s": b"twin"}, rb"\$\$FILES\.B!S"),
        }
        for build in BUILDS:
            for what, (files, name) in twins.items():
                with self.subTest(build=build, twin=what):
                    self.fresh()
                    self.base(files)
                    before = self.files()
                    r = run(build, ["-A2", "ZIP", "-NOBAK"], self.dir)
                    self.assertRun(r, 1, banner(build) + b"ERROR accessing area number 2 \r\n" + usage(build),
                                   diagnostics(build, rb"[^ ]*AREA1.(?i:" + name + rb"): more than one entry answers"
                                               rb" to this name, which DOS cannot tell apart"))
                    self.assertEqual(self.files(), before)


class DosNames(Scratch):
    def test_configuration_without_extension(self):
        # With no node, the first candidate is TRV\CONFIG., which DOS opens
        # as the file CONFIG.
        write(self.path("trv", "config"), config_bytes(b"DOT\\"))
        write(self.path("trv", "CONFIG.TRV"), config_bytes(b"DEF\\"))
        write(self.path("DOT", "AREA1", "FILE002.BBS"), b"A.ARJ")
        r = run("arcmend", ["-A2", "ZIP"], self.dir, trv="trv")
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"Converting DOT\\AREA1\\FILE002.BBS to ZIP\r\n", r.out)

    def test_name_as_written_wins(self):
        # A host name that exists as written is used as written, even where
        # its DOS form exists too.
        write(self.path("CONFIG.TRV"), config_bytes(b"LONGDIRECTORY\\"))
        write(self.path("LONGDIRECTORY", "AREA1", "FILE002.BBS"), b"A.ARJ")
        write(self.path("LONGDIRE", "AREA1", "FILE002.BBS"), b"B.ARJ")
        r = run("arcmend", ["-A2", "ZIP"], self.dir)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(read(self.path("LONGDIRECTORY", "AREA1", "FILE002.BBS")), b"A.ZIP")
        self.assertEqual(read(self.path("LONGDIRE", "AREA1", "FILE002.BBS")), b"B.ARJ")


@posix_only("DOSDRIVE_ variables name drives on a POSIX host only")
class PosixDosNames(Scratch):
    def test_long_parts_read_as_8_3(self):
        # DOS reads C:\TARVELBBSLONG as C:\TARVELBB, and FILES.LONGEXT as FILES.LON.
        drive = self.path("c")
        write(os.path.join(drive, "TarvelBB", "CONFIG.TRV"), config_bytes(b"C:\\TARVELBBSLONG\\FILES.LONGEXT\\"))
        write(os.path.join(drive, "TarvelBB", "files.lon", "AREA1", "FILE002.BBS"), b"A.ARJ")
        for build in BUILDS:
            with self.subTest(build=build):
                r = run(build, ["-A2", "ZIP"], self.dir, trv="C:\\TARVELBBSLONG", env={"DOSDRIVE_C": drive})
                self.assertEqual(r.status, 0, r)
                self.assertIn(b"Converting C:\\TARVELBBSLONG\\FILES.LONGEXT\\AREA1\\FILE002.BBS to ZIP\r\n", r.out)
        self.assertEqual(sorted(os.listdir(os.path.join(drive, "TarvelBB", "files.lon", "AREA1"))),
                         ["FILE002.BAK", "FILE002.BBS"])


if __name__ == "__main__":
    unittest.main()
