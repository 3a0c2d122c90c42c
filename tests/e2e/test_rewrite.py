# SPDX-License-Identifier: BSD-2-Clause
"""The rewrite and the swap of the listing, on the built programs."""
import errno
import os
import resource
import signal
import subprocess
import unittest

from arctest import (B, BUILDS, DB, DL, DT, L, NO_EXCHANGE, PLATFORM, READ_ONLY, RENAME, RUNNER, T, Result, Scratch,
                     banner, cannot, command, diagnostics, environment, linux_calls, needs_shim, posix_only, read, run,
                     shim_env, wait_for_op, write)



# The faults that make the exchange of two names fail as a file system
# without it (FAT) does, so that the run renames the files one at a time.
def summary(dots, names):
    return b"\r\n\xfe Processed %d Files Converted %d Filenames" % (dots, names)


def success(build, target=b"ZIP", nobak=False, dots=0, names=0):
    out = (banner(build) + b"Converting " + DL + b" to " + target + b"\r\n"
           + b"Creating " + DB + b"\r\n" + b"Creating converted " + DL + b"\r\n")
    if nobak:
        out += b"Removing " + DB
    if build == "arcmend":
        out += summary(dots, names)
    return out


class Rewrite(Scratch):
    def test_dot_rules(self):
        cases = [
            (b"FOO.ARJ   12345 A file\r\n", b"FOO.ZIP   12345 A file\r\n", 1, 1),
            (b"README.TXT foo.arj Foo.Arj", b"README.TXT foo.arj Foo.Arj", 3, 0),
            (b"see NEWS.LZH and NEWS.LHA", b"see NEWS.ZIP and NEWS.ZIP", 2, 2),
            (b"FOO.ARJX", b"FOO.ZIPX", 1, 1),
            (b"A..ZIP", b"A..ZIP", 1, 0),
            (b"ALREADY.ZIP", b"ALREADY.ZIP", 1, 1),
            (b"END.", b"END.", 1, 0),
            (b"END.A", b"END.A", 1, 0),
            (b"END.AR", b"END.AR", 1, 0),
            (b"", b"", 0, 0),
            (b"A.SDN\r\nB.PAK\r\nC.SQZ\r\nD.ICE\r\nE.ZOO\r\nF.ARC\r\n\x1a",
             b"A.ZIP\r\nB.ZIP\r\nC.ZIP\r\nD.ZIP\r\nE.ZIP\r\nF.ZIP\r\n\x1a", 6, 6),
            (b"\xfe.ARJ\x00.LZH\xff", b"\xfe.ZIP\x00.ZIP\xff", 2, 2),
        ]
        for build in BUILDS:
            for before, after, dots, names in cases:
                with self.subTest(build=build, listing=before):
                    self.fresh()
                    self.base({L: before})
                    self.assertRun(run(build, ["-A2", "zip"], self.dir), 0,
                                   success(build, dots=dots, names=names))
                    self.assertEqual(self.files("AREA1"), {"FILE002.BBS": after, "FILE002.BAK": before})

    def test_targets_and_nobak_in_both_builds(self):
        listing = b"ONE.ARJ TWO.ZIP THREE.LZH four.txt\r\n"
        for build in BUILDS:
            for args, target, nobak in ((["-A2", "lha"], b"LHA", False), (["-A2", "ARC", "-NOBAK"], b"ARC", True),
                                        (["-a2", "-nobak", "zoo"], b"ZOO", True), (["/nobak", "-A2", "ICE"], b"ICE", True)):
                with self.subTest(build=build, args=args):
                    self.fresh()
                    self.base({L: listing})
                    self.assertRun(run(build, args, self.dir), 0,
                                   success(build, target, nobak, dots=4, names=3))
                    converted = listing.replace(b"ARJ", target).replace(b"ZIP", target).replace(b"LZH", target)
                    expected = {"FILE002.BBS": converted}
                    if not nobak:
                        expected["FILE002.BAK"] = listing
                    self.assertEqual(self.files("AREA1"), expected)

    def test_old_backup_and_stale_temporary_are_replaced(self):
        stale = b"stale temporary listing, longer than the new one"
        self.base({L: b"NEW.ARJ", B: b"older backup", T: stale})
        # Whoever holds the stale temporary open never sees the new listing:
        # it is a new file.
        with open(self.path(T), "rb") as held:
            self.assertRun(run("arcmend", ["-A2", "ZIP"], self.dir), 0, success("arcmend", dots=1, names=1))
            self.assertEqual(held.read(), stale)
        self.assertEqual(self.files("AREA1"), {"FILE002.BBS": b"NEW.ZIP", "FILE002.BAK": b"NEW.ARJ"})

    def test_counts_do_not_wrap(self):
        listing = b"F.ARJ " * 40000 + b"G.TXT " * 1000
        self.base({L: listing})
        r = run("arcmend", ["-A2", "ZIP"], self.dir)
        self.assertRun(r, 0, success("arcmend", dots=41000, names=40000))

    def test_listing_larger_than_the_buffer(self):
        # Names that straddle every block boundary the program might use.
        listing = b"".join(b"%07d.ARJ\r\n" % i for i in range(100000)) + b"LAST."
        self.base({L: listing})
        r = run("arcmend", ["-A2", "ZIP"], self.dir)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(read(self.path(L)), listing.replace(b".ARJ", b".ZIP"))


