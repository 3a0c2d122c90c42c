# SPDX-License-Identifier: BSD-2-Clause
"""The .COM programs in DOSBox: console bytes, errorlevels and files left.

All cases run in one DOSBox start: each gets its own Tarvel directory on
drive C:, its console output redirected to a file and its errorlevel
written to another by a chain of IF ERRORLEVEL tests.
"""
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
import pathforms  # noqa: E402
from arctest import banner, config_bytes, read, run, usage, write  # noqa: E402

from dossession import CONVERTED, DOS, DOSBOX, LISTING, SKIP, Case, area, batch, dosbox, result  # noqa: E402

class Session(unittest.TestCase):
    """Cases run in one DOSBox start (setUpClass), in cls.root as drive C:."""

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def result(self, name):
        return result(self.root, [c.name for c in self.cases].index(name) + 1)

    def listings(self, tdir):
        """The files of area 2's directory in the Tarvel directory C:\\<tdir>."""
        top = os.path.join(self.root, tdir, "FILES", "AREA1")
        return {n: read(os.path.join(top, n)) for n in sorted(os.listdir(top))}


@unittest.skipUnless(DOSBOX and os.path.exists(os.path.join(DOS, "ARCMEND.COM")), "dosbox or the .COM programs missing")
class DosBox(Session):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="arcmend-dos-")
        root = cls.root
        for name in ("ARCMEND.COM", "ARCM286.COM", "DVSTUB.COM"):
            shutil.copy(os.path.join(DOS, name), root)
        write(os.path.join(root, "BADMEND.COM"), read(os.path.join(DOS, "ARCMEND.COM")) + b"\0")

        area(root, "T1")
        area(root, "T2")
        area(root, "T3", config="CONFIG.2")
        write(os.path.join(root, "T3", "CONFIG.TRV"), config_bytes(b"C:\\NOWHERE\\"))
        area(root, "T4", listing=None)
        area(root, "T5")
        # DOS name forms: CONFIG with no extension is what CONFIG. opens, and
        # a long directory name is read as its first eight characters.
        area(root, "T6", config="CONFIG")
        write(os.path.join(root, "T6", "CONFIG.TRV"), config_bytes(b"C:\\NOWHERE\\"))
        area(root, "T7LONGNA")
        cls.cases = [
            Case("arcmend, no arguments", "ARCMEND", []),
            Case("arcm286, no arguments", "ARCM286", []),
            Case("arcmend, no area", "ARCMEND", ["ZIP", "-N2"]),
            Case("arcm286, no area", "ARCM286", ["ZIP", "-N2"]),
            Case("arcmend converts, keeps the backup", "ARCMEND", ["-A2", "zip"], trv="C:\\T1"),
            Case("arcm286 converts with NOBAK", "ARCM286", ["-a2", "ARJ", "-nobak"], trv="C:\\T2"),
            Case("node configuration", "ARCMEND", ["-A2", "-N2", "ZIP", "-NOBAK"], trv="C:\\T3"),
            Case("missing configuration", "ARCMEND", ["-A2", "ZIP"], trv="C:\\NONE"),
            Case("missing listing", "ARCM286", ["-A2", "ZIP"], trv="C:\\T4"),
            Case("invalid archive name", "ARCMEND", ["-A2", "RAR"], trv="C:\\T5"),
            Case("modified program", "BADMEND", ["-A2", "ZIP"], trv="C:\\T5"),
            Case("configuration without extension", "ARCMEND", ["-A2", "ZIP"], trv="C:\\T6"),
            Case("long directory name", "ARCM286", ["-A2", "ZIP"], trv="C:\\T7LONGNAME"),
            # DESQview stays resident from here on, so it comes last.
            Case("under DESQview", "ARCMEND", ["ZIP", "-N2"], resident="DVSTUB"),
            Case("arcm286 under DESQview", "ARCM286", []),
        ]
        write(os.path.join(root, "RUN.BAT"), batch(cls.cases))
        dosbox(root)

    def files(self, tdir):
        return self.listings(tdir)

    def assertCase(self, name, status, out):
        got_out, got_status = self.result(name)
        self.assertEqual(got_out, out, name)
        self.assertEqual(got_status, status, name)

    def test_usage_screens(self):
        for build, program in (("arcmend", "ARCMEND"), ("arcm286", "ARCM286")):
            self.assertCase(build + ", no arguments", 1, banner(build) + usage(build))
            self.assertCase(build + ", no area", 3, banner(build) + usage(build))

    def test_same_bytes_as_the_host_programs(self):
        with tempfile.TemporaryDirectory() as scratch:
            for build in ("arcmend", "arcm286"):
                for name, args in ((build + ", no arguments", []), (build + ", no area", ["ZIP", "-N2"])):
                    host = run(build, args, scratch)
                    self.assertEqual(self.result(name), (host.out, host.status), name)

    def test_conversions(self):
        self.assertCase("arcmend converts, keeps the backup", 0,
                        banner("arcmend") + b"Converting C:\\T1\\FILES\\AREA1\\FILE002.BBS to ZIP\r\n"
                        b"Creating C:\\T1\\FILES\\AREA1\\FILE002.BAK\r\n"
                        b"Creating converted C:\\T1\\FILES\\AREA1\\FILE002.BBS\r\n"
                        b"\r\n\xfe Processed 6 Files Converted 3 Filenames")
        self.assertEqual(self.files("T1"), {"FILE002.BAK": LISTING, "FILE002.BBS": CONVERTED[b"ZIP"]})
        self.assertCase("arcm286 converts with NOBAK", 0,
                        banner("arcm286") + b"Converting C:\\T2\\FILES\\AREA1\\FILE002.BBS to ARJ\r\n"
                        b"Creating C:\\T2\\FILES\\AREA1\\FILE002.BAK\r\n"
                        b"Creating converted C:\\T2\\FILES\\AREA1\\FILE002.BBS\r\n"
                        b"Removing C:\\T2\\FILES\\AREA1\\FILE002.BAK")
        self.assertEqual(self.files("T2"), {"FILE002.BBS": CONVERTED[b"ARJ"]})

    def test_node_configuration(self):
        out, status = self.result("node configuration")
        self.assertEqual(status, 0, out)
        self.assertIn(b"Converting C:\\T3\\FILES\\AREA1\\FILE002.BBS to ZIP\r\n", out)
        self.assertEqual(self.files("T3"), {"FILE002.BBS": CONVERTED[b"ZIP"]})

    def test_failures(self):
        self.assertCase("missing configuration", 3,
                        banner("arcmend") + b"Error opening Tarvel configuration file C:\\NONE\\CONFIG.\r\n"
                        b"Please make sure the SET TRV environment argument is set\r\n")
        self.assertCase("missing listing", 1,
                        banner("arcm286") + b"ERROR accessing area number 2 \r\n" + usage("arcm286"))
        self.assertCase("invalid archive name", 1, banner("arcmend") + b"Invalid Archive name\r\n" + usage("arcmend"))
        self.assertEqual(self.files("T5"), {"FILE002.BBS": LISTING})

    def test_dos_name_forms(self):
        # What the Linux programs mimic when a name does not exist as written
        # (the host tests of DOS names): DOS itself opens CONFIG for CONFIG.
        # and reads a long part as its first eight characters.
        for name in ("configuration without extension", "long directory name"):
            out, status = self.result(name)
            self.assertEqual(status, 0, out)
            self.assertIn(b"Converting C:\\T", out)
        self.assertEqual(self.files("T6"), {"FILE002.BAK": LISTING, "FILE002.BBS": CONVERTED[b"ZIP"]})
        self.assertEqual(self.files("T7LONGNA"), {"FILE002.BAK": LISTING, "FILE002.BBS": CONVERTED[b"ZIP"]})

    def test_modified_program_refuses_to_run(self):
        self.assertCase("modified program", 3, banner("arcmend")
                        + b"Arcmend has been modified, CRC is invalid possible virus infection\r\n")

    def test_desqview(self):
        self.assertCase("under DESQview", 3, banner("arcmend") + b"Running under DESQview 2.26" + usage("arcmend"))
        self.assertCase("arcm286 under DESQview", 1,
                        banner("arcm286") + b"Running under DESQview 2.26" + usage("arcm286"))


