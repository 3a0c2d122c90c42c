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
        page = os.path.join(man, "man1", "arcmend.1")
        r = sh("groff", "-ww", "-man", "-Tutf8", page)
        self.assertEqual(r.stderr, b"")
        plain = re.sub(rb".\x08", b"", r.stdout)  # bold and underline are overstruck
        self.assertIn(b"EXIT STATUS", plain)
        r = sh("man", "-l", os.path.join("man1", "arcm286.1"), cwd=man, env=dict(os.environ, MANWIDTH="80"))
        self.assertEqual(r.stderr, b"")
        self.assertIn(b"arcm286", re.sub(rb".\x08", b"", r.stdout))

    @unittest.skipUnless(shutil.which("groff") and shutil.which("man"), "groff and man are needed")
    def test_cmake_install_with_destdir_and_prefix(self):
        sh("cmake", "--install", BUILD, "--prefix", "/opt/arcmend", env=dict(os.environ, DESTDIR=self.root))
        usr = os.path.join(self.root, "opt", "arcmend")
        self.check_programs(usr)
        self.check_man_pages(usr)
        self.assertTrue(os.path.exists(os.path.join(usr, "share", "doc", "arcmend", "README.md")))

    @unittest.skipUnless(shutil.which("dpkg") and shutil.which("groff"), "dpkg and groff are needed")
    def test_debian_package(self):
        out = os.path.join(self.root, "package")
        sh("cpack", "-G", "DEB", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake"))
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        self.assertEqual(len(debs), 1, debs)
        # dpkg's own database in the scratch root, so the machine's is untouched.
        target = os.path.join(self.root, "target")
        admin = os.path.join(target, "var", "lib", "dpkg")
        for d in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, d))
        open(os.path.join(admin, "status"), "w").close()
        sh("dpkg", "--root=" + target, "--force-depends", "--force-not-root", "--force-script-chrootless",
           "-i", os.path.join(out, debs[0]))
        self.check_programs(os.path.join(target, "usr"))
        self.check_man_pages(os.path.join(target, "usr"))


if __name__ == "__main__":
    unittest.main()