class FailureBase(Scratch):
    LISTING = b"KEEP.ARJ\r\n"

    def assertUntouched(self, temporary=None):
        expected = {"FILE002.BBS": self.LISTING}
        if temporary is not None:
            expected["$$FILES.B!S"] = temporary
        self.assertEqual(self.files("AREA1"), expected)


class Failures(FailureBase):
    def test_temporary_listing_cannot_be_created(self):
        victim = self.path("victim")
        # What is in the way, and the reason standard error gives.
        cases = {
            "a directory": (lambda p: os.makedirs(p), rb"Is a directory"),
            "read-only": (lambda p: (write(p, b"read-only"), os.chmod(p, 0o444)), READ_ONLY),
        }
        if PLATFORM == "posix":  # Wine follows a host's links as if they were the file
            cases["a symbolic link"] = (lambda p: os.symlink(victim, p), rb"[^\r\n]+")
            cases["a dangling symbolic link"] = (lambda p: os.symlink(self.path("nowhere"), p), rb"[^\r\n]+")
        for build in BUILDS:
            for what, (make, reason) in cases.items():
                with self.subTest(build=build, what=what):
                    self.fresh()
                    self.base({L: self.LISTING})
                    write(victim, b"not to be touched")
                    make(self.path(T))
                    r = run(build, ["-A2", "ZIP", "-NOBAK"], self.dir)
                    self.assertRun(r, 2, banner(build) + b"Error creating " + DT + b"\r\n",
                                   diagnostics(build, cannot(b"create", rb"\$\$FILES\.B!S", reason)))
                    self.assertEqual(read(self.path(L)), self.LISTING)
                    self.assertEqual(read(victim), b"not to be touched")
                    self.assertFalse(os.path.exists(self.path("nowhere")))

    def test_read_only_backup(self):
        self.base({L: self.LISTING, B: b"old backup"})
        os.chmod(self.path(B), 0o444)
        r = run("arcmend", ["-A2", "ZIP"], self.dir)
        self.assertRun(r, 3, banner("arcmend") + b"Converting " + DL + b" to ZIP\r\n" + b"Error deleting " + DB
                       + b"Error renaming " + DL + b" to " + DB + b"\r\n",
                       diagnostics("arcmend", cannot(b"remove", rb"FILE002\.BAK", READ_ONLY),
                                   cannot(b"rename to", rb"FILE002\.BAK")))
        self.assertEqual(self.files("AREA1"), {"FILE002.BBS": self.LISTING, "FILE002.BAK": b"old backup",
                                               "$$FILES.B!S": b"KEEP.ZIP\r\n"})

    def test_read_only_listing_is_converted_but_its_backup_stays(self):
        # A read-only file can be renamed, not deleted.
        self.base({L: self.LISTING})
        os.chmod(self.path(L), 0o444)
        r = run("arcmend", ["-A2", "ZIP", "-NOBAK"], self.dir)
        self.assertRun(r, 0, banner("arcmend") + b"Converting " + DL + b" to ZIP\r\nCreating " + DB
                       + b"\r\nCreating converted " + DL + b"\r\nError removing original " + DL + b" file\r\n"
                       + summary(1, 1),
                       diagnostics("arcmend", cannot(b"remove", rb"(FILE002\.BAK|\$\$FILES\.B!S)",
                                                     READ_ONLY),
                                   rb"the old listing is left as [^ ]*AREA1.FILE002\.BAK"))
        self.assertEqual(self.files("AREA1"), {"FILE002.BBS": b"KEEP.ZIP\r\n", "FILE002.BAK": self.LISTING})

    def test_real_read_error(self):
        # Reading the start of a process's own memory fails with EIO.
        self.base({})
        os.makedirs(self.path("AREA1"))
        os.symlink("/proc/self/mem", self.path(L))
        for build in BUILDS:
            with self.subTest(build=build):
                r = run(build, ["-A2", "ZIP"], self.dir)
                self.assertRun(r, 1, banner(build) + b"Converting " + DL + b" to ZIP\r\nError reading " + DL
                               + b" file\r\n", diagnostics(build, cannot(b"read", rb"AREA1.FILE002\.BBS")))
                self.assertTrue(os.path.islink(self.path(L)))
                self.assertEqual(sorted(os.listdir(self.path("AREA1"))), ["FILE002.BBS"])

    def test_backup_differing_only_in_case_is_not_replaced(self):
        self.base({L: self.LISTING, "AREA1/file002.bak": b"old"})
        os.chmod(self.path("AREA1/file002.bak"), 0o444)
        r = run("arcmend", ["-A2", "ZIP"], self.dir)
        self.assertEqual(r.status, 3, r)
        self.assertEqual(read(self.path("AREA1/file002.bak")), b"old")
        self.assertEqual(read(self.path(L)), self.LISTING)


