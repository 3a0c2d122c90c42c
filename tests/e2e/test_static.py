# SPDX-License-Identifier: BSD-2-Clause
"""The static Linux programs (a build with ARCMEND_STATIC): the release
archive's programs alone in an empty root, and the same results as the
glibc build of this machine, byte for byte."""
import glob
import os
import shutil
import subprocess
import tarfile
import unittest

from arctest import (BBS_GID, BBS_UID, BUILD, BUILDS, L, RUNNER, SOURCE, STATIC, Result, Scratch, banner, config_bytes,
                     convert, read, run, write)

# The programs of the release archive, where it has been made, else the
# build's own.
ARCHIVES = sorted(glob.glob(os.path.join(BUILD, "arcmend-*-linux-*.tar.gz")))
GLIBC = os.environ.get("ARCMEND_LINUX_BUILD", "")
SAMPLE = os.path.join(SOURCE, "samples", "filebase")
# The worked example of the README, byte for byte, after the banner.
WORKED = (b"Converting C:\\TARVEL\\FILES\\AREA1\\FILE002.BBS to ZIP\r\n"
          b"Creating C:\\TARVEL\\FILES\\AREA1\\FILE002.BAK\r\n"
          b"Creating converted C:\\TARVEL\\FILES\\AREA1\\FILE002.BBS\r\n"
          b"Removing C:\\TARVEL\\FILES\\AREA1\\FILE002.BAK\r\n"
          b"\xfe Processed 18 Files Converted 9 Filenames")
MODIFIED = b"has been modified, CRC is invalid"


def static_emulator():
    """The emulator that runs this build's programs inside an empty root:
    a static one (Debian's qemu-user-static), or none where the kernel runs
    them itself."""
    if not RUNNER or RUNNER[0].endswith("i386-run.sh"):
        return None, None
    found = shutil.which(os.path.basename(RUNNER[0]) + "-static")
    return found, "needs %s-static (Debian's qemu-user-static)" % os.path.basename(RUNNER[0])


@unittest.skipUnless(STATIC, "the static programs' own build")
@unittest.skipUnless(os.geteuid() == 0 and shutil.which("chroot"), "needs root and chroot")
class EmptyRoot(Scratch):
    def programs(self):
        """Where the programs to try are: the release archive unpacked, or
        the build."""
        if not ARCHIVES:
            return BUILD
        with tarfile.open(ARCHIVES[-1]) as archive:
            archive.extractall(self.path("release"))
        top, = os.listdir(self.path("release"))
        return self.path("release", top)

    def in_root(self, exe, args, prepare=None, tracer=()):
        """Runs exe alone in an empty root (no C library, no /proc), the
        sample file base as its drive C: (with prepare, its area's
        directory, made ready), under tracer where one is given."""
        emulator, missing = static_emulator()
        if missing and not emulator:
            self.skipTest(missing)
        root = self.path("root")
        shutil.rmtree(root, True)
        os.mkdir(root)
        shutil.copytree(SAMPLE, os.path.join(root, "c"))
        shutil.copy(exe, os.path.join(root, "prog"))
        if prepare:
            prepare(os.path.join(root, "c", "TARVEL", "FILES", "AREA1"))
        line = list(tracer) + [shutil.which("chroot"), root] + (["/qemu"] if emulator else []) + ["/prog"] + args
        if emulator:
            shutil.copy(emulator, os.path.join(root, "qemu"))
        env = {"DOSDRIVE_C": "/c", "TRV": "C:\\TARVEL"}
        r = subprocess.run(line, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=60)
        return Result(r.stdout, r.returncode, r.stderr), os.path.join(root, "c", "TARVEL", "FILES", "AREA1")

    def test_the_worked_example_converts_alone_in_an_empty_root(self):
        listing = read(os.path.join(SAMPLE, "TARVEL", "FILES", "AREA1", "FILE002.BBS"))
        found = self.programs()
        self.assertEqual(sorted(n for n in os.listdir(found) if n in BUILDS), sorted(BUILDS))
        for build in BUILDS:
            with self.subTest(build=build):
                r, area = self.in_root(os.path.join(found, build), ["-A2", "ZIP", "-NOBAK"])
                # The second build has no closing summary.
                out = banner(build) + (WORKED if build == "arcmend" else WORKED[:WORKED.rfind(b"\r\n")])
                self.assertEqual((r.out, r.status, r.err), (out, 0, b""))
                self.assertEqual(sorted(os.listdir(area)), ["FILE002.BBS"])
                self.assertEqual(read(os.path.join(area, "FILE002.BBS")), convert(listing, b"ZIP"))

    def test_a_record_that_is_a_fifo_is_never_opened_in_an_empty_root(self):
        # As root, with no /proc to open the very file it looked at: a FIFO
        # at a dead lock's record, in the user's file base, is never opened;
        # the lock is taken over, the listing opened through its handle.
        def prepare(area):
            os.mkdir(os.path.join(area, "$$FILES.LCK"))
            os.mkfifo(os.path.join(area, "$$FILES.HLD"))
            for top, dirs, files in os.walk(os.path.dirname(os.path.dirname(area))):
                for n in dirs + files + ["."]:
                    os.chown(os.path.join(top, n), BBS_UID, BBS_GID)

        emulator, _ = static_emulator()
        trace = self.path("trace")
        tracer = [] if emulator or not shutil.which("strace") else ["strace", "-f", "-qq", "-o", trace,
                                                                    "-e", "trace=open,openat,openat2"]
        r, area = self.in_root(os.path.join(self.programs(), "arcmend"), ["-A2", "ZIP"], prepare, tracer)
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"took over the lock that an unknown run left", r.err)
        self.assertEqual(sorted(os.listdir(area)), ["FILE002.BAK", "FILE002.BBS"])
        if tracer:
            opened = [c for c in read(trace).decode(errors="replace").splitlines()
                      if '$$FILES.HLD"' in c and "O_PATH" not in c and "O_CREAT" not in c]
            self.assertEqual(opened, [])

    def test_a_changed_program_says_so_in_an_empty_root(self):
        exe = os.path.join(self.programs(), "arcmend")
        changed = self.path("changed")
        write(changed, read(exe) + b"appended")
        os.chmod(changed, 0o755)
        r, area = self.in_root(changed, ["-A2", "ZIP"])
        self.assertEqual(r.status, 3, r)
        self.assertIn(MODIFIED, r.out)
        self.assertEqual(sorted(os.listdir(area)), ["FILE002.BBS"])


