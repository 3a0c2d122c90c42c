# SPDX-License-Identifier: BSD-2-Clause
"""What only the Windows programs meet: the read-only attribute that Wine
run as root would not enforce, a directory in the backup's place, names the
host stores in lower case, and two runs that take turns on the area's
named mutex."""
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest
import zipfile

from arctest import (B, BUILD, BUILDS, DB, DL, DT, L, PLATFORM, RUNNER, STALE, LockBoundBase, Reader, Scratch, T, banner,
                     cannot, command, diagnostics, environment, plain_cost, program, read, run, usage, wait_for_op,
                     within, write)

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "package"))
import dostexts  # noqa: E402

OBJDUMP = shutil.which("x86_64-w64-mingw32-objdump") or shutil.which("objdump")

# What the programs may import: each of these is in Windows XP's KERNEL32.DLL
# and MSVCRT.DLL (32-bit, and x64 for the few the x64 runtime adds).  A new
# import must be checked against XP before it joins the list.
WINDOWS_XP_IMPORTS = {
    "kernel32.dll": set("""
        CloseHandle CompareFileTime CreateDirectoryA CreateEventA CreateFileA CreateFileW CreateMutexA CreateThread
        DeleteCriticalSection DeleteFileA DuplicateHandle
        EnterCriticalSection ExitProcess FindClose FindFirstFileA FindNextFileA
        FlushFileBuffers FormatMessageA FreeLibrary GetConsoleMode GetCurrentProcess GetCurrentProcessId
        GetDiskFreeSpaceExA GetEnvironmentVariableW GetFileAttributesA GetFileInformationByHandle
        GetCurrentThreadId GetFileSizeEx GetFileType GetFullPathNameA GetFullPathNameW GetLastError
        GetModuleFileNameW GetModuleHandleA GetOEMCP GetProcAddress GetStartupInfoW GetStdHandle GetSystemTimeAsFileTime
        GetTickCount
        InitializeCriticalSection LCMapStringW LeaveCriticalSection LoadLibraryA MoveFileExA
        MultiByteToWideChar QueryPerformanceCounter ReadFile RemoveDirectoryA ResetEvent SetConsoleCtrlHandler
        SetEndOfFile SetErrorMode SetEvent
        SetFileApisToOEM SetFileAttributesA SetFilePointerEx SetLastError SetUnhandledExceptionFilter Sleep TlsGetValue
        VirtualProtect VirtualQuery WaitForSingleObject WideCharToMultiByte WriteConsoleW WriteFile
        __C_specific_handler lstrcmpA lstrcpyA lstrcpynA lstrlenA""".split()),
    "msvcrt.dll": set("""
        __iob_func __p__commode __p__fmode __p__wcmdln __set_app_type __setusermatherr __wgetmainargs
        __winitenv _amsg_exit _cexit _commode _fmode _initterm _iob _onexit _wcmdln abort calloc exit
        fprintf free fwrite malloc memchr memcpy signal strlen strncmp vfprintf""".split()),
}


def imports(exe):
    """{DLL, lower case: the names it imports} of a Windows program."""
    found, dll = {}, None
    for line in subprocess.run([OBJDUMP, "-p", exe], check=True, stdout=subprocess.PIPE).stdout.decode().splitlines():
        m = re.match(r"\s*DLL Name: (\S+)", line)
        if m:
            dll = m.group(1).lower()
            found[dll] = set()
            continue
        m = re.match(r"\t[0-9a-f]+\t +\d+ +(\w+)$", line)
        if m and dll:
            found[dll].add(m.group(1))
    return found


def zip_name():
    """The ZIP of the programs: win32 for 32-bit ones, win64 for x64."""
    with open(program("arcmend"), "rb") as f:
        data = f.read(4096)
    pe = int.from_bytes(data[0x3C:0x40], "little")
    return "arcmend-1.03a-%s.zip" % ("win32" if data[pe + 4:pe + 6] == b"\x4c\x01" else "win64")


