# SPDX-License-Identifier: BSD-2-Clause
"""The command line, the usage screen and the self-check, on the built programs."""
import os
import shutil
import stat
import unittest

from arctest import BUILDS, Scratch, banner, program, read, run, usage, write


class UsageScreen(Scratch):
    def test_argument_count_and_area_scan(self):
        cases = [
            ([], 1),              # no arguments
            (["-A2"], 1),         # one argument
            (["ZIP", "-N2"], 3),  # two arguments, no area
            (["ZIP", "-A2"], 3),  # the last argument is never an area
            (["-B2", "-N5", "ZIP"], 3),
        ]
        for build in BUILDS:
            for args, status in cases:
                with self.subTest(build=build, args=args):
                    self.assertRun(run(build, args, self.dir), status, banner(build) + usage(build))
            self.assertEqual(os.listdir(self.dir), [])

    def test_invalid_archive_name_after_the_listing_is_found(self):
        self.base({"AREA1/FILE002.BBS": b"A.ARJ"})
        for build in BUILDS:
            for args in (["-A2", "-N3"], ["-A2", "ZIPX"], ["-A2", ".ZIP"], ["-A2", "ZIP", "-NOBAK", "X"]):
                with self.subTest(build=build, args=args):
                    self.assertRun(run(build, args, self.dir), 1,
                                   banner(build) + b"Invalid Archive name\r\n" + usage(build))
        self.assertEqual(read(self.path("AREA1/FILE002.BBS")), b"A.ARJ")


class SelfCheck(Scratch):
    MODIFIED = banner("arcmend") + b"Arcmend has been modified, CRC is invalid possible virus infection\r\n"

    def copy(self, name):
        target = self.path(name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(program("arcmend"), target)
        return target

    def test_modified_copies_refuse_to_run(self):
        original = read(program("arcmend"))

        def flip(at):
            return lambda b: b[:at] + bytes([b[at] ^ 0x20]) + b[at + 1:]

        # Changes the program still starts with, so only the check can catch them.
        text = original.index(b"Invalid Archive name")
        stored = original.index(b"ARCMEND-CRC-SLOT") + 16 + 4
        changes = {
            "a message text changed": flip(text),
            "the stored checksum changed": flip(stored),
            "last byte changed": flip(len(original) - 1),
            "one byte appended": lambda b: b + b"\0",
            "bytes appended": lambda b: b + b"virus" * 100,
        }
        for what, change in changes.items():
            with self.subTest(what):
                exe = self.path("bad", "arcmend")
                write(exe, change(original))
                os.chmod(exe, 0o755)
                self.assertRun(run("arcmend", ["-A2", "ZIP"], self.dir, exe=exe), 3, self.MODIFIED)

    def test_unmodified_copy_elsewhere_runs_by_path_and_by_link(self):
        exe = self.copy("elsewhere/bin/arcmend")
        os.symlink(exe, self.path("link-to-arcmend"))
        expected = banner("arcmend") + usage("arcmend")
        self.assertRun(run("arcmend", [], self.dir, exe=exe), 1, expected)
        self.assertRun(run("arcmend", [], self.dir, exe=self.path("link-to-arcmend")), 1, expected)
        env = {"PATH": os.path.dirname(exe) + os.pathsep + os.environ.get("PATH", "")}
        self.assertRun(run("arcmend", [], self.dir, exe="arcmend", env=env), 1, expected)

    def test_unreadable_executable_fails_the_check(self):
        # The first file the program opens is its own executable.
        for op in ("open", "read"):
            with self.subTest(op=op):
                env = {"LD_PRELOAD": os.environ["ARCMEND_SHIM"], "FAULT_OP": op, "FAULT_AT": "1"}
                self.assertRun(run("arcmend", [], self.dir, env=env), 3, self.MODIFIED)

    def test_second_build_has_no_self_check(self):
        exe = self.path("arcm286")
        write(exe, read(program("arcm286")) + b"appended")
        os.chmod(exe, 0o755)
        self.assertRun(run("arcm286", [], self.dir, exe=exe), 1, banner("arcm286") + usage("arcm286"))


if __name__ == "__main__":
    unittest.main()
