# SPDX-License-Identifier: BSD-2-Clause
"""Finding the configuration and the area's listing, on the built programs."""
import collections
import os
import re
import shutil
import subprocess
import unittest

from arctest import (BUILDS, L, PLATFORM, RUNNER, Result, Scratch, banner, cannot, command, config_bytes,
                     diagnostics, environment, posix_only, read, run, usage, write)

NOT_FOUND = b"Please make sure the SET TRV environment argument is set\r\n"


def converting(path):
    return b"Converting " + path + b" to ZIP\r\n"


class Configuration(Scratch):
    def test_which_configuration_is_read(self):
        # Each candidate names a different file base, so the listing converted
        # tells which configuration was read.
        cases = [
            ("node file preferred", {"trv/CONFIG.2": b"N2\\", "trv/CONFIG.TRV": b"DEF\\", "CONFIG.TRV": b"CWD\\"},
             ["-A7", "-N2", "ZIP"], b"N2\\"),
            ("default when the node has none", {"trv/CONFIG.TRV": b"DEF\\", "CONFIG.TRV": b"CWD\\"},
             ["-A7", "-N2", "ZIP"], b"DEF\\"),

            ("current directory last", {"CONFIG.TRV": b"CWD\\"}, ["-A7", "-N2", "ZIP"], b"CWD\\"),
            ("node text too long for an extension", {"trv/CONFIG.1234": b"LONG\\", "trv/CONFIG.TRV": b"DEF\\"},
             ["-A7", "-N1234", "ZIP"], b"DEF\\"),
        ]
        if PLATFORM == "posix":  # Windows, as DOS, cannot name a file CONFIG. with its dot
            cases.append(("no node: CONFIG. then CONFIG.TRV", {"trv/CONFIG.": b"DOT\\", "trv/CONFIG.TRV": b"DEF\\"},
                          ["-A7", "ZIP"], b"DOT\\"))
        for what, configs, args, base in cases:
            with self.subTest(what):
                self.fresh()
                for name, text in configs.items():
                    write(self.path(name), config_bytes(text))
                write(self.path(base.decode()[:-1], "AREA1", "FILE007.BBS"), b"X.ARJ")
                r = run("arcmend", args, self.dir, trv="trv")
                self.assertEqual(r.status, 0, r)
                self.assertIn(converting(base + b"AREA1\\FILE007.BBS"), r.out)

    def test_the_first_number_of_a_kind_sets_it(self):
        # arcmend 7 -N2 ZIP: "7" is the first argument with a number after
        # its dashes, so it names the node as well as the area, and -N2 is
        # ignored: CONFIG.7 is read, not CONFIG.2.
        for node, base in (("7", b"N7\\"), ("2", b"N2\\")):
            write(self.path("trv", "CONFIG." + node), config_bytes(base))
            write(self.path(base.decode()[:-1], "AREA1", "FILE007.BBS"), b"X.ARJ")
        r = run("arcmend", ["7", "-N2", "ZIP"], self.dir, trv="trv")
        self.assertEqual(r.status, 0, r)
        self.assertIn(converting(b"N7\\AREA1\\FILE007.BBS"), r.out)
        self.assertEqual(read(self.path("N2", "AREA1", "FILE007.BBS")), b"X.ARJ")

    def test_no_configuration(self):
        # Standard error tells the default configuration's failure, and that
        # TRV is not set where it is not.
        unset = b"TRV is not set: it names the Tarvel directory"
        default = cannot(b"open", rb"CONFIG\.TRV")
        cases = [
            ("TRV unset", None, ["-A7", "ZIP"], b"\\CONFIG.", [unset, default]),
            ("TRV set, node given", "trv", ["-A7", "-N2", "ZIP"], b"trv\\CONFIG.2", [default]),
            ("drive without a mapping", "Q:\\BBS", ["-A7", "ZIP"], b"Q:\\BBS\\CONFIG.", [default]),
        ]
        for build in BUILDS:
            for what, trv, args, conf, err in cases:
                with self.subTest(build=build, what=what):
                    r = run(build, args + ["BAD"], self.dir, trv=trv)  # the archive name is checked later
                    self.assertRun(r, 3, banner(build) + b"Error opening Tarvel configuration file "
                                   + conf + b"\r\n" + NOT_FOUND, diagnostics(build, *err))

    def test_file_base_directory_from_the_length_byte(self):
        cases = [
            ("short file: empty base", bytes(100), b""),
            ("length byte only", bytes(513) + b"\x05", b""),
            ("length past the end: what can be read", bytes(513) + b"\x20" + b"ab\\", b"ab\\"),
            ("zero byte ends the text", bytes(513) + b"\x08" + b"ab\\\0zz\\\0", b"ab\\"),
            ("length zero", bytes(513) + b"\x00" + b"ab\\", b""),
            ("rest of the file ignored", config_bytes(b"ab\\") + b"more bytes", b"ab\\"),
        ]
        for what, config, base in cases:
            with self.subTest(what):
                self.fresh()
                write(self.path("CONFIG.TRV"), config)
                write(self.path(base.decode().replace("\\", "/"), "AREA1", "FILE007.BBS"), b"X.ARJ")
                r = run("arcmend", ["-A7", "ZIP"], self.dir)
                self.assertEqual(r.status, 0, r)
                self.assertIn(converting(base + b"AREA1\\FILE007.BBS"), r.out)

    def test_trv_as_an_absolute_host_path(self):
        write(self.path("bbs", "CONFIG.TRV"), config_bytes(self.path("bbs", "FILES").encode() + b"/"))
        write(self.path("bbs", "FILES", "AREA1", "FILE007.BBS"), b"X.ARJ")
        elsewhere = self.path("elsewhere")
        os.makedirs(elsewhere)
        r = run("arcmend", ["-A7", "ZIP"], elsewhere, trv=self.path("bbs"))
        self.assertEqual(r.status, 0, r)
        self.assertEqual(read(self.path("bbs", "FILES", "AREA1", "FILE007.BBS")), b"X.ZIP")

    def test_overlong_trv_is_never_cut_into_another_name(self):
        # A TRV this long cannot be held; its paths name nothing, so the
        # current directory's configuration is the one found.
        write(self.path("CONFIG.TRV"), config_bytes(b"cwd\\"))
        write(self.path("cwd", "AREA1", "FILE007.BBS"), b"X.ARJ")
        r = run("arcmend", ["-A7", "ZIP"], self.dir, trv="t" * 2000)
        self.assertEqual(r.status, 0, r)
        self.assertIn(converting(b"cwd\\AREA1\\FILE007.BBS"), r.out)