@unittest.skipUnless(DOSBOX and os.path.exists(os.path.join(DOS, "ARCMEND.COM")), "dosbox or the .COM programs missing")
class PathForms(unittest.TestCase):
    """The table of path forms that every platform runs, with drive Q: a
    DOSBox drive."""

    def test_each_form_converts_what_the_other_platforms_convert(self):
        root = tempfile.mkdtemp(prefix="arcmend-dos-")
        self.addCleanup(shutil.rmtree, root, True)
        shutil.copy(os.path.join(DOS, "ARCM286.COM"), root)
        drive = os.path.join(root, "q")
        pathforms.lay(drive)
        os.makedirs(os.path.join(drive, pathforms.INSIDE), exist_ok=True)
        # Each run starts with Q: at its root, then moves where the form says.
        start = {pathforms.OUTSIDE: "CD Q:\\", pathforms.ROOT: "CD Q:\\\nQ:",
                 pathforms.INSIDE: "CD Q:\\%s\nQ:" % pathforms.INSIDE}
        cases = [Case(form[0], "ARCM286", ["-A%d" % n, "ZIP"], trv=pathforms.trv(n, form), resident=start[form[3]])
                 for n, form in enumerate(pathforms.FORMS, 1)]
        write(os.path.join(root, "RUN.BAT"), batch(cases))
        dosbox(root, 'mount %s "%s"\n' % (pathforms.DRIVE.lower(), drive))
        for n, form in enumerate(pathforms.FORMS, 1):
            with self.subTest(form[0], base=form[2]):
                out, status = result(root, n)
                place = pathforms.expected(form, "dos")
                self.assertEqual(status, 1 if place is None else 0, out)
                self.assertEqual(pathforms.converted(drive, n), [] if place is None else [place])


