# SPDX-License-Identifier: BSD-2-Clause
"""The build itself: an edit to any header that the DOS programs include
rebuilds both of them, as it rebuilds the host programs."""
import glob
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DOS = os.environ.get("ARCMEND_DOS", "") in ("ON", "1", "TRUE")
PROGRAMS = ("ARCMEND.COM", "ARCM286.COM")


def sh(*cmd, **kw):
    return subprocess.run(list(cmd), check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)


@unittest.skipUnless(DOS, "the DOS programs are not built here")
class DosDependencies(unittest.TestCase):
    def test_every_included_header_rebuilds_both_programs(self):
        # A copy of the sources, so that touching a header changes nothing
        # another test builds from.
        top = tempfile.mkdtemp(prefix="arcmend-build-")
        self.addCleanup(shutil.rmtree, top, True)
        source, build = os.path.join(top, "src-copy"), os.path.join(top, "build")
        shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns(".git", "build*", "__pycache__"))
        sh("cmake", "-S", source, "-B", build, "-DARCMEND_TESTS=OFF", "-DARCMEND_DOS=ON")
        jobs = str(os.cpu_count() or 2)
        sh("cmake", "--build", build, "--target", "dos_programs", "-j", jobs)

        # What the compiler says the DOS objects include, of the sources.
        headers = set()
        for depfile in glob.glob(os.path.join(build, "dos", "obj", "*.o.d")):
            with open(depfile) as f:
                words = f.read().replace("\\\n", " ").split()
            headers.update(w for w in words if w.endswith(".h") and w.startswith(source))
        names = {os.path.relpath(h, source) for h in headers}
        for needed in ("src/core/names.h", "src/core/scan.h", "src/core/platform.h", "src/core/text.h"):
            self.assertIn(needed, names)

        for header in sorted(headers):
            with self.subTest(os.path.relpath(header, source)):
                before = {p: os.stat(os.path.join(build, "dos", p)).st_mtime_ns for p in PROGRAMS}
                # A time later than any the build has seen, as an edit gives.
                later = max(before.values()) + 2_000_000_000
                os.utime(header, ns=(later, later))
                sh("cmake", "--build", build, "--target", "dos_programs", "-j", jobs)
                after = {p: os.stat(os.path.join(build, "dos", p)).st_mtime_ns for p in PROGRAMS}
                self.assertTrue(all(after[p] > before[p] for p in PROGRAMS), header)


if __name__ == "__main__":
    unittest.main()