class Listing(Scratch):
    def test_listing_path_by_area(self):
        cases = [
            (["-A1"], b"AREA1\\FILE001.BBS"), (["-A45"], b"AREA1\\FILE045.BBS"),
            (["-A100"], b"AREA1\\FILE100.BBS"), (["-A101"], b"AREA2\\FILE101.BBS"),
            (["-A200"], b"AREA2\\FILE200.BBS"), (["-A201"], b"AREA3\\FILE201.BBS"),
            (["-A300"], b"AREA3\\FILE300.BBS"), (["-A301"], b"AREA4\\FILE301.BBS"),
            (["-A400"], b"AREA4\\FILE400.BBS"), (["-A7X"], b"AREA1\\FILE007X.BBS"),
            (["-a07"], b"AREA1\\FILE0007.BBS"), (["5"], b"AREA1\\FILE005.BBS"),
        ]
        for args, listing in cases:
            with self.subTest(args=args):
                self.fresh()
                self.base({"files/" + listing.decode().replace("\\", "/"): b"A.ARJ"}, b"files\\")
                r = run("arcmend", args + ["ZIP"], self.dir)
                self.assertEqual(r.status, 0, r)
                self.assertIn(converting(b"files\\" + listing), r.out)

    def test_listing_cannot_be_accessed(self):
        cases = [
            ("missing listing", ["-A7"], 7, {}),
            ("missing area directory", ["-A150"], 150, {}),
            ("listing is a directory", ["-A7"], 7, {"AREA1/FILE007.BBS/inside": b""}),
            ("area above 400", ["-A401"], 401, {"AREA5/FILE401.BBS": b"", "FILE401.BBS": b""}),
            ("area far above 400", ["-A999"], 999, {}),
            ("area too large for a number", ["-A99999"], 32767, {}),
            ("area text too long", ["-A0007"], 7, {"AREA1/FILE00007.BBS": b"", "AREA1/FILE0000.BBS": b""}),
            ("area text no 8.3 name", ["-A7XY"], 7, {"AREA1/FILE007XY.BBS": b"", "AREA1/FILE007X.BBS": b""}),
            ("area text with a separator", ["-A7\\..\\X"], 7, {}),
        ]
        for build in BUILDS:
            for what, args, area, files in cases:
                with self.subTest(build=build, what=what):
                    self.fresh()
                    self.base(files)
                    before = self.files()
                    r = run(build, args + ["ZIP"], self.dir)
                    self.assertRun(r, 1, banner(build) + b"ERROR accessing area number %d \r\n" % area + usage(build),
                                   diagnostics(build, cannot(b"open", b"")))
                    self.assertEqual(self.files(), before)

    def test_order_of_failures(self):
        # Configuration before listing before archive name.
        r = run("arcmend", ["-A7", "BAD"], self.dir)
        self.assertEqual(r.status, 3)
        self.base({})
        r = run("arcmend", ["-A7", "BAD"], self.dir)
        self.assertRun(r, 1, banner("arcmend") + b"ERROR accessing area number 7 \r\n" + usage("arcmend"),
                       diagnostics("arcmend", cannot(b"open", rb"FILE007\.BBS")))