def link_symbol(program, name):
    """A symbol's value from the program's link map (build/dos/obj/)."""
    with open(os.path.join(DOS, "obj", program + ".map")) as f:
        m = re.search(r"^\s+0x([0-9a-f]+)\s+%s = " % name, f.read(), re.M)
    return int(m.group(1), 16)


BIG = b"".join(b"F%06d.ARJ some text\r\n" % i for i in range(3000))  # 69 KB: several writes


def blocks(program):
    """The memory blocks, in KiB, that a program is run in: enough, and
    less down to about the least that DOS can load the file into (the copy
    of the environment, the PSP and the file), which is far less than the
    program needs."""
    least = (os.path.getsize(os.path.join(DOS, program + ".COM")) + 1024 + 256 + 1023) // 1024
    return (60, 48, 32, least)


@unittest.skipUnless(DOSBOX and os.path.exists(os.path.join(DOS, "ARCMEND.COM")), "dosbox or the .COM programs missing")
class RealPC(Session):
    """What a real DOS PC may do to the programs: leave them little memory,
    find a drive not ready, see Ctrl-C at any call, hold file handles, or be
    an old DOS.  Each case converts its own area C:\<case>."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="arcmend-dos-")
        root = cls.root
        for name in ("ARCMEND.COM", "ARCM286.COM", "MEMRUN.COM", "FAULT.COM", "HOLD.COM"):
            shutil.copy(os.path.join(DOS, name), root)
        cls.cases = []
        cls.areas = {}

        def case(name, program, args, listing=LISTING, resident=None, backup=None):
            tdir = "R%d" % (len(cls.cases) + 1)
            area(root, tdir, listing=listing)
            if backup is not None:
                write(os.path.join(root, tdir, "FILES", "AREA1", "FILE002.BAK"), backup)
            cls.cases.append(Case(name, program, args, trv="C:\\" + tdir, resident=resident))
            cls.areas[name] = tdir

        for program in ("ARCMEND", "ARCM286"):
            for kib in blocks(program):
                case("%s in %d KiB" % (program, kib), "MEMRUN", ["%d" % kib, "C:\\%s.COM" % program, "-A2", "ZIP"])
        for held in (13, 14, 18, 19):
            case("%d handles held" % held, "HOLD", ["%d" % held, "C:\\ARCMEND.COM", "-A2", "ZIP"])
        # The third open of ARCMEND is the listing's: its own file and
        # CONFIG. come first, then CONFIG.TRV.
        case("drive not ready at the listing's open", "ARCMEND", ["-A2", "ZIP"], resident="FAULT 24 3D 4")
        # The first two writes are of the area lock's record (never
        # committed: a power cut leaves the lock to be taken over all the
        # same): as the lock is made, and as it is proved before the
        # temporary listing is made; that one's writes and commit come after.
        case("drive not ready at the lock's proof", "ARCMEND", ["-A2", "ZIP", "-NOBAK"], resident="FAULT 24 40 2",
             backup=b"old backup")
        case("drive not ready at the first write", "ARCMEND", ["-A2", "ZIP", "-NOBAK"], resident="FAULT 24 40 3",
             backup=b"old backup")
        for nobak in ([], ["-NOBAK"]):
            case("a short write%s" % (" -NOBAK" if nobak else ""), "ARCMEND", ["-A2", "ZIP"] + nobak, listing=BIG,
                 resident="FAULT 40 40 4", backup=b"old backup")
        for what, fault in (("first write", "40 3"), ("second write", "40 4"), ("commit", "68 1")):
            case("Ctrl-C at the " + what, "ARCM286", ["-A2", "ZIP"], listing=BIG, resident="FAULT 23 " + fault,
                 backup=b"old backup")
        case("Ctrl-C during the swap", "ARCM286", ["-A2", "ZIP", "-NOBAK"], listing=BIG, resident="FAULT 23 56 1")
        # The renames: the old backup aside, the listing to the backup, the
        # new listing into place (then, on a failure, back again).
        for nth in (2, 3):
            case("rename %d fails" % nth, "ARCM286", ["-A2", "ZIP"], resident="FAULT 24 56 %d" % nth,
                 backup=b"old backup")
        for program in ("ARCMEND", "ARCM286"):
            case(program + " on DOS 2.11", program, ["-A2", "ZIP"], resident="FAULT 0\nVER SET 2 11")
        cls.cases.append(Case("DOS 5 again", "ARCM286", [], resident="VER SET 5 0"))
        write(os.path.join(root, "RUN.BAT"), batch(cls.cases))
        dosbox(root)

    def files(self, name):
        return self.listings(self.areas[name])

    def converting(self, name):
        return b"Converting C:\\%s\\FILES\\AREA1\\FILE002.BBS to ZIP\r\n" % self.areas[name].encode()

    def test_little_memory_refused_or_enough_and_never_written_past(self):
        for program in ("ARCMEND", "ARCM286"):
            need = link_symbol(program + ".COM", "__memory_paragraphs") * 16
            top = link_symbol(program + ".COM", "__stack_top")
            reserve = link_symbol(program + ".COM", "__stack_size")
            for kib in blocks(program):
                name = "%s in %d KiB" % (program, kib)
                with self.subTest(name):
                    out, status = self.result(name)
                    m = re.search(rb"guard (\S+) chain (\S+) low ([0-9A-F]{4})\r\n$", out)
                    self.assertIsNotNone(m, out)
                    self.assertEqual(m.group(1, 2), (b"ok", b"ok"), out)  # nothing written past the block
                    if kib * 1024 < need:
                        self.assertEqual((out[:m.start()], status), (b"Not enough memory\r\n", 3))
                        self.assertEqual(self.files(name), {"FILE002.BBS": LISTING})
                        continue
                    self.assertEqual(status, 0, out)
                    self.assertEqual(self.files(name), {"FILE002.BAK": LISTING, "FILE002.BBS": CONVERTED[b"ZIP"]})
                    depth = top - int(m.group(3), 16)
                    print("\n%s: needs %d bytes, of which stack %d, %d used" % (name, need, reserve, depth))
                    self.assertLess(depth + 2048, reserve, "less than 2 KiB of the stack left unused")

    def test_file_handles_held_by_the_shell(self):
        for held in (13, 14, 18, 19):
            name = "%d handles held" % held
            with self.subTest(name):
                out, status = self.result(name)
                self.assertEqual(status, 0, out)
                self.assertEqual(self.files(name), {"FILE002.BAK": LISTING, "FILE002.BBS": CONVERTED[b"ZIP"]})

    def test_drive_not_ready_fails_the_step_without_a_prompt(self):
        # At a sign of life on the lock's record: tried again, and the run
        # goes on.
        name = "drive not ready at the lock's proof"
        out, status = self.result(name)
        self.assertEqual(status, 0, out)
        self.assertEqual(self.files(name), {"FILE002.BBS": CONVERTED[b"ZIP"]})
        out, status = self.result("drive not ready at the listing's open")
        self.assertEqual((out, status), (banner("arcmend") + b"ERROR accessing area number 2 \r\n" + usage("arcmend"), 1))
        self.assertEqual(self.files("drive not ready at the listing's open"), {"FILE002.BBS": LISTING})
        name = "drive not ready at the first write"
        out, status = self.result(name)
        self.assertEqual((out, status), (banner("arcmend") + self.converting(name) + b"Error creating C:\\%s\\FILES"
                                         b"\\AREA1\\$$FILES.B!S\r\n" % self.areas[name].encode(), 2))
        self.assertEqual(self.files(name), {"FILE002.BAK": b"old backup", "FILE002.BBS": LISTING})

    def test_a_short_write_is_a_failed_one(self):
        # A full disk: DOS writes fewer bytes than asked and says nothing
        # more.  The run fails, and under -NOBAK the original stays too.
        for nobak in ("", " -NOBAK"):
            name = "a short write" + nobak
            with self.subTest(name):
                out, status = self.result(name)
                self.assertEqual((out, status), (banner("arcmend") + self.converting(name) + b"Error creating C:\\%s"
                                                 b"\\FILES\\AREA1\\$$FILES.B!S\r\n" % self.areas[name].encode(), 2))
                self.assertEqual(self.files(name), {"FILE002.BAK": b"old backup", "FILE002.BBS": BIG})

    def test_ctrl_c_before_the_swap_leaves_no_temporary_listing(self):
        for what in ("first write", "second write", "commit"):
            name = "Ctrl-C at the " + what
            with self.subTest(name):
                out, status = self.result(name)
                self.assertEqual((out, status), (banner("arcm286") + self.converting(name), 2))
                self.assertEqual(self.files(name), {"FILE002.BAK": b"old backup", "FILE002.BBS": BIG})
        name = "Ctrl-C during the swap"
        out, status = self.result(name)
        self.assertEqual(status, 0, out)
        self.assertTrue(out.endswith(b"Removing C:\\%s\\FILES\\AREA1\\FILE002.BAK" % self.areas[name].encode()), out)
        self.assertEqual(self.files(name), {"FILE002.BBS": BIG.replace(b".ARJ", b".ZIP")})

    def test_a_failed_rename_keeps_the_old_backup(self):
        # As when another node holds the listing open: the run fails, and
        # the old backup, set aside for the swap, is back under its name.
        for nth, status in ((2, 3), (3, 4)):
            name = "rename %d fails" % nth
            with self.subTest(name):
                out, got = self.result(name)
                self.assertEqual(got, status, out)
                self.assertEqual(self.files(name), {"FILE002.BBS": LISTING, "FILE002.BAK": b"old backup",
                                                    "$$FILES.B!S": CONVERTED[b"ZIP"]})

    def test_dos_before_3_is_refused(self):
        for program in ("ARCMEND", "ARCM286"):
            name = program + " on DOS 2.11"
            out, status = self.result(name)
            self.assertEqual((out, status), (b"This program needs DOS 3.0 or later\r\n", 3), name)
            self.assertEqual(self.files(name), {"FILE002.BBS": LISTING})


if __name__ == "__main__":
    if not DOSBOX:
        print("SKIPPED: dosbox is not installed, so the DOS programs were not run")
        sys.exit(SKIP)
    if not os.path.exists(os.path.join(DOS, "ARCMEND.COM")):
        print("SKIPPED: the DOS programs were not built (see the CMake output)")
        sys.exit(SKIP)
    unittest.main()