@unittest.skipUnless(STATIC and GLIBC, "the static programs, and the glibc ones (ARCMEND_LINUX_BUILD)")
class SameAsGlibc(Scratch):
    """Each case run by both builds in twin scratch directories: the
    console, the status, standard error and the files left the same."""
    LISTING = (b"FILE1.ARJ  1000 An archive\r\nFILE2.zip  lower case\r\nTOOL.LZH.ZOO x\r\n.ARJ.ZIP.LHA\r\n"
               b"CTRL\x01\x07\x1b[2J.SQZ \xfe\xff\r\n\x1a")

    def test_every_case_as_the_glibc_build_gives_it(self):
        def area(listing=self.LISTING, backup=None, base=b""):
            def setup(top):
                write(os.path.join(top, "CONFIG.TRV"), config_bytes(base))
                os.makedirs(os.path.join(top, "AREA1"), exist_ok=True)
                if listing is not None:
                    write(os.path.join(top, L), listing)
                if backup is not None:
                    write(os.path.join(top, "AREA1", "FILE002.BAK"), backup)
            return setup

        def read_only_backup(top):
            area(backup=b"old")(top)
            os.chmod(os.path.join(top, "AREA1", "FILE002.BAK"), 0o444)

        def listing_a_directory(top):
            area(listing=None)(top)
            os.mkdir(os.path.join(top, L))

        cases = [
            ("a conversion, keeping the backup", ["-A2", "ZIP"], area(), None),
            ("-NOBAK over an old backup", ["-A2", "lzh", "-NOBAK"], area(backup=b"old"), None),
            ("an empty listing", ["-A2", "ARJ"], area(listing=b""), None),
            ("no listing", ["-A2", "ZIP"], area(listing=None), None),
            ("a directory for the listing", ["-A2", "ZIP"], listing_a_directory, None),
            ("a read-only backup", ["-A2", "ZIP"], read_only_backup, None),
            ("no archive name", ["-A2", "TXT"], area(), None),
            ("the usage screen", ["-A2"], area(), None),
            ("--help and --version", ["--help"], area(), None),
            ("an area above 400", ["-A401", "ZIP"], area(), None),
            ("no configuration", ["-A2", "ZIP", "-N7"], lambda top: None, None),
            ("a file base that names a missing drive", ["-A2", "ZIP"], area(base=b"Q:\\FILES\\"), None),
            ("a file base with control bytes", ["-A2", "ZIP"], area(base=b"X\x1b]0;\x07\\"), None),
            ("TRV with control bytes", ["-A2", "ZIP"], area(), "C:\\\x1b[31m\x7f"),
        ]
        for what, args, setup, trv in cases:
            for build in BUILDS:
                with self.subTest(what, build=build):
                    self.fresh()
                    results = []
                    for name, exe, runner in (("static", None, None), ("glibc", os.path.join(GLIBC, build), [])):
                        top = self.path(name)
                        os.mkdir(top)
                        setup(top)
                        r = run(build, args, top, trv=trv, exe=exe, runner=runner)
                        files = {os.path.relpath(os.path.join(t, n), top): read(os.path.join(t, n))
                                 for t, _, names in os.walk(top) for n in names}
                        results.append((r.out, r.status, r.err.replace(top.encode(), b"TOP"), files))
                    self.assertEqual(results[0], results[1])


if __name__ == "__main__":
    unittest.main()