@posix_only("host paths in diagnostics, from DOSDRIVE_ variables")
class HostDiagnostics(Scratch):
    def test_each_fault_names_the_host_path_and_why(self):
        # A file base on drive C:, and what a newcomer gets wrong: standard
        # error names the host path that was tried and what about it failed,
        # in the host's separators; the console stays the DOS one.
        def lay(config=None):
            write(self.path("c", "TARVEL", "CONFIG.TRV"), config or config_bytes(b"C:\\TARVEL\\FILES\\"))
            write(self.path("c", "TARVEL", "FILES", "AREA1", "FILE002.BBS"), b"A.ARJ")

        def stale_lock():
            lay()
            os.mkdir(self.path("c", "TARVEL", "FILES", "AREA1", "$$FILES.LCK"))
            write(self.path("c", "TARVEL", "FILES", "AREA1", "$$FILES.HLD"),
                  b"ARCMEND posix pid 4242 run 00 node 0 config C:\\TARVEL\\CONFIG.TRV\r\nbeat 7\r\n")

        def read_only_backup():
            lay()
            write(self.path("c", "TARVEL", "FILES", "AREA1", "FILE002.BAK"), b"older")
            os.chmod(self.path("c", "TARVEL", "FILES", "AREA1", "FILE002.BAK"), 0o444)

        def table():
            return cases(self.path("c"), self.path("c", "TARVEL"), self.path("c", "TARVEL", "FILES"))

        def cases(c, tarvel, files):
            return [
                ("the drive's directory missing", lay, "C:\\TARVEL", {"DOSDRIVE_C": c + "/none"}, ["-A2", "ZIP"], 3,
                 ["cannot open %s/none/TARVEL/CONFIG.TRV: %s/none, which DOSDRIVE_C names, does not exist" % (c, c)]),
                ("TRV mistyped", lay, "C:\\TARVL", {}, ["-A2", "ZIP"], 3,
                 ["cannot open %s/TARVL/CONFIG.TRV: the directory %s/TARVL does not exist" % (c, c)]),
                ("the area's directory missing", lambda: (lay(), shutil.rmtree(files + "/AREA1")), "C:\\TARVEL", {},
                 ["-A2", "ZIP"], 1,
                 ["cannot open %s/AREA1/FILE002.BBS: the directory %s/AREA1 does not exist" % (files, files)]),
                ("the file base missing", lambda: (lay(), shutil.rmtree(files)), "C:\\TARVEL", {}, ["-A2", "ZIP"], 1,
                 ["cannot open %s/AREA1/FILE002.BBS: the directory %s does not exist" % (files, files),
                  "the file base directory %s, which %s/CONFIG.TRV names, does not exist" % (files, tarvel)]),
                ("the configuration cut short", lambda: lay(config_bytes(b"C:\\TARVEL\\FILES\\")[:100]), "C:\\TARVEL",
                 {}, ["-A2", "ZIP"], 1,
                 ["cannot open %s/AREA1/FILE002.BBS: the directory %s/AREA1 does not exist" % (self.dir, self.dir),
                  "%s/CONFIG.TRV ends before the file base directory it should name: the area was looked for in the "
                  "current directory" % tarvel]),
                ("an area above 400", lay, "C:\\TARVEL", {}, ["-A401", "ZIP"], 1,
                 ["cannot open %s/FILE401.BBS: areas are numbered 1 to 400" % files]),
                ("a format mistyped", lay, "C:\\TARVEL", {}, ["-A2", "ZUP"], 1,
                 ["the archive format ZUP is none of ARJ LZH ZIP ARC ZOO SDN PAK SQZ ICE LHA"]),
                ("a stale lock taken over", stale_lock, "C:\\TARVEL", {}, ["-A2", "ZIP"], 0,
                 ["%s/AREA1/$$FILES.LCK: took over the lock that posix pid 4242 run 00 node 0 config "
                  "C:\\TARVEL\\CONFIG.TRV left: its record had not changed for 10 s" % files]),
                ("a read-only old backup", read_only_backup, "C:\\TARVEL", {}, ["-A2", "ZIP"], 3,
                 ["cannot remove %s/AREA1/FILE002.BAK: the file is read-only (chmod u+w makes it writable)" % files,
                  "cannot rename to %s/AREA1/FILE002.BAK: File exists" % files]),
            ]
        for i in range(len(table())):
            self.fresh()  # the table's paths are this case's own
            what, setup, trv, env, args, status, lines = table()[i]
            with self.subTest(what):
                setup()
                r = run("arcmend", args, self.dir, trv=trv, env=dict({"DOSDRIVE_C": self.path("c")}, **env))
                self.assertEqual(r.status, status, r)
                # The stale bound as a loaded machine's clock may have seen it.
                err = re.sub(r"had not changed for 1\d s", "had not changed for 10 s", r.err.decode())
                self.assertEqual(err, "".join("arcmend: %s\n" % line for line in lines))


