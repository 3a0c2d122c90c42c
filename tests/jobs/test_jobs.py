# SPDX-License-Identifier: BSD-2-Clause
"""The nightly jobs that ship with the programs, each run as a sysop would
run it over a file base of 20 areas with the faults a file base has: an
area without a listing, a listing lost beside its backup, a backup that
cannot be replaced, an unmapped drive, a mistyped format, cron's PATH.
Every area is tried, and the log tells each fault for what it is."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "dos"))
from arctest import PLATFORM, RUNNER, Result, config_bytes, program, read, retried, write  # noqa: E402
from dossession import DOS, DOSBOX, dosbox  # noqa: E402

EXAMPLES = os.path.join(HERE, "..", "..", "examples")
LISTING = b"ONE.ARJ 1 file\r\nTWO.LZH see NEWS.ZOO\r\n\x1a"
CONVERTED = b"ONE.ZIP 1 file\r\nTWO.ZIP see NEWS.ZIP\r\n\x1a"
BBS_UID, BBS_GID = 4242, 4242

# Area 5 has no listing; area 7 lost its listing, and only its backup is
# left; area 9's old backup cannot be replaced.  The others convert.
EMPTY, LOST, STUCK = 5, 7, 9
GOOD = [a for a in range(1, 21) if a not in (EMPTY, LOST, STUCK)]


def dos_text(path):
    """A text of the examples with CR LF line ends, as DOS and Windows read it."""
    return read(path).replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


class Base(unittest.TestCase):
    """A scratch directory holding TARVEL\\CONFIG.TRV, whose file base is
    TARVEL\\FILES\\ beside it, with areas 1 to 20."""

    def lay(self):
        self.root = tempfile.mkdtemp(prefix="arcmend-job-")
        self.addCleanup(shutil.rmtree, self.root, True)
        write(self.path("TARVEL", "CONFIG.TRV"), config_bytes(self.filebase()))
        for a in range(1, 21):
            if a != EMPTY:
                write(self.listing(a), LISTING)
        os.rename(self.listing(LOST), self.listing(LOST, "BAK"))
        self.stuck()

    def filebase(self):
        return b"C:\\TARVEL\\FILES\\"

    def stuck(self):
        """Makes area 9's old backup one that cannot be removed: a directory
        in its place, which no platform deletes (DOSBox deletes a read-only
        host file all the same, when it may)."""
        os.makedirs(self.listing(STUCK, "BAK"))

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def listing(self, area, ext="BBS"):
        return self.path("TARVEL", "FILES", "AREA1", "FILE%03d.%s" % (area, ext))

    def assertAreas(self):
        """Every good area converted; the others as they were."""
        for a in GOOD:
            self.assertEqual(read(self.listing(a)), CONVERTED, "area %d" % a)
            self.assertFalse(os.path.exists(self.listing(a, "BAK")), "area %d" % a)
        self.assertFalse(os.path.exists(self.listing(EMPTY)))
        self.assertFalse(os.path.exists(self.listing(LOST)))
        self.assertEqual(read(self.listing(LOST, "BAK")), LISTING)
        self.assertEqual(read(self.listing(STUCK)), LISTING)

    def assertUntouched(self):
        for a in GOOD:
            self.assertEqual(read(self.listing(a)), LISTING, "area %d" % a)


def batch_statuses():
    """The status lines the DOS and Windows batch files log for the 20 areas:
    an area with no listing fails, as DOS cannot tell it from a bad one; a
    listing lost beside its backup is told apart."""
    lines = []
    for a in range(1, 21):
        if a == EMPTY:
            lines.append("area %d: status 1: FAILED: no listing, or it cannot be opened" % a)
        elif a == LOST:
            lines.append("area %d: status 1: FAILED: only its backup is left: rename it" % a)
        elif a == STUCK:
            lines.append("area %d: status 3: FAILED: TRV wrong, or backup cannot be made" % a)
        else:
            lines.append("area %d: status 0: converted" % a)
    return lines


def as_bbs_user():
    os.setgroups([])
    os.setgid(BBS_GID)
    os.setuid(BBS_UID)


@unittest.skipIf(PLATFORM != "posix" or RUNNER, "the Linux job runs the programs of this machine")
class LinuxJob(Base):
    """examples/linux: the script, run as the BBS user with cron's PATH, and
    its systemd units and crontab line."""

    SCRIPT = os.path.join(EXAMPLES, "linux", "arcmend-nightly")

    def setUp(self):
        self.lay()
        # The script and the program side by side, as installed, where
        # cron's PATH would not find them.
        self.bin = self.path("bin")
        os.mkdir(self.bin)
        for source in (self.SCRIPT, program("arcmend")):
            shutil.copy(source, self.bin)
        if os.geteuid() == 0:
            for root, dirs, files in os.walk(self.root):
                for n in dirs + files + ["."]:
                    os.chown(os.path.join(root, n), BBS_UID, BBS_GID)
        os.chmod(self.listing(STUCK, "BAK"), 0o444)

    def stuck(self):
        write(self.listing(STUCK, "BAK"), b"an old backup, read-only\r\n")

    def job(self, args, drives=True, **env):
        """Runs the script as cron runs it: with cron's PATH and no other
        environment than the job's own, as the BBS user where the tests
        run as root."""
        environ = {"PATH": "/usr/bin:/bin", "HOME": self.root, "TRV": "C:\\TARVEL", "TMPDIR": self.root}
        if drives:
            environ["DOSDRIVE_C"] = self.root
        environ.update(env)
        environ = {k: v for k, v in environ.items() if v is not None}
        return subprocess.run([os.path.join(self.bin, "arcmend-nightly")] + args, env=environ, cwd="/",
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                              preexec_fn=as_bbs_user if os.geteuid() == 0 else None)

    def log(self):
        """The log's lines without their time stamps."""
        lines = read(self.path("night.log")).decode().splitlines()
        for line in lines:
            self.assertRegex(line, r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ")
        return [line[20:] for line in lines]

    def test_a_night_over_twenty_areas(self):
        r = self.job(["-l", self.path("night.log"), "ZIP", "1-4", "5", "6-20"])
        # The log holds the night; standard error, which cron mails, the
        # one line that says it went wrong.
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (1, b"", b"arcmend-nightly: 2 of 20 areas failed: see %s\n" % self.path("night.log").encode()))
        log = self.log()
        self.assertEqual(len(log), 21, log)
        for a in GOOD:
            self.assertIn("area %d: status 0: converted (Processed 3 Files Converted 3 Filenames)" % a, log)
        self.assertIn("area %d: status 1: no listing in this area" % EMPTY, log)
        lost = [line for line in log if line.startswith("area %d:" % LOST)]
        self.assertRegex(lost[0], r"^area 7: status 1: FAILED: the listing is lost, and its backup is there: "
                                  r"arcmend: cannot open .*/FILE007.BBS: No such file or directory; ")
        stuck = [line for line in log if line.startswith("area %d:" % STUCK)]
        self.assertRegex(stuck[0], r"^area 9: status 3: FAILED: the listing could not become the backup; "
                                   r"the listing is unchanged: arcmend: cannot remove .*/FILE009.BAK: "
                                   r"the file is read-only \(chmod u\+w makes it writable\); ")
        self.assertEqual(log[-1], "done: 17 converted, 1 without a listing, 2 failed")
        self.assertAreas()
        if os.geteuid() == 0:
            self.assertEqual(os.stat(self.listing(1))[4:6], (BBS_UID, BBS_GID))

    def test_what_no_conversion_means(self):
        # A fault that every area would meet ends the night at the first
        # area, logged once with its reason, status 2; a night of areas
        # without listings is told apart from a clean one; a clean night
        # says nothing on standard error.
        config = lambda: self.path("TARVEL", "CONFIG.TRV")  # noqa: E731 (each case lays a base of its own)
        files = lambda: self.path("TARVEL", "FILES")  # noqa: E731
        unreachable = "FAILED: the Tarvel configuration cannot be opened (TRV, DOSDRIVE_), so no area can be converted"
        lost = "FAILED: the file base cannot be found, so no area can be converted"
        for what, args, env, change, status, lines in (
            ("no such areas", ["ZIP", "30-31"], {}, None, 2,
             [r"area 30: status 1: no listing in this area", r"area 31: status 1: no listing in this area",
              r"done: 0 converted, 2 without a listing, 0 failed",
              r"FAILED: no area was converted: check TRV, the DOSDRIVE_ variables and the areas given"]),
            ("TRV's drive unmapped", ["ZIP", "1-2"], {"drives": False}, None, 2,
             [re.escape(unreachable) + r": arcmend: cannot open C:\\TARVEL\\CONFIG.TRV: drive C: has no host "
                                       r"directory \(set DOSDRIVE_C to one\)"]),
            ("TRV unset", ["ZIP", "1-2"], {"TRV": None}, None, 2,
             [re.escape(unreachable) + r": arcmend: TRV is not set: it names the Tarvel directory; "]),
            ("TRV mistyped", ["ZIP", "1-2"], {"TRV": "C:\\TARVL"}, None, 2,
             [re.escape(unreachable) + r": arcmend: cannot open .*/TARVL/CONFIG.TRV: the directory .*/TARVL "
                                       r"does not exist$"]),
            ("the configuration unreadable", ["ZIP", "1-2"], {}, lambda: os.chmod(config(), 0), 2,
             [re.escape(unreachable) + r": arcmend: cannot open .*/TARVEL/CONFIG.TRV: Permission denied$"]),
            ("the file base's drive unmapped", ["ZIP", "1"], {}, lambda: write(config(), config_bytes(b"D:\\FILES\\")),
             2, [re.escape(lost) + r": arcmend: cannot open D:\\FILES\\AREA1\\FILE001.BBS: drive D: has no host "
                                   r"directory \(set DOSDRIVE_D to one\); arcmend: the file base directory "
                                   r"D:\\FILES, which .*/CONFIG.TRV names, is on a drive with no host directory$"]),
            ("the file base missing", ["ZIP", "1-3"], {}, lambda: os.rename(files(), files() + ".old"), 2,
             [re.escape(lost) + r": arcmend: cannot open .*/FILES/AREA1/FILE001.BBS: the directory .*/FILES "
                                r"does not exist; arcmend: the file base directory .*/FILES, which .*/CONFIG.TRV "
                                r"names, does not exist$"]),
            ("the configuration cut short", ["ZIP", "1-3"], {},
             lambda: write(config(), config_bytes(b"C:\\TARVEL\\FILES\\")[:100]), 2,
             [re.escape(lost) + r": arcmend: cannot open /AREA1/FILE001.BBS: the directory /AREA1 does not "
                                r"exist; arcmend: .*/CONFIG.TRV ends before the file base directory it should "
                                r"name: the area was looked for in the current directory$"]),
            ("a clean night", ["ZIP", "1-4"], {}, None, 0,
             [r"area %d: status 0: converted" % a for a in range(1, 5)] +
             [r"done: 4 converted, 0 without a listing, 0 failed$"]),
        ):
            with self.subTest(what):
                self.lay()
                if os.geteuid() == 0:
                    for root, dirs, names in os.walk(self.root):
                        for n in dirs + names + ["."]:
                            os.chown(os.path.join(root, n), BBS_UID, BBS_GID)
                if change:
                    change()
                r = self.job(["-l", self.path("night.log")] + args, **env)
                self.assertEqual(r.returncode, status, r)
                log = self.log()
                self.assertEqual(len(log), len(lines), log)
                for line, pattern in zip(log, lines):
                    self.assertRegex(line, "^" + pattern)
                said = {0: b"", 2: b"arcmend-nightly: the night failed at its first area: see %s\n"}[status]
                if what == "no such areas":
                    said = b"arcmend-nightly: no area was converted: see %s\n"
                self.assertEqual(r.stderr, said.replace(b"%s", self.path("night.log").encode()))

    def test_an_awk_without_strftime_leaves_the_time_to_date(self):
        fake = self.path("fakebin")
        os.mkdir(fake)
        write(os.path.join(fake, "awk"), b"#!/bin/sh\nexit 2\n")
        os.chmod(os.path.join(fake, "awk"), 0o755)
        r = self.job(["-l", self.path("night.log"), "ZIP", "1-4"], PATH=fake + ":/usr/bin:/bin")
        self.assertEqual((r.returncode, r.stderr), (0, b""), r)
        self.assertEqual(self.log()[-1], "done: 4 converted, 0 without a listing, 0 failed")

    def test_a_path_is_logged_as_it_is(self):
        # A DOS path on a drive with no mapping keeps its backslashes: \n,
        # \c and \t in it are the path's, never the log's line ends.
        r = self.job(["-l", self.path("night.log"), "ZIP", "1-2"], drives=False, TRV="Q:\\new\\cfg\\tarvel")
        self.assertEqual(r.returncode, 2, r)
        log = self.log()
        self.assertEqual(len(log), 1, log)
        self.assertIn("cannot open Q:\\new\\cfg\\tarvel\\CONFIG.TRV: drive Q: has no host directory", log[0])

    def test_a_log_that_is_not_the_jobs_own_is_refused(self):
        # Where another user could change the log's directory, or the log is
        # not a plain file of the job's user's own, of one name, the job
        # never opens it: it appends through no link and to no one else's
        # file, and a FIFO there never holds it up.  It converts nothing.
        target = self.path("elsewhere")

        def place(mode=0o700, owner=BBS_UID):
            shared = self.path("logs")
            os.mkdir(shared)
            os.chown(shared, owner, BBS_GID)
            os.chmod(shared, mode)
            return os.path.join(shared, "night.log")

        night = self.path("night.log")
        cases = {
            "a symbolic link": (lambda: (os.symlink(target, night), night)[1], b"is a symbolic link"),
            "a FIFO": (lambda: (os.mkfifo(night), night)[1], b"is not a plain file"),
            "a second name of a file": (lambda: (os.link(target, night), night)[1],
                                        b"is not a file of this user's own, of one name"),
            "a directory others can write": (lambda: place(0o1777), b"directory that other users can change"),
        }
        if os.geteuid() == 0:
            cases["another user's file"] = (lambda: (write(night, b""), os.chown(night, 0, 0), night)[2],
                                            b"is not a file of this user's own, of one name")
            cases["another user's directory"] = (lambda: place(0o755, owner=1001),
                                                 b"is in a directory of another user's")
        for what, (make, said) in cases.items():
            with self.subTest(what):
                for name in ("night.log", "logs"):
                    path = self.path(name)
                    if os.path.isdir(path) and not os.path.islink(path):
                        shutil.rmtree(path)
                    elif os.path.lexists(path):
                        os.remove(path)
                write(target, b"not the job's\n")
                os.chown(target, BBS_UID, BBS_GID) if os.geteuid() == 0 else None
                log = make()
                r = self.job(["-l", log, "ZIP", "1"])
                self.assertEqual(r.returncode, 1, r)
                self.assertIn(said, r.stderr)
                self.assertEqual(read(target), b"not the job's\n")
                self.assertUntouched()

    def test_a_wrong_command_line_converts_nothing(self):
        for args, said in ((["ZPI", "1-20"], b"ZPI is none of ARJ ZIP"), (["ZIP", "1-20", "21-"], b"not an area"),
                           (["ZIP", "0-3"], b"areas are 1 to 400"), (["ZIP"], b"usage")):
            with self.subTest(args):
                r = self.job(args)
                self.assertEqual((r.returncode, r.stdout), (64, b""), r)
                self.assertIn(said, r.stderr)
        self.assertUntouched()

    def test_the_units_and_the_crontab_line(self):
        # The crontab line, run by the shell that cron gives it, with its
        # paths made this test's.
        line = [l for l in read(os.path.join(EXAMPLES, "linux", "arcmend-nightly.cron")).decode().splitlines()
                if l and not l.startswith("#") and "=" not in l.split()[0]][0]
        fields = line.split(None, 6)
        self.assertEqual(len(fields), 7, line)
        self.assertEqual(fields[5], "bbs")
        command = fields[6].replace("/usr/local/bin/arcmend-nightly", os.path.join(self.bin, "arcmend-nightly"))
        command = command.replace("/srv/bbs/c", self.root).replace("1-40", "1-4")
        r = subprocess.run(["/bin/sh", "-c", command], env={"PATH": "/usr/bin:/bin", "HOME": self.root},
                           cwd="/", timeout=120, preexec_fn=as_bbs_user if os.geteuid() == 0 else None)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(read(self.path("arcmend-nightly.log")).count(b"status 0: converted"), 4)

        analyze = shutil.which("systemd-analyze")
        if not analyze:
            self.skipTest("systemd-analyze missing (Debian: systemd)")
        units = self.path("units")
        os.mkdir(units)
        write(self.path("default"), b"TRV=C:/TARVEL\nDOSDRIVE_C=/srv/bbs/c\nFORMAT=ZIP\nAREAS=1-40\n")
        for name in ("arcmend-nightly.service", "arcmend-nightly.timer"):
            text = read(os.path.join(EXAMPLES, "linux", name))
            text = text.replace(b"/usr/local/bin/arcmend-nightly", self.SCRIPT.encode())
            text = text.replace(b"EnvironmentFile=/etc/default/arcmend-nightly",
                                b"EnvironmentFile=" + self.path("default").encode())
            write(os.path.join(units, name), text)
        r = subprocess.run([analyze, "verify", "--man=no", "arcmend-nightly.service", "arcmend-nightly.timer"],
                           cwd=units, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        self.assertEqual((r.returncode, r.stdout), (0, b""))


@unittest.skipUnless(PLATFORM == "posix" and DOSBOX and os.path.exists(os.path.join(DOS, "ARCMEND.COM")),
                     "dosbox or the .COM programs missing")
class DosJob(Base):
    """examples/dos/NIGHTLY.BAT in DOSBox's shell, which has no FOR."""

    def test_a_night_over_twenty_areas(self):
        self.lay()
        shutil.copy(os.path.join(DOS, "ARCMEND.COM"), self.root)
        write(self.path("NIGHTLY.BAT"), dos_text(os.path.join(EXAMPLES, "dos", "NIGHTLY.BAT")))
        # A second Tarvel directory whose file base is on a drive DOSBox
        # has not mounted.
        write(self.path("TARVELD", "CONFIG.TRV"), config_bytes(b"D:\\FILES\\"))
        areas = " ".join(str(a) for a in range(1, 21))
        run = ["@ECHO OFF", "SET TRV=C:\\TARVEL", "SET ARCBASE=C:\\TARVEL\\FILES", "CALL NIGHTLY.BAT zip " + areas,
               "ECHO [%ARCFAIL%]> FAIL1.TXT",
               "SET ARCLOG=C:\\WRONG.LOG", "CALL NIGHTLY.BAT ZPI 1 2", "ECHO [%ARCFAIL%]> FAIL2.TXT",
               "SET ARCLOG=C:\\UNMAPPED.LOG", "SET TRV=C:\\TARVELD", "CALL NIGHTLY.BAT ZIP 1",
               "ECHO [%ARCFAIL%]> FAIL3.TXT", "EXIT"]
        write(self.path("RUN.BAT"), ("\r\n".join(run) + "\r\n").encode())
        dosbox(self.root)
        log = read(self.path("NIGHTLY.LOG")).split(b"\r\n")
        statuses = [line for line in log if line.startswith(b"area ")]
        self.assertEqual([line.decode() for line in statuses], batch_statuses())
        # Each line of the log after a conversion is its own: the summary
        # ends before the status line.
        self.assertIn(b"\xfe Processed 3 Files Converted 3 Filenames\r\narea 1: status 0: converted\r\n",
                      read(self.path("NIGHTLY.LOG")))
        self.assertEqual([read(self.path("FAIL%d.TXT" % n)).strip() for n in (1, 2, 3)], [b"[1]"] * 3)
        self.assertEqual(read(self.path("WRONG.LOG")), b"ZPI is none of ARJ ZIP SDN LZH ARC PAK SQZ ICE ZOO LHA\r\n")
        self.assertIn(b"area 1: status 1: FAILED", read(self.path("UNMAPPED.LOG")))
        self.assertAreas()
        # Within 79 columns, as a DOS editor shows it.
        for n, line in enumerate(read(os.path.join(EXAMPLES, "dos", "NIGHTLY.BAT")).splitlines(), 1):
            self.assertLessEqual(len(line), 79, "line %d" % n)


@unittest.skipUnless(PLATFORM == "win", "the Windows job runs the Windows programs (the Windows build's tests)")
class WindowsJob(Base):
    """examples/windows/nightly.cmd in Wine's cmd."""

    def filebase(self):
        # The scratch directory as Wine sees it: Z: is the host's root.
        return b"Z:" + self.root.replace("/", "\\").encode() + b"\\TARVEL\\FILES\\"

    def test_a_night_over_twenty_areas(self):
        self.lay()
        for name in ("arcmend", "arcm286"):
            shutil.copy(program(name), self.root)
        write(self.path("nightly.cmd"), dos_text(os.path.join(EXAMPLES, "windows", "nightly.cmd")))
        script = "Z:" + self.path("nightly.cmd").replace("/", "\\")
        env = dict(os.environ, TRV="Z:" + self.path("TARVEL").replace("/", "\\"))
        env.pop("ARCLOG", None)
        # As the Task Scheduler starts it: in System32, with the programs on
        # no PATH; the script finds them beside itself.
        system32 = os.path.join(os.environ.get("ARCMEND_WINEPREFIX", ""), "drive_c", "windows", "system32")
        cwd = system32 if os.path.isdir(system32) else "/"
        results = []
        for n, args in enumerate((["ZIP", "1-4", "5", "6-20"], ["ZPI", "1"], ["ZIP"])):
            # Wine's output goes to files: a pipe may be held open by a
            # server that lingers after the program.  The script says why
            # on standard error when it refuses its command line: a launch
            # for one of those that printed nothing at all never ran it,
            # and is tried again (and counted).
            for attempt in range(3):
                with open(self.path("out%d.txt" % n), "wb") as out, open(self.path("err%d.txt" % n), "wb") as err:
                    status = subprocess.run(RUNNER + ["cmd", "/c", script] + args, env=env, cwd=cwd,
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                            timeout=300).returncode
                said = Result(read(self.path("out%d.txt" % n)), status, read(self.path("err%d.txt" % n)))
                if n == 0 or said.out or said.err or attempt == 2:
                    break
                retried("nightly.cmd", args, said)
            results.append((status, said.err))
        self.assertEqual(results[0][0], 1, results)
        self.assertEqual(results[1][0], 2, results)
        self.assertIn(b"ZPI is none of ARJ ZIP", results[1][1])
        self.assertEqual(results[2][0], 2, results)
        log = read(self.path("nightly.log")).decode("ascii", "replace").split("\r\n")
        statuses = [re.sub(r"^.*? (area \d+:)", r"\1", line) for line in log if " area " in line]
        self.assertEqual(statuses, batch_statuses())
        text = "\n".join(log)
        self.assertIn("the listing is missing, but its backup", text)
        self.assertRegex(log[-2], r" done: 17 converted, 3 failed$")
        self.assertAreas()


if __name__ == "__main__":
    unittest.main()
