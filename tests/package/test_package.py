# SPDX-License-Identifier: BSD-2-Clause
"""Installing: cmake --install into a scratch root, and the Debian package
installed with dpkg into another; the installed programs run, arcmend
passes its self-check, and the man pages render without warnings."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "dos"))
import dostexts  # noqa: E402
import dossession  # noqa: E402
from arctest import banner, read, usage  # noqa: E402

BUILD = os.environ["ARCMEND_BUILD"]
SOURCE = os.path.join(os.path.dirname(__file__), "..", "..")
MAN = os.path.join(SOURCE, "man")


def sh(*cmd, **kw):
    return subprocess.run(list(cmd), check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def glibc_needed(program):
    """The newest GLIBC_x.y version the program's symbols ask for."""
    out = sh("objdump", "-T", program).stdout.decode()
    versions = {tuple(int(n) for n in v.split(".")) for v in re.findall(r"GLIBC_(\d+\.\d+(?:\.\d+)?)", out)}
    return max(versions)


class Installed(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="arcmend-root-")
        self.addCleanup(shutil.rmtree, self.root, True)

    def check_programs(self, usr):
        for build in ("arcmend", "arcm286"):
            p = subprocess.run([os.path.join(usr, "bin", build)], cwd=self.root, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
            self.assertEqual((p.stdout, p.returncode), (banner(build) + usage(build), 1), build)

    def check_man_pages(self, usr):
        man = os.path.join(usr, "share", "man")
        page = os.path.join(man, "man1", "arcmend.1.gz")
        text = sh("gzip", "-dc", page).stdout
        r = sh("groff", "-ww", "-man", "-Tutf8", input=text)
        self.assertEqual(r.stderr, b"")
        plain = re.sub(rb".\x08", b"", r.stdout)  # bold and underline are overstruck
        self.assertIn(b"EXIT STATUS", plain)
        self.assertIn(b"DIAGNOSTICS", plain)
        self.assertEqual(os.readlink(os.path.join(man, "man1", "arcm286.1.gz")), "arcmend.1.gz")
        r = sh("man", "-l", os.path.join("man1", "arcm286.1.gz"), cwd=man, env=dict(os.environ, MANWIDTH="80"))
        self.assertEqual(r.stderr, b"")
        self.assertIn(b"arcm286", re.sub(rb".\x08", b"", r.stdout))

    @unittest.skipUnless(shutil.which("groff") and shutil.which("man"), "groff and man are needed")
    def test_cmake_install_with_destdir_and_prefix(self):
        sh("cmake", "--install", BUILD, "--prefix", "/opt/arcmend", "--strip", env=dict(os.environ, DESTDIR=self.root))
        usr = os.path.join(self.root, "opt", "arcmend")
        self.check_programs(usr)
        self.check_man_pages(usr)
        for doc in ("README.md", "copyright", "changelog.gz"):
            self.assertTrue(os.path.exists(os.path.join(usr, "share", "doc", "arcmend", doc)), doc)

    # cpack -G DEB needs dpkg-shlibdeps (dpkg-dev) for the Depends, and the
    # file command to tell the programs from the other files.
    @unittest.skipUnless(shutil.which("dpkg") and shutil.which("dpkg-shlibdeps") and shutil.which("file")
                         and shutil.which("groff") and shutil.which("lintian"),
                         "dpkg, dpkg-dev, file, groff and lintian are needed")
    def test_debian_package(self):
        out = os.path.join(self.root, "package")
        sh("cpack", "-G", "DEB", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake"))
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        self.assertEqual(len(debs), 1, debs)
        deb = os.path.join(out, debs[0])

        fields = dict(re.findall(r"^(\w[\w-]*): (.*)$", sh("dpkg-deb", "-f", deb).stdout.decode(), re.M))
        self.assertEqual(fields["Version"], "1.03a")
        self.assertRegex(fields["Maintainer"], r"^[^<>]+ <[^<>@\s]+@[^<>@\s]+>$")
        needed = re.search(r"libc6 \(>= ([\d.]+)\)", fields["Depends"])
        self.assertIsNotNone(needed, fields["Depends"])
        self.assertGreaterEqual(tuple(int(n) for n in needed.group(1).split(".")),
                                glibc_needed(os.path.join(BUILD, "arcmend")))

        # A distribution takes no package with lintian errors or warnings.
        r = subprocess.run(["lintian", "--pedantic", deb], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        bad = [line for line in r.stdout.decode().splitlines() if line.startswith(("E:", "W:"))]
        self.assertEqual(bad, [], r.stdout.decode())

        # dpkg's own database in the scratch root, so the machine's is untouched.
        target = os.path.join(self.root, "target")
        admin = os.path.join(target, "var", "lib", "dpkg")
        for d in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, d))
        open(os.path.join(admin, "status"), "w").close()
        sh("dpkg", "--root=" + target, "--force-depends", "--force-not-root", "--force-script-chrootless",
           "-i", deb)
        usr = os.path.join(target, "usr")
        self.assertTrue(sh("file", "-L", os.path.join(usr, "bin", "arcmend")).stdout.rstrip().endswith(b", stripped"))
        self.check_programs(usr)  # arcmend, stripped, passes its self-check
        self.check_man_pages(usr)
        examples = os.path.join(usr, "share", "doc", "arcmend", "examples")
        self.assertEqual(sorted(os.listdir(examples)), ["arcmend-nightly", "arcmend-nightly.cron",
                                                        "arcmend-nightly.service", "arcmend-nightly.timer"])
        self.assertTrue(os.access(os.path.join(examples, "arcmend-nightly"), os.X_OK))


class ManPage(unittest.TestCase):
    @unittest.skipUnless(shutil.which("mandoc"), "mandoc is needed")
    def test_mandoc_finds_nothing_to_say(self):
        for page in ("arcmend.1", "arcm286.1"):
            r = subprocess.run(["mandoc", "-T", "lint", os.path.join(MAN, page)], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
            self.assertEqual(r.stdout, b"", page)

    @unittest.skipUnless(shutil.which("groff") and shutil.which("man"), "groff and man are needed")
    def test_groff_warns_of_nothing_and_man_reads_the_source_tree(self):
        r = sh("groff", "-ww", "-man", "-Tutf8", os.path.join(MAN, "arcmend.1"))
        self.assertEqual(r.stderr, b"")
        r = sh("man", "-l", "man/arcm286.1", cwd=SOURCE, env=dict(os.environ, MANWIDTH="80"))
        self.assertEqual(r.stderr, b"")
        self.assertIn(b"arcm286", re.sub(rb".\x08", b"", r.stdout))


CONFIG = os.path.join(BUILD, "CPackDosConfig.cmake")


@unittest.skipUnless(os.path.exists(CONFIG), "the DOS release is made only where the DOS programs are")
class DosRelease(unittest.TestCase):
    """ARCM103A.zip (an 8.3 name), as a BBS file area expects it."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="arcmend-dos-zip-")
        sh("cpack", "--config", CONFIG, "-B", cls.root)
        with zipfile.ZipFile(os.path.join(cls.root, "ARCM103A.zip")) as z:
            cls.names = sorted(z.namelist())
            z.extractall(os.path.join(cls.root, "unpacked"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def unpacked(self, name):
        return read(os.path.join(self.root, "unpacked", name))

    def test_what_the_zip_holds(self):
        self.assertEqual(self.names, ["ARCM286.COM", "ARCMEND.COM", "ARCMEND.TXT", "FILE_ID.DIZ", "LICENSE.TXT",
                                      "NIGHTLY.BAT"])
        self.assertEqual(self.unpacked("ARCMEND.COM"), read(os.path.join(BUILD, "dos", "ARCMEND.COM")))
        batch = dostexts.lines(self, "NIGHTLY.BAT", self.unpacked("NIGHTLY.BAT"), width=200)
        self.assertEqual(b"\n".join(batch) + b"\n", read(os.path.join(SOURCE, "examples", "dos", "NIGHTLY.BAT")))

    def test_the_manual_is_one_for_dos(self):
        manual = dostexts.manual(
            self, "ARCMEND.TXT", self.unpacked("ARCMEND.TXT"),
            needed=(b"386 or later, for both programs", b"ARCM286.COM too", b"directory on the PATH",
                    b"ARCMEND -A<area> [-N<node>] <format> [-NOBAK]", b"IF ERRORLEVEL 4 GOTO", b"%TRV%\\CONFIG.TRV",
                    b"CALL NIGHTLY ZIP", b"DOS 3.0 or later", b"Errorlevels", b"ATTRIB -R"),
            foreign=(b"/usr", b"/srv", b"DOSDRIVE", b"sudo", b"arcmend -A", b".exe", b"chmod"))
        # What it needs and how to run it come first, before the details.
        order = [manual.index(title) for title in (b"What they need", b"Installing", b"Running it", b"Errorlevels",
                                                   b"The nightly batch file: NIGHTLY.BAT")]
        self.assertEqual(order, sorted(order))

    def test_file_id_diz_and_licence(self):
        diz = dostexts.lines(self, "FILE_ID.DIZ", self.unpacked("FILE_ID.DIZ"), width=45)
        self.assertLessEqual(len(diz), 10)
        self.assertTrue(diz[0].startswith(b"ARCMEND 1.03a"), diz[0])
        # The memory the programs need, as their build gives it, and what
        # every manual says of it: the same figure.
        kb = int(re.search(rb"; (\d+) KB of memory\.", b"\n".join(diz)).group(1))
        needed = max(int(re.search(rb"0x([0-9a-f]+)\s+__memory_paragraphs", read(os.path.join(
            BUILD, "dos", "obj", name + ".map"))).group(1), 16) * 16 for name in ("ARCMEND.COM", "ARCM286.COM"))
        self.assertEqual(kb, -(-needed // 1024))
        for text, said in (("README.md", b"need about %d KiB" % kb), (os.path.join("man", "arcmend.1"),
                           b"about %d KiB of memory" % kb), (os.path.join("packaging", "dos", "ARCMEND.TXT"),
                           b"About %d KB of free memory" % kb)):
            self.assertIn(said, read(os.path.join(SOURCE, text)), text)
        licence = dostexts.lines(self, "LICENSE.TXT", self.unpacked("LICENSE.TXT"))
        self.assertEqual(b"\n".join(licence) + b"\n", read(os.path.join(SOURCE, "LICENSE")))

    @unittest.skipUnless(dossession.DOSBOX, "dosbox is needed")
    def test_the_programs_from_the_zip_run_in_dosbox(self):
        root = os.path.join(self.root, "c")
        os.makedirs(root)
        for name in ("ARCMEND.COM", "ARCM286.COM"):
            shutil.copy(os.path.join(self.root, "unpacked", name), root)
        dossession.area(root, "T1")
        dossession.area(root, "T2")
        cases = [dossession.Case("arcmend", "ARCMEND", ["-A2", "ZIP"], trv="C:\\T1"),
                 dossession.Case("arcm286", "ARCM286", ["-A2", "ZIP", "-NOBAK"], trv="C:\\T2")]
        with open(os.path.join(root, "RUN.BAT"), "wb") as f:
            f.write(dossession.batch(cases))
        dossession.dosbox(root)
        for n, (build, tdir) in enumerate((("arcmend", "T1"), ("arcm286", "T2")), 1):
            out, status = dossession.result(root, n)
            self.assertEqual(status, 0, out)
            self.assertTrue(out.startswith(banner(build)), out)
            self.assertEqual(read(os.path.join(root, tdir, "FILES", "AREA1", "FILE002.BBS")),
                             dossession.CONVERTED[b"ZIP"])


if __name__ == "__main__":
    unittest.main()