@unittest.skipUnless(PLATFORM == "win", "the Windows programs")
class Windows(Scratch):
    def test_read_only_temporary_is_not_emptied(self):
        for build in BUILDS:
            with self.subTest(build=build):
                self.fresh()
                self.base({L: b"A.ARJ", T: b"read-only, keep me"})
                os.chmod(self.path(T), 0o444)  # the read-only attribute, as Wine sees it
                r = run(build, ["-A2", "ZIP", "-NOBAK"], self.dir)
                self.assertRun(r, 2, banner(build) + b"Error creating " + DT + b"\r\n",
                               diagnostics(build, cannot(b"create", rb"AREA1\\\$\$FILES\.B!S")))
                self.assertEqual(self.files("AREA1"), {"FILE002.BBS": b"A.ARJ", "$$FILES.B!S": b"read-only, keep me"})

    def test_directory_in_the_backups_place(self):
        self.base({L: b"A.ARJ", B + "/inside": b"x"})
        r = run("arcmend", ["-A2", "ZIP"], self.dir)
        self.assertRun(r, 3, banner("arcmend") + b"Converting " + DL + b" to ZIP\r\nError deleting " + DB
                       + b"Error renaming " + DL + b" to " + DB + b"\r\n",
                       diagnostics("arcmend", cannot(b"remove", rb"AREA1\\FILE002\.BAK"),
                                   cannot(b"rename to", rb"AREA1\\FILE002\.BAK")))
        self.assertEqual(read(self.path(L)), b"A.ARJ")
        self.assertEqual(read(self.path(T)), b"A.ZIP")

    def test_a_pipe_in_the_listings_place_is_refused_at_once(self):
        # A host FIFO is a pipe to Windows: it would hold the run for ever.
        self.base({})
        os.makedirs(self.path("AREA1"))
        os.mkfifo(self.path(L))
        r = run("arcmend", ["-A2", "ZIP"], self.dir, timeout=60)
        self.assertRun(r, 1, banner("arcmend") + b"ERROR accessing area number 2 \r\n" + usage("arcmend"),
                       diagnostics("arcmend", cannot(b"open", rb"AREA1\\FILE002\.BBS",
                                                     b"it is a device or a pipe, not a file")))

    def test_names_stored_in_lower_case(self):
        self.base({"files/area1/file002.bbs": b"A.ARJ B.LZH"}, b"FILES\\")
        r = run("arcmend", ["-A2", "ZIP"], self.dir)
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"Converting FILES\\AREA1\\FILE002.BBS to ZIP\r\n", r.out)
        converted = {n.upper(): read(self.path("files", "area1", n)) for n in os.listdir(self.path("files", "area1"))}
        self.assertEqual(converted, {"FILE002.BBS": b"A.ZIP B.ZIP", "FILE002.BAK": b"A.ARJ B.LZH"})

    def test_look_alike_characters_are_never_taken_for_others(self):
        # Full-width letters and digits, which code page 437 lacks, "best
        # fit" into -A2, ZIP and TARVEL where nothing asks otherwise: the run
        # would convert an area no one named.  They are '?' here, as a DOS
        # program would never have had them.
        cases = [
            ("the command line", ["\uff0d\uff21\uff12", "\uff3a\uff29\uff30"], "TARVEL", 3),
            ("TRV", ["-A2", "ZIP"], "TAR\uff36EL", 3),
        ]
        for name, args, trv, status in cases:
            with self.subTest(name):
                self.fresh()
                self.base({L: b"A.ARJ"}, config="TARVEL/CONFIG.TRV")
                r = run("arcmend", args, self.dir, trv=trv, env={"LC_ALL": "C.UTF-8"})
                self.assertEqual(r.status, status, r)
                self.assertEqual(self.files(), {"TARVEL/CONFIG.TRV": read(self.path("TARVEL", "CONFIG.TRV")),
                                                L: b"A.ARJ"})

    def test_lock_held_past_the_bound(self):
        # A run that hangs holding the area: the next gives up after 30 s.
        self.assertGivesUpWhileHeldAs("AREA1\\FILE002.BBS")

    def test_the_lock_is_one_whatever_the_case_of_the_path(self):
        # Two nodes whose configurations spell the file base in another case
        # still take turns: Windows names ignore case, and so does the lock.
        self.assertGivesUpWhileHeldAs("area1\\file002.bbs")

    def test_the_new_listing_is_flushed_before_the_swap(self):
        # Wine's relay trace, narrowed to three calls, shows the run flush
        # the new listing's handle to the disk before its first rename.
        # (Wine cannot make that call fail, so its failure is left to the
        # fake platform's tests.)
        calls = "KERNEL32.CreateFileA;KERNEL32.FlushFileBuffers;KERNEL32.MoveFileExA"
        subprocess.run(RUNNER + ["reg", "add", "HKCU\\Software\\Wine\\Debug", "/v", "RelayInclude", "/t", "REG_SZ",
                                 "/d", calls, "/f"], env=environment(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        self.base({L: b"A.ARJ"})
        r = run("arcmend", ["-A2", "ZIP"], self.dir, env={"ARCMEND_WINEDEBUG": "+relay"})
        self.assertEqual(r.status, 0, r)
        trace = r.err.decode("latin-1")
        created = re.search(r"Call KERNEL32\.CreateFileA\([0-9a-f]+ \"AREA1\\\\\$\$FILES\.B!S\".*?\n"
                            r".*?Ret  KERNEL32\.CreateFileA\(\) retval=([0-9a-f]+)", trace, re.S)
        self.assertIsNotNone(created, trace[:2000])
        flushed = trace.find("Call KERNEL32.FlushFileBuffers(%s)" % created.group(1), created.end())
        renamed = trace.find("Call KERNEL32.MoveFileExA(", created.end())
        self.assertGreater(flushed, 0, "the new listing was never flushed")
        self.assertLess(flushed, renamed, "the new listing was flushed after the swap began")

    def test_a_mutex_abandoned_by_a_killed_holder_is_taken(self):
        # The holder is killed while a run waits for it: the run gets the
        # mutex, abandoned, and converts at once.
        self.base({L: b"A.ARJ"})
        holder = self.hold("AREA1\\FILE002.BBS")
        out = self.path("out")
        with open(out, "wb") as f:
            waiting = subprocess.Popen(command("arcmend") + ["-A2", "ZIP"], cwd=self.dir, env=environment(),
                                       stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.STDOUT)
        time.sleep(3)  # Wine's start, and the wait for the mutex
        self.assertIsNone(waiting.poll(), read(out))
        holder.kill()
        self.assertEqual(waiting.wait(timeout=30), 0, read(out))
        self.assertEqual(read(self.path(L)), b"A.ZIP")

    def hold(self, path):
        """Holds the mutex of a run on the listing at path, from another
        process, until the test ends or kills it."""
        held = self.path("held")
        holder = subprocess.Popen(command("holdlock", exe=program("holdlock")) + [path, "60"],
                                  cwd=self.dir, env=environment(), stdin=subprocess.DEVNULL,
                                  stdout=open(held, "wb"), stderr=subprocess.DEVNULL)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        deadline = time.monotonic() + 60
        while read(held) != b"held\r\n" and read(held) != b"held\n":
            self.assertLess(time.monotonic(), deadline, "the lock was never taken")
            time.sleep(0.05)
        return holder

    def assertGivesUpWhileHeldAs(self, path):
        self.base({L: b"A.ARJ", B: b"old backup"})
        before = self.files()
        cost = plain_cost(self)
        self.hold(path)
        LockBoundBase.assertGivesUpAfterTheBound(self, cost)
        after = self.files()
        after.pop("held")
        self.assertEqual(after, before)

    def test_two_runs_at_once_take_turns(self):
        listing = b"".join(b"F%06d.ARJ some text\r\n" % i for i in range(200000))
        for round in range(3):
            self.fresh()
            self.base({L: listing})
            outs = [open(self.path("out%d" % k), "w+b") for k in range(2)]
            runs = [subprocess.Popen(command("arcmend") + ["-A2", target], cwd=self.dir, env=environment(),
                                     stdin=subprocess.DEVNULL, stdout=out, stderr=out)
                    for target, out in zip(("ZIP", "LZH"), outs)]
            results = [(p.wait(), read(out.name)) for p, out in zip(runs, outs)]
            for out in outs:
                out.close()
            self.assertEqual([status for status, _ in results], [0, 0], results)
            # Both converted in turn: the listing is one whole conversion, the
            # backup the other (or the original).
            self.assertIn(read(self.path(L)), (listing.replace(b".ARJ", b".ZIP"), listing.replace(b".ARJ", b".LZH")))
            self.assertNotIn("$$FILES.B!S", os.listdir(self.path("AREA1")))


@unittest.skipUnless(PLATFORM == "win", "the Windows programs")
class WindowsHeldListing(Scratch):
    def test_a_listing_held_open_keeps_the_old_backup(self):
        # A caller on another node reads the listing: it cannot be renamed
        # to the backup meanwhile.  The run fails with status 3, and the old
        # backup, set aside for the swap, is back under its name.
        self.base({L: b"A.ARJ", B: b"old backup"})
        held = self.path("held")
        holder = subprocess.Popen(command("holdopen", exe=program("holdopen")) + [L.replace("/", "\\"), "60"],
                                  cwd=self.dir, env=environment(), stdin=subprocess.DEVNULL,
                                  stdout=open(held, "wb"), stderr=subprocess.DEVNULL)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        deadline = time.monotonic() + 60
        while read(held) not in (b"held\r\n", b"held\n"):
            self.assertLess(time.monotonic(), deadline, "the listing was never held")
            self.assertIsNone(holder.poll())
            time.sleep(0.05)
        r = run("arcmend", ["-A2", "ZIP"], self.dir)
        self.assertEqual(r.status, 3, r)
        self.assertTrue(r.out.endswith(b"Error renaming " + DL + b" to " + DB + b"\r\n"), r)
        self.assertEqual(self.files("AREA1"), {"FILE002.BBS": b"A.ARJ", "FILE002.BAK": b"old backup",
                                               "$$FILES.B!S": b"A.ZIP"})


@unittest.skipUnless(PLATFORM == "win", "the Windows programs")
class WindowsBreak(Scratch):
    def test_ctrl_break_never_leaves_the_area_without_its_listing(self):
        # Ctrl-Break at moments over a run of a 47 MB listing: before the
        # swap the run ends with status 2 and no partial new listing; from
        # the swap on it waits, and the run ends with its own status.
        listing = b"".join(b"F%06d.ARJ some text\r\n" % i for i in range(2000000))
        converted = listing.replace(b".ARJ", b".ZIP")
        for delay in (200, 400, 600, 800, 1000):
            with self.subTest(delay=delay):
                self.fresh()
                self.base({L: listing})
                out = self.path("out")
                with open(out, "wb") as f:
                    subprocess.run(command("breakrun", exe=program("breakrun")) +
                                   [str(delay), "Z:" + program("arcmend").replace("/", "\\"), "-A2", "ZIP"],
                                   cwd=self.dir, env=environment(), stdin=subprocess.DEVNULL, stdout=f,
                                   stderr=subprocess.STDOUT, timeout=120)
                said = read(out)
                if b"not sent" in said:
                    break
                status = int(re.search(rb"exit (\d+)", said).group(1))
                self.assertIn(status, (0, 2), said)
                self.assertIn(read(self.path(L)), (listing, converted))
                self.assertFalse(os.path.exists(self.path(T)), said)
                if b"Creating " + DB in said or status == 0:
                    self.assertEqual(read(self.path(L)), converted, said)
        if b"not sent" in said:
            why = b" ".join(said.split(b"not sent: ")[1].split()[:2]).decode()
            self.skipTest("Wine delivers no console control events (GenerateConsoleCtrlEvent fails with %s); "
                          "this test is for a real Windows" % why)


@unittest.skipUnless(PLATFORM == "win" and os.path.exists(program("arcbreak")),
                     "the Windows programs' test build that breaks itself at a named step (arcbreak)")
class WindowsBreakAtStep(Scratch):
    def test_a_break_at_each_step_leaves_a_listing_and_no_lock(self):
        # Ctrl-Break after a named step, raised by the test build itself
        # (Wine sends none): up to the new listing's sync the run ends with
        # status 2 and its temporary gone; from the swap on the break waits,
        # and the run ends with its own status.  Either way a whole listing
        # is under its name, the backup is whole, and the area's lock (its
        # directory and record) is gone.
        listing = b"A.ARJ B.LZH some text\r\n" * 2000
        converted = listing.replace(b".ARJ", b".ZIP").replace(b".LZH", b".ZIP")
        old = b"the older backup"
        cases = (
            # the step and its count, the status, the listing and the backup after
            ("create:1", 2, listing, old),
            ("sync:1", 2, listing, old),
            ("rename:1", 0, converted, listing),  # the old backup set aside
            ("rename:2", 0, converted, listing),  # between the two renames of the swap
            ("rename:3", 0, converted, listing),
            ("droplock:1", 0, converted, listing),
        )
        for step, status, now, backup in cases:
            with self.subTest(step):
                self.fresh()
                self.base({L: listing, B: old})
                r = run("arcbreak", ["-A2", "ZIP"], self.dir, env={"ARCMEND_BREAK_AFTER": step})
                self.assertEqual(r.status, status, r)
                self.assertEqual(self.files("AREA1"), {"FILE002.BBS": now, "FILE002.BAK": backup}, r)
                self.assertEqual(sorted(os.listdir(self.path("AREA1"))), ["FILE002.BAK", "FILE002.BBS"], r)


# The Linux programs of this host, for the tests of both at once on one area.
LINUX = os.path.join(os.environ.get("ARCMEND_LINUX_BUILD", ""), "arcmend")
LINUX_SHIM = os.path.join(os.environ.get("ARCMEND_LINUX_BUILD", ""), "tests", "libfaultshim.so")


class LinuxBeside(Scratch):
    """A Windows run (under Wine) and a Linux run on one area at once: the
    one lock both take is the directory beside the listing."""

    LISTING = b"".join(b"F%06d.ARJ some text\r\n" % i for i in range(200000))

    def start(self, argv, name, env=None):
        out = open(self.path(name), "w+b")
        self.addCleanup(out.close)
        return subprocess.Popen(argv, cwd=self.dir, env=dict(environment(), **(env or {})),
                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)

    def linux(self, args, name, **faults):
        """The Linux program, with the fault library preloaded (into it,
        not through the Windows runner as the other tests have it)."""
        env = {"LD_PRELOAD": LINUX_SHIM}
        env.update({k: str(v) for k, v in faults.items()})
        return self.start([LINUX] + args, name, env)


@unittest.skipUnless(PLATFORM == "win" and os.path.exists(LINUX) and os.path.exists(LINUX_SHIM),
                     "the Windows programs, and the Linux ones (ARCMEND_LINUX_BUILD) with their fault library")
class WindowsBesideLinux(LinuxBeside):
    def windows_begun(self):
        """A Windows run that has begun its new listing (so holds the lock)."""
        windows = self.start(command("arcmend") + ["-A2", "ZIP"], "windows")
        deadline = time.monotonic() + 60
        while not os.path.exists(self.path(T)):
            self.assertLess(time.monotonic(), deadline, "the Windows run never began its new listing")
            self.assertIsNone(windows.poll(), read(self.path("windows")))
            time.sleep(0.005)
        return windows

    def test_a_windows_run_and_a_linux_run_take_turns(self):
        whole = [self.LISTING] + [self.LISTING.replace(b".ARJ", b"." + t) for t in (b"ZIP", b"LZH")]
        rng = random.Random(33)
        for round in range(4):
            what = "round %d" % round
            self.fresh()
            self.base({L: self.LISTING})
            reader = Reader(self.path(L), whole)
            reader.start()
            # In turn, either run starts first; the Linux one holds the area
            # for a while when it does (paused before its swap).
            log = self.path("log")
            if round % 2:
                first = self.linux(["-A2", "LZH"], "linux", FAULT_LOG=log, FAULT_PAUSE="rename", FAULT_PAUSE_AT=1,
                                   FAULT_PAUSE_MS=2000)
                wait_for_op(log, "rename", first)
                second = self.start(command("arcmend") + ["-A2", "ZIP"], "windows")
                runs = {"LZH": first, "ZIP": second}
            else:
                first = self.start(command("arcmend") + ["-A2", "ZIP"], "windows")
                time.sleep(rng.uniform(0.3, 1.5))
                second = self.linux(["-A2", "LZH"], "linux")
                runs = {"ZIP": first, "LZH": second}
            statuses = {target: p.wait(timeout=120) for target, p in runs.items()}
            self.assertEqual(reader.stop(), [], what)
            outputs = {n: read(self.path(n)) for n in ("windows", "linux")}
            self.assertEqual(list(statuses.values()), [0, 0], (what, outputs))
            # One converted the original and the other its result: the backup
            # is the listing before the run that made it.
            listing, backup = read(self.path(L)), read(self.path(B))
            self.assertIn(listing, whole[1:], what)
            self.assertIn(backup, whole[1:], what)
            self.assertNotEqual(listing, backup, what)
            self.assertEqual(sorted(os.listdir(self.path("AREA1"))), ["FILE002.BAK", "FILE002.BBS"], what)

    def test_a_killed_windows_holder_leaves_a_lock_the_linux_run_takes_over(self):
        listing = self.LISTING * 8  # 5 MiB: long enough a run to be killed in
        self.base({L: listing})
        windows = self.windows_begun()
        windows.kill()  # a power cut, as far as the area can tell
        windows.wait()
        self.assertTrue(os.path.isdir(self.path("AREA1", "$$FILES.LCK")))
        cost = plain_cost(self, listing=listing)  # the Windows program's: dearer than the Linux one's
        start = time.monotonic()
        linux = self.linux(["-A2", "LZH"], "linux")
        self.assertEqual(linux.wait(timeout=120), 0, read(self.path("linux")))
        waited = time.monotonic() - start
        self.assertGreaterEqual(waited, STALE - 0.5)  # no sign of life for 10 s
        self.assertLess(waited, within(STALE, cost))
        self.assertEqual(read(self.path(L)), listing.replace(b".ARJ", b".LZH"))
        self.assertEqual(read(self.path(B)), listing)
        self.assertEqual(sorted(os.listdir(self.path("AREA1"))), ["FILE002.BAK", "FILE002.BBS"])

    def test_a_stopped_windows_holder_is_taken_over_and_changes_nothing(self):
        # Stopped past the stale bound (a suspended machine): the Linux run
        # takes the lock over, and the Windows run goes on while the other
        # still holds it (its new listing's sync takes 8 s).  It finds
        # another's record and changes nothing.
        listing = self.LISTING * 8
        self.base({L: listing})
        whole = [listing] + [listing.replace(b".ARJ", b"." + t) for t in (b"ZIP", b"LZH")]
        reader = Reader(self.path(L), whole)
        reader.start()
        self.addCleanup(reader.stop)
        windows = self.windows_begun()
        os.kill(windows.pid, signal.SIGSTOP)
        linux = self.linux(["-A2", "LZH"], "linux", FAULT_PAUSE="fsync", FAULT_PAUSE_AT=1, FAULT_PAUSE_MS=8000)
        time.sleep(15)
        os.kill(windows.pid, signal.SIGCONT)
        self.assertIsNone(linux.poll(), "the Linux run was done before the Windows run went on")
        self.assertEqual(linux.wait(timeout=120), 0, read(self.path("linux")))
        self.assertEqual(windows.wait(timeout=120), 2, read(self.path("windows")))
        self.assertIn(b"the area's lock record changed during the run; nothing was changed",
                      read(self.path("windows")))
        self.assertEqual(reader.stop(), [])
        self.assertEqual(read(self.path(L)), whole[2])
        self.assertEqual(read(self.path(B)), listing)
        self.assertEqual(sorted(os.listdir(self.path("AREA1"))), ["FILE002.BAK", "FILE002.BBS"])


def complete(case, size):
    """The new listing is whole: the run is at its last checks."""
    try:
        return os.path.getsize(case.path(T)) == size and (time.sleep(1) or True)
    except OSError:
        return False


STOPPED = unittest.skipUnless(
                              PLATFORM == "win" and os.path.exists(LINUX) and os.path.exists(LINUX_SHIM)
                              and os.path.exists(program("arcbreak")),
                              "the Windows programs' test build (arcbreak), and the Linux ones "
                              "(ARCMEND_LINUX_BUILD) with their fault library")


@STOPPED
class WindowsPaused(LinuxBeside):
    """A Windows run that waits after its new listing's sync (the test
    build's ARCMEND_PAUSE_AFTER), as one whose sync a share makes slow."""

    def paused(self, milliseconds):
        listing = self.LISTING
        self.base({L: listing})
        windows = self.start(command("arcbreak") + ["-A2", "ZIP"], "windows",
                             {"ARCMEND_PAUSE_AFTER": "sync:1:%d" % milliseconds})
        deadline = time.monotonic() + 60
        while not complete(self, len(listing)):
            self.assertLess(time.monotonic(), deadline, "the Windows run never synced its new listing")
            self.assertIsNone(windows.poll(), read(self.path("windows")))
            time.sleep(0.005)
        return windows

    def test_a_slow_windows_holder_shows_signs_of_life_and_is_never_taken_over(self):
        # Its thread beats every two seconds while the run waits 15 s: the
        # Linux run beside it waits for it, past the stale bound, and then
        # converts the Windows run's result.
        windows = self.paused(15000)
        linux = self.linux(["-A2", "LZH"], "linux")
        self.assertEqual(windows.wait(timeout=120), 0, read(self.path("windows")))
        self.assertEqual(linux.wait(timeout=120), 0, read(self.path("linux")))
        self.assertNotIn(b"took over", read(self.path("linux")))
        whole = [self.LISTING.replace(b".ARJ", b"." + t) for t in (b"ZIP", b"LZH")]
        self.assertEqual((read(self.path(L)), read(self.path(B))), (whole[1], whole[0]))

    def test_another_file_at_the_new_listings_name_is_never_swapped_in(self):
        # While the run waits after its sync, its new listing is replaced by
        # another file of the same bytes: under Wine a file's index is its
        # inode's number, which the run's own, held open, keeps from being
        # given to the other.  The run swaps nothing in.
        windows = self.paused(3000)
        other = self.path("AREA1", "other")
        write(other, read(self.path(T)))
        os.remove(self.path(T))
        os.rename(other, self.path(T))
        self.assertEqual(windows.wait(timeout=120), 2, read(self.path("windows")))
        self.assertIn(b"the new listing was replaced during the run", read(self.path("windows")))
        self.assertEqual(read(self.path(L)), self.LISTING)


class WindowsStoppedAtAStep:
    """A Windows run stopped at one step for 15 s, past the stale bound,
    while a Linux run (its sync takes 8 s) takes its lock over: once it
    goes on, it touches nothing that is now the other's and ends with status
    2; the other converts what it finds; nothing is left.  The test build
    waits after the step (ARCMEND_PAUSE_AFTER), so that the test can stop
    it there."""
    STEP = None  # the step, the state of the area that shows the run has got there, what is left

    def test_a_windows_run_stopped_at_a_step_touches_nothing_of_the_linux_run(self):
        step, there, left = self.STEP
        listing = self.LISTING
        self.base({L: listing})
        whole = [listing] + [listing.replace(b".ARJ", b"." + t) for t in (b"ZIP", b"LZH")]
        reader = Reader(self.path(L), whole)
        reader.start()
        self.addCleanup(reader.stop)
        windows = self.start(command("arcbreak") + ["-A2", "ZIP"], "windows",
                             {"ARCMEND_PAUSE_AFTER": step + ":3000"})
        deadline = time.monotonic() + 60
        while not there(self, len(listing)):
            self.assertLess(time.monotonic(), deadline, "the Windows run never got to its %s" % step)
            self.assertIsNone(windows.poll(), read(self.path("windows")))
            time.sleep(0.005)
        os.kill(windows.pid, signal.SIGSTOP)
        linux = self.linux(["-A2", "LZH"], "linux", FAULT_PAUSE="fsync", FAULT_PAUSE_AT=1, FAULT_PAUSE_MS=8000)
        time.sleep(15)
        os.kill(windows.pid, signal.SIGCONT)
        self.assertIsNone(linux.poll(), "the Linux run was done before the Windows run went on")
        self.assertEqual(linux.wait(timeout=120), 0, read(self.path("linux")))
        self.assertEqual(windows.wait(timeout=120), 2, read(self.path("windows")))
        self.assertIn(b"the area's lock record changed during the run", read(self.path("windows")))
        self.assertEqual(reader.stop(), [])
        self.assertEqual({n: read(self.path("AREA1", n)) for n in os.listdir(self.path("AREA1"))},
                         left(whole))


@STOPPED
class WindowsStoppedBeforeTheCreate(WindowsStoppedAtAStep, LinuxBeside):
    STEP = ("locked:1", lambda case, size: os.path.exists(case.path("AREA1", "$$FILES.HLD")),
            lambda whole: {"FILE002.BBS": whole[2], "FILE002.BAK": whole[0]})


@STOPPED
class WindowsStoppedAfterTheLastCheck(WindowsStoppedAtAStep, LinuxBeside):
    STEP = ("unchanged:1", complete, lambda whole: {"FILE002.BBS": whole[2], "FILE002.BAK": whole[0]})


@STOPPED
class WindowsStoppedBetweenTheRenames(WindowsStoppedAtAStep, LinuxBeside):
    # The Linux run finishes the swap, then converts the listing it completed.
    STEP = ("rename:1", lambda case, size: os.path.exists(case.path(B)) and not os.path.exists(case.path(L)),
            lambda whole: {"FILE002.BBS": whole[2], "FILE002.BAK": whole[1]})


@unittest.skipUnless(PLATFORM == "win", "the Windows programs")
class WindowsPackage(Scratch):
    def test_zip_holds_programs_that_need_no_dll_beside_them(self):
        subprocess.run(["cpack", "-G", "ZIP", "-B", self.dir, "--config", os.path.join(BUILD, "CPackConfig.cmake")],
                       check=True, stdout=subprocess.DEVNULL)
        with zipfile.ZipFile(self.path(zip_name())) as z:
            self.assertEqual(sorted(z.namelist()),
                             ["ARCMEND.TXT", "LICENSE.TXT", "arcm286.exe", "arcmend.exe", "nightly.cmd"])
            z.extractall(self.path("unpacked"))
        dostexts.manual(self, "ARCMEND.TXT", read(self.path("unpacked", "ARCMEND.TXT")),
                        needed=(b"Windows XP or later", b"directory on the PATH", b"set TRV=C:\\TARVEL",
                                b"call nightly.cmd ZIP", b"Errorlevels", b"if errorlevel"),
                        foreign=(b"/usr", b"/srv", b"DOSDRIVE", b"sudo", b".COM"))
        dostexts.lines(self, "nightly.cmd", read(self.path("unpacked", "nightly.cmd")), width=200)
        dostexts.lines(self, "LICENSE.TXT", read(self.path("unpacked", "LICENSE.TXT")))
        for build in BUILDS:
            exe = self.path("unpacked", build + ".exe")
            # Only DLLs every Windows has: the C runtime and C++ library are inside.
            imports = re.findall(rb"DLL Name: (\S+)", subprocess.run(
                [OBJDUMP, "-p", exe], check=True, stdout=subprocess.PIPE).stdout) if OBJDUMP else []
            self.assertLessEqual({i.lower() for i in imports}, {b"kernel32.dll", b"msvcrt.dll"})
            self.assertRun(run(build, [], self.dir, exe=exe), 1, banner(build) + usage(build))


@unittest.skipUnless(PLATFORM == "win" and OBJDUMP, "the Windows programs, and objdump")
class WindowsImports(unittest.TestCase):
    def test_every_import_is_in_windows_xp(self):
        for build in BUILDS:
            with self.subTest(build=build):
                found = imports(program(build))
                self.assertLessEqual(set(found), set(WINDOWS_XP_IMPORTS))
                for dll, names in found.items():
                    self.assertLessEqual(names, WINDOWS_XP_IMPORTS[dll], dll)


if __name__ == "__main__":
    unittest.main()
