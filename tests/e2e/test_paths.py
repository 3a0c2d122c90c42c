# SPDX-License-Identifier: BSD-2-Clause
"""One DOS path, one file, on every platform: the table of path forms
(pathforms.py) on the Linux programs (drive Q: through DOSDRIVE_Q) and the
Windows programs (a Wine drive Q:), and the long paths Windows allows."""
import os
import re
import unittest

from arctest import ERR_NL, PLATFORM, Scratch, banner, cannot, config_bytes, diagnostics, read, run, usage, write
from pathforms import DRIVE, FORMS, INSIDE, OUTSIDE, converted, expected, lay, trv

WINEPREFIX = os.environ.get("ARCMEND_WINEPREFIX", "")


class Drive(Scratch):
    """A scratch tree as a drive (Q:), and a directory on no drive.  Each
    class that runs beside the others under Wine, which share the build's
    prefix, has a letter of its own."""
    LETTER = DRIVE

    def furnish(self):
        self.drive = self.path("q")
        self.elsewhere = self.path("elsewhere")
        os.makedirs(self.drive)
        os.makedirs(self.elsewhere)
        self.env = {}
        if PLATFORM == "posix":
            self.env["DOSDRIVE_" + self.LETTER] = self.drive
        else:
            # A Wine drive in the build's prefix, made by any first run.
            run("arcmend", [], self.elsewhere)
            link = os.path.join(WINEPREFIX, "dosdevices", self.LETTER.lower() + ":")
            if os.path.lexists(link):
                os.remove(link)
            os.symlink(self.drive, link)
            self.addCleanup(os.remove, link)

    def start(self, where):
        return self.elsewhere if where is OUTSIDE else os.path.join(self.drive, where)


@unittest.skipUnless(PLATFORM == "posix" or WINEPREFIX, "a drive Q: needs DOSDRIVE_ or a Wine prefix")
class PathForms(Drive):
    def test_each_form_converts_the_listing_dos_would(self):
        lay(self.drive)
        os.makedirs(os.path.join(self.drive, INSIDE), exist_ok=True)
        for n, form in enumerate(FORMS, 1):
            what, _, base, where, _ = form
            with self.subTest(what, base=base):
                r = run("arcm286", ["-A%d" % n, "ZIP"], self.start(where), trv=trv(n, form), env=self.env)
                place = expected(form, PLATFORM)
                if place is None:
                    # A file base that is not there says so on a line of its own.
                    base_missing = re.escape(b"arcm286: the file base directory ") + rb"[^\r\n]+" + re.escape(ERR_NL)
                    err = re.compile(diagnostics("arcm286", cannot(b"open", b"")).pattern + b"(?:" + base_missing
                                     + b")?", re.S)
                    self.assertRun(r, 1, banner("arcm286") + b"ERROR accessing area number %d \r\n" % n
                                   + usage("arcm286"), err)
                    self.assertEqual(converted(self.drive, n), [])
                else:
                    self.assertEqual(r.status, 0, r)
                    self.assertIn(b"Converting " + base.encode() + b"AREA1\\FILE%03d.BBS to ZIP\r\n" % n, r.out)
                    self.assertEqual(converted(self.drive, n), [place])


@unittest.skipUnless(PLATFORM == "win" and WINEPREFIX, "the Windows programs' room for paths")
class WindowsLongPaths(Drive):
    LETTER = "R"

    def test_listing_paths_up_to_259_characters(self):
        # R:\ and two directories, then AREA1\FILE002.BBS: paths of 257 to
        # 260 characters.  Windows has room for 259.
        for length in (257, 258, 259, 260):
            for listing in (True, False):
                with self.subTest(length=length, listing=listing):
                    first = "D" * 200
                    second = "E" * (length - len("R:\\") - len(first) - 2 - len("AREA1\\FILE002.BBS"))
                    base = "R:\\%s\\%s\\" % (first, second)
                    path = base + "AREA1\\FILE002.BBS"
                    self.assertEqual(len(path), length)
                    top = os.path.join(self.drive, first, second, "AREA1")
                    write(self.path("CONFIG.TRV"), config_bytes(base.encode()))
                    if listing:
                        write(os.path.join(top, "FILE002.BBS"), b"A.ARJ")
                    r = run("arcmend", ["-A2", "ZIP", "-NOBAK"], self.dir, env=self.env)
                    left = {n: read(os.path.join(top, n)) for n in os.listdir(top)} if os.path.exists(top) else {}
                    for name in left:
                        os.remove(os.path.join(top, name))
                    # Past 259 characters a Windows without long paths cannot
                    # open the listing (Wine can); the area's lock is taken
                    # either way, and it is never an error of its own.
                    if listing and (length <= 259 or r.status == 0):
                        self.assertEqual(r.status, 0, r)
                        self.assertEqual(left, {"FILE002.BBS": b"A.ZIP"})
                    else:
                        self.assertRun(r, 1, banner("arcmend") + b"ERROR accessing area number 2 \r\n"
                                       + usage("arcmend"), diagnostics("arcmend", cannot(b"open", rb"FILE002\.BBS")))
                        self.assertEqual(left, {"FILE002.BBS": b"A.ARJ"} if listing else {})


if __name__ == "__main__":
    unittest.main()