class ConsoleBase(Scratch):
    """A console that cannot be written changes nothing else."""

    def check(self, **popen):
        self.base({L: b"A.ARJ"})
        proc = subprocess.run(command("arcmend") + ["-A2", "ZIP"], cwd=self.dir, env=environment(), timeout=60,
                              **popen)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(self.files("AREA1"), {"FILE002.BBS": b"A.ZIP", "FILE002.BAK": b"A.ARJ"})


class Console(ConsoleBase):
    def test_pipe_without_reader(self):
        r, w = os.pipe()
        os.close(r)
        try:
            self.check(stdout=w, stdin=subprocess.DEVNULL)
        finally:
            os.close(w)


@posix_only("a POSIX host's file-size limit")
class PosixFailures(FailureBase):
    def test_full_disk(self):
        # A file-size limit makes the temporary listing's writes fail part way.
        listing = b"FILE.ARJ 1234 description of the file\r\n" * 20000
        self.base({L: listing})

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (300000, 300000))

        for nobak in ([], ["-NOBAK"]):
            with self.subTest(nobak=nobak):
                r = run("arcmend", ["-A2", "ZIP"] + nobak, self.dir, preexec_fn=limit)
                self.assertRun(r, 2, banner("arcmend") + b"Converting " + DL + b" to ZIP\r\nError creating " + DT
                               + b"\r\n", diagnostics("arcmend", cannot(b"write", rb"AREA1.\$\$FILES\.B!S",
                                                                       b"File too large")))
                self.assertEqual(self.files("AREA1"), {"FILE002.BBS": listing})  # no partial temporary

    @unittest.skipIf(RUNNER, "the limit binds the emulator or wrapper that starts the program too")
    def test_few_file_descriptors(self):
        # A soft limit of 4 is raised to what the run needs; a hard one of 8
        # cannot be, and the run stops before it opens anything.
        for soft, hard, status in ((4, resource.getrlimit(resource.RLIMIT_NOFILE)[1], 0), (4, 8, 2)):
            with self.subTest(soft=soft, hard=hard):
                self.fresh()
                self.base({L: self.LISTING})
                limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
                r = run("arcmend", ["-A2", "ZIP"], self.dir, preexec_fn=limit)
                if status == 0:
                    self.assertEqual(r.status, 0, r)
                    continue
                self.assertRun(r, 2, b"", b"arcmend: a run needs 32 file descriptors, and their hard limit is 8"
                                          b" (ulimit -Hn)\n")
                self.assertEqual(self.files("AREA1"), {"FILE002.BBS": self.LISTING})

    def test_no_room_for_the_new_listing_writes_nothing(self):
        # A listing of 1 TiB, all holes: its copy cannot fit, so none is
        # begun, and the space the file system keeps for root stays free.
        self.base({})
        os.makedirs(self.path("AREA1"))
        with open(self.path(L), "wb") as f:
            f.truncate(1 << 40)
        r = run("arcmend", ["-A2", "ZIP"], self.dir)
        self.assertRun(r, 2, banner("arcmend") + b"Error creating " + DT + b"\r\n",
                       diagnostics("arcmend", cannot(b"create", rb"AREA1.\$\$FILES\.B!S",
                                                     rb"the new listing needs 1099511627776 bytes, and \d+ are "
                                                     rb"free to users")))
        self.assertEqual(os.listdir(self.path("AREA1")), ["FILE002.BBS"])