@posix_only("DOS paths on a POSIX host: DOSDRIVE_ variables, host spellings and the room for long paths")
class PosixPaths(Scratch):
    def test_long_trv_within_its_room_works(self):
        parts = ["d%03d" % i + "x" * 95 for i in range(10)]  # 1009 characters
        trv = "/".join(parts)
        write(self.path(*parts, "CONFIG.TRV"), config_bytes(b"base\\"))
        write(self.path("base", "AREA1", "FILE007.BBS"), b"X.ARJ")
        r = run("arcmend", ["-A7", "ZIP"], self.dir, trv=trv)
        self.assertEqual(r.status, 0, r)

    def test_drive_letters_map_through_dosdrive(self):
        drive = self.path("drive-d")
        write(os.path.join(drive, "BBS", "CONFIG.TRV"), config_bytes(b"D:\\BBS\\FILES\\"))
        write(os.path.join(drive, "BBS", "FILES", "AREA1", "FILE002.BBS"), b"A.ARJ")
        for trv in ("D:\\BBS", "d:\\bbs", "D:/BBS"):
            with self.subTest(trv=trv):
                r = run("arcmend", ["-A2", "ARC"], self.dir, trv=trv, env={"DOSDRIVE_D": drive})
                self.assertEqual(r.status, 0, r)
                self.assertIn(b"Converting D:\\BBS\\FILES\\AREA1\\FILE002.BBS to ARC\r\n", r.out)
        # Without the mapping the drive is absent: nothing else is tried.
        write(self.path("CONFIG.TRV"), config_bytes(b"D:\\BBS\\FILES\\"))
        write(self.path("BBS", "FILES", "AREA1", "FILE002.BBS"), b"A.ARJ")
        r = run("arcmend", ["-A2", "ZIP"], self.dir)
        self.assertRun(r, 1, banner("arcmend") + b"ERROR accessing area number 2 \r\n" + usage("arcmend"),
                       b"arcmend: cannot open D:\\BBS\\FILES\\AREA1\\FILE002.BBS: drive D: has no host directory"
                       b" (set DOSDRIVE_D to one)\narcmend: the file base directory D:\\BBS\\FILES, which "
                       + self.path("CONFIG.TRV").encode() + b" names, is on a drive with no host directory\n")

    def test_special_files_are_refused_at_once(self):
        # A FIFO or a device in the listing's or the configuration's place
        # would hold the run for ever, or feed it without end: each fails as
        # a missing file does, at once, and standard error says what it is.
        fifo = lambda p: os.mkfifo(p)
        link = lambda target: lambda p: os.symlink(target, p)
        listing = banner("arcmend") + b"ERROR accessing area number 2 \r\n" + usage("arcmend")
        config = banner("arcmend") + b"Error opening Tarvel configuration file \\CONFIG.\r\n" + NOT_FOUND
        fifo_kind = b"it is a FIFO, not a regular file"
        device = b"it is a character device, not a regular file"
        cases = [
            ("the listing a FIFO", L, fifo, False, 1, listing, fifo_kind),
            ("the listing a link to a FIFO", L, link("../pipe"), False, 1, listing, fifo_kind),
            ("the listing a link to standard output, a pipe", L, link("/proc/self/fd/1"), True, 1, listing,
             b"No such file or directory"),
            ("the listing a link to /dev/ptmx", L, link("/dev/ptmx"), False, 1, listing, device),
            ("the listing a link to /dev/zero", L, link("/dev/zero"), False, 1, listing, device),
            ("CONFIG.TRV a FIFO", "CONFIG.TRV", fifo, False, 3, config, fifo_kind),
        ]
        for what, name, make, piped, status, out, reason in cases:
            with self.subTest(what):
                self.fresh()
                self.base({"AREA1/FILE001.BBS": b"A.ARJ", L: b"A.ARJ"})
                os.mkfifo(self.path("pipe"))
                os.remove(self.path(name))
                make(self.path(name))
                try:
                    if piped:  # as under cron: the console is a pipe
                        p = subprocess.run(command("arcmend") + ["-A2", "ZIP"], cwd=self.dir, env=environment(),
                                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, timeout=10)
                        r = Result(p.stdout, p.returncode, p.stderr)
                    else:
                        r = run("arcmend", ["-A2", "ZIP"], self.dir, timeout=10)
                except subprocess.TimeoutExpired:
                    self.fail("the run was still going after 10 s: it opened the special file, and waits on it")
                unset = [b"TRV is not set: it names the Tarvel directory"] if status == 3 else []
                self.assertRun(r, status, out, diagnostics("arcmend", *unset, cannot(b"open", b"", reason)))
                self.assertEqual(sorted(os.listdir(self.path("AREA1"))), ["FILE001.BBS", "FILE002.BBS"])

    def test_long_file_base_directory(self):
        # A base of 255 bytes, the most the configuration can hold.
        parts = ["%02d" % i + "y" * 60 for i in range(4)]
        base = ("\\".join(parts) + "\\").encode()
        base += b"z" * (254 - len(base)) + b"\\"
        self.assertEqual(len(base), 255)
        self.base({base.decode().replace("\\", "/") + "AREA4/FILE321.BBS": b"A.ARJ"}, base)
        r = run("arcmend", ["-A321", "ZIP"], self.dir)
        self.assertEqual(r.status, 0, r)
        self.assertIn(converting(base + b"AREA4\\FILE321.BBS"), r.out)

    def test_names_matched_ignoring_case(self):
        self.base({"Files/area1/file002.bbs": b"A.ARJ B.LZH"}, b"FILES\\")
        r = run("arcmend", ["-A2", "ZIP"], self.dir)
        self.assertEqual(r.status, 0, r)
        self.assertIn(converting(b"FILES\\AREA1\\FILE002.BBS"), r.out)
        # The converted listing keeps the spelling it had on disk.
        self.assertEqual(sorted(os.listdir(self.path("Files", "area1"))), ["FILE002.BAK", "file002.bbs"])
        self.assertEqual(read(self.path("Files", "area1", "file002.bbs")), b"A.ZIP B.ZIP")


    @unittest.skipUnless(shutil.which("strace") and not RUNNER, "needs strace, on the host's own build")
    def test_each_directory_is_walked_once_and_listed_at_most_once(self):
        # Names in other cases all the way, an old backup, and a crowd of
        # archives beside the listing: every lookup that misses as written
        # must still be answered by the one listing of its directory.
        drive = self.path("drive")
        write(os.path.join(drive, "Bbs", "config.trv"), config_bytes(b"D:\\BBS\\FILES\\"))
        area = os.path.join(drive, "Bbs", "Files", "area1")
        write(os.path.join(area, "file002.bbs"), b"A.ARJ B.LZH")
        write(os.path.join(area, "file002.bak"), b"older")
        for i in range(300):
            write(os.path.join(area, "UPLOAD%02d.ZIP" % i), b"")
        for args in (["-A2", "ZIP"], ["-A2", "ZIP", "-NOBAK"]):
            with self.subTest(args=args):
                write(os.path.join(area, "file002.bbs"), b"A.ARJ B.LZH")
                if "-NOBAK" not in args:
                    write(os.path.join(area, "file002.bak"), b"older")
                trace = self.path("trace")
                env = environment({"TRV": "D:\\BBS", "DOSDRIVE_D": drive})
                proc = subprocess.run(["strace", "-f", "-qq", "-o", trace, "-e", "trace=openat,getdents64"]
                                      + command("arcmend") + args, cwd=self.dir, env=env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual(proc.returncode, 0, proc)
                self.assertEqual(read(os.path.join(area, "file002.bbs")), b"A.ZIP B.ZIP")
                self.assertEqual(sorted(n for n in os.listdir(area) if n.lower().startswith("file002")),
                                 ["file002.bbs"] if "-NOBAK" in args else ["file002.bak", "file002.bbs"])
                calls = read(trace).decode(errors="replace").splitlines()
                opened = collections.Counter(m.group(1) for m in map(re.compile(r'openat\(\d+, "([^"]+)"').search,
                                                                     calls) if m)
                for part in ("drive", "Bbs", "Files", "area1"):
                    self.assertEqual(opened[part], 1, "%s opened %d times" % (part, opened[part]))
                # A listing ends with a call that finds no more entries.
                listings = collections.Counter(m.group(1) for m in map(re.compile(r"getdents64\((\d+), .*= 0$").search,
                                                                       calls) if m)
                self.assertTrue(listings, calls)
                self.assertLessEqual(max(listings.values()), 1, listings)
                self.assertLessEqual(sum(listings.values()), 4, listings)


if __name__ == "__main__":
    unittest.main()
