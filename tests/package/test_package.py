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

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from arctest import banner, usage  # noqa: E402

BUILD = os.environ["ARCMEND_BUILD"]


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

    @unittest.skipUnless(shutil.which("dpkg") and shutil.which("dpkg-shlibdeps") and shutil.which("groff")
                         and shutil.which("lintian"), "dpkg, dpkg-dev, groff and lintian are needed")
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


if __name__ == "__main__":
    unittest.main()