@needs_shim
class InjectedFailures(FailureBase):
    def test_the_room_is_what_users_may_fill(self):
        # The file system as fstatvfs reports it: the room free to users is
        # what counts, not the blocks kept for root as well; and one that
        # reports no blocks at all (smbnetfs) has told nothing.
        listing = b"A.ARJ padding\r\n" * 8000  # 120,000 bytes
        frsize = os.statvfs(self.dir).f_frsize
        for what, blocks, bfree, bavail, status in (
                ("less free to users than the listing, more free to root", 10**6, 1000, 10, 2),
                ("no blocks reported", 0, 0, 0, 0)):
            with self.subTest(what):
                self.fresh()
                self.base({L: listing})
                r = run("arcmend", ["-A2", "ZIP"], self.dir,
                        env=shim_env(FAULT_STATVFS="%d:%d:%d" % (blocks, bfree * 120000 // frsize + 1, bavail)))
                self.assertEqual(r.status, status, r)
                if status:
                    self.assertIn(b"the new listing needs 120000 bytes, and %d are free to users" % (bavail * frsize),
                                  r.err)
                    self.assertEqual(self.files("AREA1"), {"FILE002.BBS": listing})

    def temporarys(self, op):
        """Which op of a normal run is the temporary listing's first: the
        first after the area's lock is taken (its record written and
        closed), and for a close, the first after the temporary's sync."""
        self.base({L: self.LISTING})
        log = self.path("ops.log")
        r = run("arcmend", ["-A2", "ZIP"], self.dir, env=shim_env(FAULT_LOG=log, FAULT_MAIN_THREAD=1))
        self.assertEqual(r.status, 0, r)
        ops = read(log).decode().split()
        os.remove(log)
        after = ops.index("close", ops.index("mkdir"))
        if op == "close":
            after = ops.index("fsync", after)
        return ops[:ops.index(op, after + 1) + 1].count(op)

    def test_failed_write_flush_and_close_of_the_temporary(self):
        for op, at in [(op, self.temporarys(op)) for op in ("write", "fsync", "close")]:
            with self.subTest(op=op):
                self.fresh()
                self.base({L: self.LISTING, B: b"old backup"})
                r = run("arcmend", ["-A2", "ZIP", "-NOBAK"], self.dir,
                        env=shim_env(FAULT_OP=op, FAULT_AT=at, FAULT_MAIN_THREAD=1))
                step = {"fsync": b"sync"}.get(op, op.encode())
                self.assertRun(r, 2, banner("arcmend") + b"Converting " + DL + b" to ZIP\r\nError creating " + DT
                               + b"\r\n", diagnostics("arcmend", cannot(step, rb"AREA1.\$\$FILES\.B!S")))
                self.assertEqual(self.files("AREA1"), {"FILE002.BBS": self.LISTING, "FILE002.BAK": b"old backup"})

    @linux_calls("the rename steps of Linux: renameat2's exchange and no-replace rename")
    def test_failed_second_rename_restores_the_listing(self):
        # In either order the run ends with the old listing in place and the
        # new one in the temporary: after two renames, the second failed
        # (the exchange refused, as on FAT); after the exchange, the old
        # listing's rename to the backup failed, and the exchange is undone.
        orders = (("two renames", ["-A2", "ZIP", "-NOBAK"], dict(NO_EXCHANGE, FAULT_OP2="rename", FAULT_AT2=3), 4,
                   b"Creating " + DB + b"\r\n\r\nError renaming temporary " + DT + b" to " + DL + b"\r\n"),
                  ("exchange", ["-A2", "ZIP"], dict(FAULT_OP="rename", FAULT_AT=2), 3,
                   b"Error renaming " + DL + b" to " + DB + b"\r\n"))
        for build in BUILDS:
            for what, args, faults, status, said in orders:
                with self.subTest(build=build, order=what):
                    self.fresh()
                    self.base({L: self.LISTING})
                    r = run(build, args, self.dir, env=shim_env(**faults))
                    self.assertRun(r, status, banner(build) + b"Converting " + DL + b" to ZIP\r\n" + said,
                                   diagnostics(build, cannot(b"rename", rb"AREA1.\$\$FILES\.B!S")))
                    self.assertUntouched(temporary=b"KEEP.ZIP\r\n")

    def test_a_failed_sync_of_the_temporarys_name_changes_nothing(self):
        # Where the names are renamed one at a time, the temporary's name
        # goes to the disk before the first of them; when it cannot, the run
        # ends as a failed write does.
        self.base({L: self.LISTING, B: b"old backup"})
        r = run("arcmend", ["-A2", "ZIP", "-NOBAK"], self.dir,
                env=shim_env(**dict(NO_EXCHANGE, FAULT_OP2="dirsync", FAULT_AT2=1)))
        self.assertRun(r, 2, banner("arcmend") + b"Converting " + DL + b" to ZIP\r\nError creating " + DT + b"\r\n",
                       diagnostics("arcmend", cannot(b"sync", rb"AREA1.\$\$FILES\.B!S")))
        self.assertEqual(self.files("AREA1"), {"FILE002.BBS": self.LISTING, "FILE002.BAK": b"old backup"})

    @linux_calls("the rename steps of Linux: renameat2's exchange and no-replace rename")
    def test_a_failed_undo_of_the_exchange_leaves_the_new_listing_in_place(self):
        # After the exchange neither the old listing's rename to the backup
        # nor the exchange back succeeds: the new listing stays in place,
        # standard error says where the old one is, and the next run makes
        # it the backup.
        self.base({L: self.LISTING})
        r = run("arcmend", ["-A2", "ZIP"], self.dir, env=shim_env(FAULT_OP="rename", FAULT_AT="2,3"))
        self.assertRun(r, 3, banner("arcmend") + b"Converting " + DL + b" to ZIP\r\nError renaming " + DL + b" to "
                       + DB + b"\r\n",
                       diagnostics("arcmend", cannot(b"rename", rb"AREA1.\$\$FILES\.B!S"),
                                   cannot(b"rename", rb"AREA1.\$\$FILES\.B!S"),
                                   rb"the new listing is in place, and the old one is [^ ]*AREA1.\$\$FILES\.B!S; "
                                   rb"the next run makes it the backup"))
        self.assertEqual(self.files("AREA1"), {"FILE002.BBS": b"KEEP.ZIP\r\n", "$$FILES.B!S": self.LISTING})
        again = run("arcmend", ["-A2", "ZIP"], self.dir)
        self.assertEqual(again.status, 0, again)
        self.assertIn(b"Completing the interrupted conversion of " + DL + b"\r\nConverting ", again.out)
        self.assertNotIn("$$FILES.B!S", os.listdir(self.path("AREA1")))

    @linux_calls("the rename steps of Linux: renameat2's exchange and no-replace rename")
    def test_failed_restore_says_where_both_listings_are(self):
        # Where the file system cannot exchange, the new listing cannot be
        # put in place, nor the old one back: the console is as before,
        # standard error names both files.
        self.base({L: self.LISTING})
        r = run("arcmend", ["-A2", "ZIP"], self.dir,
                env=shim_env(**dict(NO_EXCHANGE, FAULT_OP2="rename", FAULT_AT2="3,4")))
        self.assertRun(r, 4, banner("arcmend") + b"Converting " + DL + b" to ZIP\r\nCreating " + DB
                       + b"\r\n\r\nError renaming temporary " + DT + b" to " + DL + b"\r\n",
                       diagnostics("arcmend", cannot(b"rename", rb"AREA1.\$\$FILES\.B!S"),
                                   cannot(b"rename", rb"AREA1.FILE002\.BAK"),
                                   b"the area has no listing: the old one is [^ ]*AREA1.FILE002\\.BAK and the new one "
                                   b"[^ ]*AREA1.\\$\\$FILES\\.B!S; rename either to FILE002\\.BBS"))
        self.assertEqual(self.files("AREA1"), {"FILE002.BAK": self.LISTING, "$$FILES.B!S": b"KEEP.ZIP\r\n"})

    @linux_calls("the rename steps of Linux: renameat2's exchange and no-replace rename")
    def test_rename_without_no_replace_support(self):
        # File systems without RENAME_NOREPLACE (nor the exchange): link and
        # unlink instead.
        self.base({L: self.LISTING})
        r = run("arcmend", ["-A2", "ZIP"], self.dir, env=shim_env(FAULT_OP="rename", FAULT_AT="1,2,3", FAULT_ERRNO=22))
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.files("AREA1"), {"FILE002.BBS": b"KEEP.ZIP\r\n", "FILE002.BAK": self.LISTING})

    def test_a_hard_link_put_at_the_temporarys_name_is_never_written_through(self):
        # Between the removal of a stale temporary and the making of the new
        # one, another user links a file of theirs in at its name: the new
        # file is made only where no file is (O_EXCL), so the run fails and
        # the victim keeps its bytes.
        # The temporary's making is the first open after the stale one's
        # removal, the first removal after the lock is made.
        self.base({L: self.LISTING, T: b"stale"})
        log = self.path("ops.log")
        r = run("arcmend", ["-A2", "ZIP"], self.dir, env=shim_env(FAULT_LOG=log, FAULT_MAIN_THREAD=1))
        self.assertEqual(r.status, 0, r)
        ops = read(log).decode().split()
        removed = ops.index("unlink", ops.index("mkdir"))
        opens = ops[:ops.index("open", removed)].count("open")
        self.fresh()
        self.base({L: self.LISTING, T: b"stale"})
        victim = self.path("victim")
        write(victim, b"not to be touched")
        log = self.path("ops.log")
        proc = subprocess.Popen(command("arcmend") + ["-A2", "ZIP"], cwd=self.dir,
                                env=environment(shim_env(FAULT_PAUSE="open", FAULT_PAUSE_AT=opens + 1,
                                                         FAULT_PAUSE_MS=1000, FAULT_LOG=log,
                                                         FAULT_MAIN_THREAD=1)),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        wait_for_op(log, "open", proc, opens + 1)
        os.link(victim, self.path(T))
        out, err = proc.communicate(timeout=30)
        self.assertEqual((proc.returncode, out.endswith(b"Error creating " + DT + b"\r\n")), (2, True), out)
        self.assertEqual(read(victim), b"not to be touched")
        self.assertEqual(read(self.path(L)), self.LISTING)

    def test_a_listing_changed_during_the_run_is_left_as_it_is(self):
        # Paused at the new listing's sync, the old one is changed as an
        # upload or another tool would: the run swaps nothing in, and the
        # change is kept for the next run.
        def append(path):
            with open(path, "ab") as f:
                f.write(b"NEW.ARJ uploaded\r\n")

        def rewrite(path):
            with open(path, "r+b") as f:
                f.write(b"REWRITTEN")

        def replace(path):
            write(path + ".new", b"OTHER.LZH\r\n")
            os.rename(path + ".new", path)

        def rewrite_keeping_times(path):
            st = os.stat(path)
            rewrite(path)
            os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))

        def bookkeeping(path):
            # What a share's server may do on its own: the times move, and
            # nothing is written.  Not a change: the run swaps as usual.
            st = os.stat(path)
            os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 1000))

        at = self.temporarys("fsync")
        for what, change in (("appended", append), ("rewritten in place", rewrite), ("replaced", replace),
                             ("rewritten in place, its times kept", rewrite_keeping_times),
                             ("only its times moved", bookkeeping)):
            with self.subTest(what):
                self.fresh()
                self.base({L: self.LISTING, B: b"old backup"})
                log = self.path("ops.log")
                env = environment(shim_env(FAULT_PAUSE="fsync", FAULT_PAUSE_AT=at, FAULT_PAUSE_MS=800,
                                           FAULT_LOG=log, FAULT_MAIN_THREAD=1))
                proc = subprocess.Popen(command("arcmend") + ["-A2", "ZIP"], cwd=self.dir, env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                wait_for_op(log, "fsync", proc, at)
                change(self.path(L))
                changed = read(self.path(L))
                out, err = proc.communicate(timeout=30)
                if change is bookkeeping:
                    self.assertEqual((proc.returncode, err), (0, b""), out)
                    self.assertEqual(self.files("AREA1"), {"FILE002.BBS": self.LISTING.replace(b".ARJ", b".ZIP"),
                                                           "FILE002.BAK": self.LISTING})
                    continue
                self.assertRun(Result(out, proc.returncode, err), 2,
                               banner("arcmend") + b"Converting " + DL + b" to ZIP\r\nError creating " + DT + b"\r\n",
                               diagnostics("arcmend", rb"[^ ]*AREA1.FILE002\.BBS: the listing changed during the "
                                                      rb"conversion; it is left as it is"))
                self.assertEqual(self.files("AREA1"), {"FILE002.BBS": changed, "FILE002.BAK": b"old backup"})

    def test_rename_without_no_replace_nor_hard_links(self):
        # FAT through FUSE refuses both (EINVAL, EPERM): under the area's
        # lock, a plain rename to a name checked to be absent, whether or
        # not the host's own lock could be taken (a share may keep none).
        for nobak, flock in [(n, f) for n in ([], ["-NOBAK"]) for f in (True, False)]:
            with self.subTest(nobak=nobak, flock=flock):
                self.fresh()
                self.base({L: self.LISTING, B: b"old backup"})
                nolock = {} if flock else dict(FAULT_OP3="flock", FAULT_AT3="1", FAULT_ERRNO3=errno.ENOLCK)
                r = run("arcmend", ["-A2", "ZIP"] + nobak, self.dir,
                        env=shim_env(FAULT_OP="rename", FAULT_AT="1,2,3", FAULT_ERRNO=22, FAULT_OP2="link",
                                     FAULT_AT2="1,2", FAULT_ERRNO2=1, **nolock))
                self.assertEqual(r.status, 0, r)
                left = {"FILE002.BBS": b"KEEP.ZIP\r\n"}
                if not nobak:
                    left["FILE002.BAK"] = self.LISTING
                self.assertEqual(self.files("AREA1"), left)

    def test_signal_before_the_swap_removes_the_temporary(self):
        # Paused at the new listing's sync, whole but not yet in place: each
        # signal that would end the process removes it and ends the run with
        # status 2; one that whoever started the run ignored (nohup) stays
        # ignored, and the run converts.
        ignored = lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN)
        # An emulator (qemu-user) keeps real-time signals of its own, and
        # hands the program others under other numbers.
        realtime = () if RUNNER else (signal.SIGRTMIN, signal.SIGRTMAX)
        cases = [(signal.Signals(s).name, s, None, 2, {"FILE002.BBS": b"A.ARJ", "FILE002.BAK": b"old"})
                 for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1,
                           signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGXCPU)
                 + realtime]
        cases.append(("SIGHUP ignored by the starter", signal.SIGHUP, ignored, 0,
                      {"FILE002.BBS": b"A.ZIP", "FILE002.BAK": b"A.ARJ"}))
        at = self.temporarys("fsync")
        for what, sig, preexec, status, left in cases:
            with self.subTest(what):
                self.fresh()
                self.base({L: b"A.ARJ", B: b"old"})
                log = self.path("ops.log")
                env = environment(shim_env(FAULT_PAUSE="fsync", FAULT_PAUSE_AT=at, FAULT_PAUSE_MS=1000,
                                           FAULT_LOG=log, FAULT_MAIN_THREAD=1))
                proc = subprocess.Popen(command("arcmend") + ["-A2", "ZIP"], cwd=self.dir, env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=preexec)
                wait_for_op(log, "fsync", proc, at)
                proc.send_signal(sig)  # inside the pause before the sync
                proc.communicate(timeout=30)
                self.assertEqual(proc.returncode, status)
                self.assertEqual(self.files("AREA1"), left)

    def test_signal_during_the_swap_waits_for_its_end(self):
        # The signal waits for the swap's end, and the run then ends with its
        # own status: the conversion is done.  (An emulator keeps real-time
        # signals of its own.)
        realtime = () if RUNNER else (signal.SIGRTMIN + 3, signal.SIGRTMAX)
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGUSR1, signal.SIGALRM) + realtime:
            with self.subTest(signal=sig):
                self.fresh()
                self.base({L: b"A.ARJ"})
                log = self.path("ops.log")
                env = environment(shim_env(FAULT_PAUSE=RENAME, FAULT_PAUSE_AT=1, FAULT_PAUSE_MS=1000,
                                           FAULT_LOG=log))
                proc = subprocess.Popen(command("arcmend") + ["-A2", "ZIP", "-NOBAK"], cwd=self.dir, env=env,
                                        stdout=subprocess.PIPE)
                wait_for_op(log, RENAME, proc)
                proc.send_signal(sig)  # inside the pause before the first rename
                out, _ = proc.communicate(timeout=30)
                self.assertEqual(proc.returncode, 0)
                self.assertIn(b"Removing " + DB, out)
                self.assertEqual(self.files("AREA1"), {"FILE002.BBS": b"A.ZIP"})


@posix_only("closing a POSIX program's standard descriptors")
class PosixConsole(ConsoleBase):
    def test_standard_descriptors_closed(self):
        self.check(preexec_fn=lambda: (os.close(0), os.close(1), os.close(2)), close_fds=True)


if __name__ == "__main__":
    unittest.main()
