# SPDX-License-Identifier: BSD-2-Clause
"""A run as root over a file base that the BBS user can write: whatever that
user does meanwhile, through a helper process of their own, the run lets
them read or change nothing they could not before."""
import json
import os
import random
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import textwrap
import time
import traceback
import unittest

from arctest import (B, BBS_GID, BBS_UID, L, PORTABLE, RUNNER, Scratch, T, as_user, command, config_bytes, environment,
                     posix_only, read, run, write)

SECRET = b"ROOT-ONLY.ARJ secret\r\n"

# Users of the cases' own, that no other test runs as: the sysop's account,
# and a user who stops every process of theirs (one of this process's
# alone, as the test stages run side by side).
SYSOP, STOPPER = 1200, 200000 + os.getpid()
# A group the users are not in.
FOREIGN_GID = 1199


def private_mounts():
    """Whether this host lets a process have mounts of its own."""
    if not shutil.which("unshare"):
        return False
    return subprocess.run(["unshare", "--mount", "--propagation", "private", "true"], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def owner_and_mode(path):
    st = os.lstat(path)
    return st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)


class User:
    """A helper process that runs Python code as the BBS user in the scratch
    directory: forked from the test, so it needs no interpreter that the
    user may run.  The code prints "ready" once set up, then does its work
    until a line arrives on its standard input, and prints what it found."""

    def __init__(self, cwd, code, uid=BBS_UID, gid=BBS_GID):
        to_child, self.to_user = os.pipe()
        self.from_user, from_child = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            status = 1
            try:
                os.close(self.to_user)
                os.close(self.from_user)
                as_user(uid, gid)()
                os.chdir(cwd)
                sys.stdin = os.fdopen(to_child, "r")
                sys.stdout = os.fdopen(from_child, "w")
                exec(textwrap.dedent(code), {"__name__": "helper"})
                sys.stdout.flush()
                status = 0
            except BaseException:
                traceback.print_exc()
            finally:
                os._exit(status)
        os.close(to_child)
        os.close(from_child)
        self.out = os.fdopen(self.from_user, "rb")
        line = self.out.readline()
        if line != b"ready\n":
            self.finish()
            raise AssertionError("the helper did not start: %r" % line)

    def finish(self):
        os.write(self.to_user, b"stop\n")
        os.close(self.to_user)
        out = self.out.read()
        self.out.close()
        _, status = os.waitpid(self.pid, 0)
        if status != 0:
            raise AssertionError("the helper failed (status %d)" % status)
        return out


# Run in a mount namespace of its own: mounts a FUSE file system at argv[1]
# whose daemon never answers (the device is held open and never read), then
# runs the command in argv[2] in argv[3], and prints what it did as JSON.
DEAD_MOUNT = r"""
import ctypes, json, os, subprocess, sys
libc = ctypes.CDLL(None, use_errno=True)
MS_REC, MS_PRIVATE = 0x4000, 0x40000
if libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0:
    sys.exit("cannot make the mounts private: %s" % os.strerror(ctypes.get_errno()))
fuse = os.open("/dev/fuse", os.O_RDWR)
options = "fd=%d,rootmode=40000,user_id=0,group_id=0,allow_other" % fuse
if libc.mount(b"dead", sys.argv[1].encode(), b"fuse", 0, options.encode()) != 0:
    sys.exit("cannot mount: %s" % os.strerror(ctypes.get_errno()))
try:
    p = subprocess.run(json.loads(sys.argv[2]), cwd=sys.argv[3], stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=60)
    print(json.dumps(dict(hung=False, out=p.stdout.decode("latin-1"), status=p.returncode,
                          err=p.stderr.decode("latin-1"))))
except subprocess.TimeoutExpired:
    print(json.dumps(dict(hung=True)))
"""


ROOT = unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0,
                           "needs root, to run as root over another user's files")


@posix_only("owners, modes and symbolic links of a POSIX host")
@ROOT
@unittest.skipIf(PORTABLE, "a portable build opens nothing as root in another user's area (PortableRootRun)")
class RootRun(Scratch):
    def furnish(self):
        # What only root may read: a directory of its own, with a listing.
        self.private = tempfile.mkdtemp(prefix="arcmend-root-")
        self.addCleanup(shutil.rmtree, self.private, True)
        os.chmod(self.private, 0o700)

    def give_to_user(self, uid=BBS_UID, gid=BBS_GID):
        os.chmod(self.dir, 0o755)
        for top, dirs, files in os.walk(self.dir):
            for n in dirs + files:
                os.lchown(os.path.join(top, n), uid, gid)
        os.chown(self.dir, uid, gid)

    def secret_file(self, data):
        path = os.path.join(self.private, "secret")
        write(path, data)
        os.chmod(path, 0o600)
        return path

    def root_link(self, target):
        """The listing as a link of root's own to target, in the user's file
        base: a link root made is followed."""
        self.base({L: b""})
        os.remove(self.path(L))
        os.symlink(target, self.path(L))
        self.give_to_user()
        os.lchown(self.path(L), 0, 0)

    def test_a_stale_temporary_held_open_receives_nothing(self):
        self.root_link(self.secret_file(SECRET))
        user = User(self.dir, """
            import os, sys
            fd = os.open("AREA1/$$FILES.B!S", os.O_RDWR | os.O_CREAT, 0o666)
            os.fchmod(fd, 0o666)
            os.write(fd, b"the user's own bytes")
            print("ready", flush=True)
            sys.stdin.readline()
            os.lseek(fd, 0, os.SEEK_SET)
            sys.stdout.buffer.write(os.read(fd, 1 << 20))
            """)
        r = run("arcmend", ["-A2", "ZIP"], self.dir)
        held = user.finish()
        self.assertEqual(r.status, 0, r)
        self.assertEqual(held, b"the user's own bytes")
        # The converted secret has the secret's owner and mode.
        self.assertEqual(read(self.path(L)), SECRET.replace(b".ARJ", b".ZIP"))
        self.assertEqual(owner_and_mode(self.path(L)), (0, 0, 0o600))

    def test_the_new_temporary_cannot_be_opened_by_the_user(self):
        # A listing of 8 MiB, so the run is long enough to be caught at.
        self.root_link(self.secret_file(SECRET * ((8 << 20) // len(SECRET))))
        opened = 0
        for _ in range(3):
            user = User(self.dir, """
                import os, select, sys
                held = []
                print("ready", flush=True)
                while not select.select([sys.stdin], [], [], 0)[0]:
                    try:
                        held.append(os.open("AREA1/$$FILES.B!S", os.O_RDONLY))
                    except OSError:
                        pass
                seen = b"".join(os.pread(fd, 64 << 20, 0) for fd in held)
                print(len(held), b"ROOT-ONLY" in seen)
                """)
            r = run("arcmend", ["-A2", "ZIP"], self.dir)
            count, leaked = user.finish().split()
            self.assertEqual(r.status, 0, r)
            self.assertEqual(leaked, b"False")
            opened += int(count)
            os.remove(self.path("AREA1", "FILE002.BAK"))
            os.remove(self.path(L))
            os.symlink(os.path.join(self.private, "secret"), self.path(L))
        self.assertEqual(opened, 0)

    def test_a_directory_swapped_for_a_link_never_moves_the_run(self):
        # The user swaps AREA1 for a link to root's directory and back, over
        # and over, while root converts area 2 again and again.
        listing = b"".join(b"F%06d.ARJ some text\r\n" % i for i in range(40000))
        self.base({L: listing})
        write(os.path.join(self.private, "FILE002.BBS"), SECRET)
        write(os.path.join(self.private, "FILE002.BAK"), b"root's own backup")
        for name in os.listdir(self.private):
            os.chmod(os.path.join(self.private, name), 0o600)
        before = {n: read(os.path.join(self.private, n)) for n in os.listdir(self.private)}
        self.give_to_user()
        rng = random.Random(19)
        statuses = {}
        swaps = 0
        for i in range(40):
            user = User(self.dir, """
                import os, random, select, sys, time
                rng = random.Random(%d)
                swaps = 0
                print("ready", flush=True)
                while not select.select([sys.stdin], [], [], 0)[0]:
                    os.rename("AREA1", "AREA1.real")
                    os.symlink(%r, "AREA1")
                    time.sleep(rng.uniform(0, 0.003))
                    os.remove("AREA1")
                    os.rename("AREA1.real", "AREA1")
                    swaps += 1
                    time.sleep(rng.uniform(0, 0.003))
                print(swaps)
                """ % (i, self.private))
            args = ["-A2", "ZIP"] + rng.choice([[], ["-NOBAK"]])
            r = run("arcmend", args, self.dir)
            swaps += int(user.finish())
            statuses[r.status] = statuses.get(r.status, 0) + 1
            what = "round %d, %s: %r" % (i, args, r)
            after = {n: read(os.path.join(self.private, n)) for n in os.listdir(self.private)}
            self.assertEqual(after, before, what)
            self.assertEqual({owner_and_mode(os.path.join(self.private, n)) for n in after}, {(0, 0, 0o600)}, what)
            self.assertEqual(sorted(os.listdir(self.dir)), ["AREA1", "CONFIG.TRV"], what)
            self.assertIn(r.status, (0, 1), what)
            self.assertNotIn("$$FILES.B!S", os.listdir(self.path("AREA1")), what)
            if r.status == 0:
                self.assertEqual(read(self.path(L)), listing.replace(b".ARJ", b".ZIP"), what)
            write(self.path(L), listing)
            os.chown(self.path(L), BBS_UID, BBS_GID)
        print("\n40 root runs, %d swaps by the user, statuses %s" % (swaps, statuses))
        self.assertIn(0, statuses)  # the swaps left the run time to convert

    def test_a_link_to_roots_directory_is_not_followed(self):
        # The link was there before the run started.
        self.base({})
        write(os.path.join(self.private, "FILE002.BBS"), SECRET)
        os.symlink(self.private, self.path("AREA1"))
        self.give_to_user()
        r = run("arcmend", ["-A2", "ZIP"], self.dir)
        self.assertEqual(r.status, 1, r)
        self.assertIn(b"ERROR accessing area number 2 ", r.out)
        self.assertEqual(os.listdir(self.private), ["FILE002.BBS"])
        self.assertEqual(read(os.path.join(self.private, "FILE002.BBS")), SECRET)

    def test_the_users_link_in_the_listings_place_discloses_nothing(self):
        # The user's link to what the user could read but for root's
        # directory, to what only root can read, and to nothing at all: the
        # same console, status and standard error, and nothing made or
        # changed.
        def readable_in_root_directory():
            path = os.path.join(self.private, "FILE002.BBS")
            write(path, SECRET)
            os.chmod(path, 0o644)
            return path

        targets = {
            "a 0644 file in root's 0700 directory": readable_in_root_directory,
            "a 0600 file of root's": lambda: self.secret_file(SECRET),
            "root's process map (0444)": lambda: "/proc/%d/maps" % os.getpid(),
            "nothing": lambda: os.path.join(self.private, "missing"),
        }
        results = {}
        for what, target in targets.items():
            with self.subTest(what):
                self.fresh()
                self.base({"AREA1/FILE001.BBS": b"another area"})
                os.symlink(target(), self.path(L))
                self.give_to_user()
                before = self.files()
                r = run("arcmend", ["-A2", "ZIP"], self.dir)
                self.assertEqual(self.files(), before)
                results[what] = (r.out, r.status, r.err.replace(self.dir.encode(), b"DIR"))
        self.assertEqual(len(set(results.values())), 1, results)
        out, status, err = results["nothing"]
        self.assertEqual(status, 1)
        self.assertEqual(err, b"arcmend: cannot open DIR/AREA1/FILE002.BBS: No such file or directory\n")

    def refused_links(self, place, sysop=None):
        """Runs with the user's link in place (the listing's or the area's)
        naming paths in root's 0700 directory (or, with sysop, a uid, that
        one's, who runs the program), which holds a file s and a directory
        sub, that would each fail in a way of its own if the run looked
        them up; gives {case: (console, status, standard error)}."""
        leaf = "FILE002.BBS" if place == L else ""
        targets = {
            "nothing there": "missing/x",
            "a file's child": "s/x",
            "an absent parent": "none/x",
            "a trailing slash": "sub/",
            "up from a present directory": "sub/../s/x",
            "up from an absent directory": "nosub/../s/x",
        }
        results = {}
        for what, target in targets.items():
            with self.subTest(place=place, target=what):
                self.fresh()
                os.mkdir(os.path.join(self.private, "sub"))
                write(os.path.join(self.private, "s"), SECRET)
                if sysop:
                    for top, dirs, files in os.walk(self.private):
                        for n in dirs + files + ["."]:
                            os.chown(os.path.join(top, n), sysop, sysop)
                self.base({"AREA1/FILE001.BBS": b"another area"} if place == L else {})
                os.symlink(os.path.join(self.private, target), self.path(place))
                self.give_to_user()
                before = self.files()
                r = run("arcmend", ["-A2", "ZIP"], self.dir,
                        preexec_fn=as_user(sysop, sysop) if sysop else None)
                self.assertEqual(self.files(), before)
                results[what] = (r.out, r.status, r.err.replace(self.dir.encode(), b"DIR"))
        return results

    def test_a_refused_link_tells_nothing_of_what_it_names(self):
        # Whatever the walk of the text would have met, a link the rule
        # refuses ends as a link to nothing does, byte for byte on both
        # streams: nothing it names was looked up with root's rights.  A run
        # as the sysop's own account, which cannot walk the user's link as
        # the user, ends alike too, whatever of the sysop's it names.
        for sysop in (None, SYSOP):
            for place in (L, "AREA1"):
                results = self.refused_links(place, sysop)
                self.assertEqual(len(set(results.values())), 1, (sysop, results))
                out, status, err = results["nothing there"]
                self.assertEqual(status, 1)
                self.assertNotIn(b"directory\n", err.replace(b"No such file or directory", b""))

    @unittest.skipUnless(shutil.which("strace") and shutil.which("unshare") and os.path.exists("/dev/fuse")
                         and not RUNNER, "needs strace, unshare and FUSE, on the host's own build")
    @unittest.skipUnless(private_mounts(), "needs a mount namespace of the test's own, which a chroot (whose root "
                                           "is no mount point) cannot make")
    def test_the_users_link_to_a_device_or_a_dead_mount_is_never_opened(self):
        # A device is never opened through the user's link, not even to
        # see what it is; a mount that never answers (a FUSE mount, in a
        # mount namespace of the test's own, whose daemon reads nothing)
        # holds the run up for a few seconds, not for ever, and either ends
        # as a link to nothing does.
        dead = tempfile.mkdtemp(prefix="arcmend-dead-")
        self.addCleanup(shutil.rmtree, dead, True)
        os.chmod(dead, 0o755)
        results = {}
        for what, target in (("nothing", os.path.join(self.private, "missing")), ("a device", "/dev/ptmx"),
                             ("a mount that never answers", os.path.join(dead, "x", "FILE002.BBS"))):
            with self.subTest(what):
                self.fresh()
                self.base({"AREA1/FILE001.BBS": b"another area"})
                os.symlink(target, self.path(L))
                self.give_to_user()
                trace = self.path("..", os.path.basename(self.dir) + ".trace")
                self.addCleanup(lambda t=trace: os.path.exists(t) and os.remove(t))
                argv = ["strace", "-f", "-qq", "-o", trace, "-e", "trace=open,openat,openat2"] + command("arcmend") \
                    + ["-A2", "ZIP"]
                proc = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable, "-c",
                                       DEAD_MOUNT, dead, json.dumps(argv), self.dir],
                                      env=environment(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, timeout=120)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                r = json.loads(proc.stdout)
                self.assertFalse(r["hung"], "the run was still waiting after 60 s")
                results[what] = (r["out"], r["status"], r["err"].replace(self.dir, "DIR"))
                opened = [c for c in read(trace).decode(errors="replace").splitlines()
                          if re.search(r'open(at2?)?\(.*"(/dev/ptmx|ptmx|%s[^"]*)"' % re.escape(dead), c)
                          and "O_PATH" not in c]
                self.assertEqual(opened, [])
        self.assertEqual(len(set(results.values())), 1, results)
        self.assertEqual(results["nothing"][1], 1)

    def test_the_users_link_in_the_configurations_place_is_refused(self):
        # The configuration names the file base; a link of the user's to
        # root's would send the run into root's files.
        write(os.path.join(self.private, "CONFIG.TRV"), config_bytes(self.private.encode() + b"/"))
        os.makedirs(os.path.join(self.private, "AREA1"))
        write(os.path.join(self.private, "AREA1", "FILE002.BBS"), SECRET)
        os.symlink(os.path.join(self.private, "CONFIG.TRV"), self.path("CONFIG.TRV"))
        self.give_to_user()
        r = run("arcmend", ["-A2", "ZIP"], self.dir)
        self.assertEqual(r.status, 3, r)
        self.assertEqual(read(os.path.join(self.private, "AREA1", "FILE002.BBS")), SECRET)
        self.assertEqual(os.listdir(os.path.join(self.private, "AREA1")), ["FILE002.BBS"])

    def test_the_recovery_tells_nothing_of_roots_files(self):
        # Where users may hard-link files they do not own: the temporary a
        # link to root's 0600 file, the backup the user's guess at what it
        # converts.  A right guess and a wrong one end alike, and root's
        # file stays as it was: only a file of one name with the backup's
        # owner counts as a swap cut short.
        secret = self.secret_file(b"A.ZIP\r\n")
        results = {}
        for guess in (b"A.ARJ\r\n", b"B.ARJ\r\n"):
            with self.subTest(guess=guess):
                self.fresh()
                self.base({B: guess})
                os.link(secret, self.path(T))  # made as root in the user's place
                self.give_to_user()
                r = run("arcmend", ["-A2", "ZIP"], self.dir)
                results[guess] = (r.out, r.status, r.err.replace(self.dir.encode(), b"DIR"))
                self.assertEqual(read(secret), b"A.ZIP\r\n")
        self.assertEqual(len(set(results.values())), 1, results)
        self.assertEqual(results[b"A.ARJ\r\n"][1], 1)

    def test_a_temporary_of_another_owner_is_no_swap_cut_short(self):
        # No listing, the backup the user's, and at the temporary's name a
        # whole conversion of it that is root's own file (not a second name
        # of it): only a file with the backup's owner can be a swap cut
        # short, so it is not taken for one, and stays as it is.
        self.base({B: b"A.ARJ", T: b"A.ZIP"})
        self.give_to_user()
        os.chown(self.path(T), 0, 0)
        before = self.files()
        r = run("arcmend", ["-A2", "ZIP"], self.dir)
        self.assertEqual(r.status, 1, r)
        self.assertNotIn(b"Completing", r.out)
        self.assertEqual(self.files(), before)

    def test_links_that_stay_within_an_owner_are_followed(self):
        # The BBS user's link to their own directory, and root's link to
        # anything, are followed as ever.
        for what, owner in (("the user's link", BBS_UID), ("root's link", 0)):
            with self.subTest(what):
                self.fresh()
                self.base({"areas/one/FILE002.BBS": b"A.ARJ"})
                os.symlink(self.path("areas", "one"), self.path("AREA1"))
                self.give_to_user()
                os.lchown(self.path("AREA1"), owner, owner)
                r = run("arcmend", ["-A2", "ZIP"], self.dir)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(read(self.path("areas", "one", "FILE002.BBS")), b"A.ZIP")

    def test_a_user_who_stops_every_process_of_theirs_costs_a_few_seconds(self):
        # The listing the user's link to their own file, and the user
        # stopping all of their processes (the child that walks their link
        # as them among them) again and again: each run ends, within the
        # few seconds all of a run's walks may take (the machine's own cost
        # of a run besides).
        def area():
            self.fresh()
            self.base({"AREA1/FILE001.BBS": b"another area", "mine/FILE002.BBS": b"A.ARJ"})
            os.symlink(self.path("mine", "FILE002.BBS"), self.path(L))
            self.give_to_user(STOPPER, STOPPER)

        area()
        start = time.monotonic()
        r = run("arcmend", ["-A2", "ZIP"], self.dir)
        cost = time.monotonic() - start
        self.assertEqual(r.status, 0, r)
        for attempt in range(4):
            with self.subTest(attempt=attempt):
                area()
                user = User(self.dir, """
                    import os, select, signal, sys, time
                    print("ready", flush=True)
                    while not select.select([sys.stdin], [], [], 0)[0]:
                        try:
                            os.kill(-1, signal.SIGSTOP)
                        except OSError:
                            pass
                        time.sleep(0.0005)
                    """, STOPPER, STOPPER)
                try:
                    start = time.monotonic()
                    r = run("arcmend", ["-A2", "ZIP"], self.dir, timeout=60)
                    took = time.monotonic() - start
                finally:
                    user.finish()
                # Converted, or the link refused where it was walked (at the
                # listing's open, or again where the run looks whether it
                # changed): a user can cost their own area its night.
                self.assertIn(r.status, (0, 1, 2), (r, r.err))
                self.assertLess(took, 5 + 10 * cost, r)

    def test_a_link_is_walked_with_its_owners_own_rights(self):
        # The child that walks the user's link has the user's uid, primary
        # group and supplementary groups (here none: a user the host does
        # not know is in a group nobody is in), never the link's group:
        # with the area's directory set-group-ID to a group the user is not
        # in, a directory of that group's stays shut.  A relative link in a
        # chain is walked from the directory that holds it.
        group = tempfile.mkdtemp(prefix="arcmend-group-")
        self.addCleanup(shutil.rmtree, group, True)
        write(os.path.join(group, "FILE002.BBS"), b"A.ARJ")
        os.chown(group, 0, FOREIGN_GID)
        os.chmod(group, 0o750)
        self.base({"AREA1/FILE001.BBS": b"another area"})
        os.chown(self.path("AREA1"), STOPPER, FOREIGN_GID)
        os.chmod(self.path("AREA1"), 0o2775)
        os.symlink(os.path.join(group, "FILE002.BBS"), self.path(L))
        self.give_to_user(STOPPER, FOREIGN_GID)
        r = run("arcmend", ["-A2", "ZIP"], self.dir)
        self.assertEqual(r.status, 1, r)
        self.assertEqual(read(os.path.join(group, "FILE002.BBS")), b"A.ARJ")
        # The chain: FILE002.BBS -> .../mine/L1, L1 -> mine.bbs (beside L1).
        self.fresh()
        self.base({"AREA1/FILE001.BBS": b"another area", "mine/mine.bbs": b"A.ARJ"})
        os.symlink("mine.bbs", self.path("mine", "L1"))
        os.symlink(self.path("mine", "L1"), self.path(L))
        self.give_to_user(STOPPER, STOPPER)
        r = run("arcmend", ["-A2", "ZIP"], self.dir)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(read(self.path(L)), b"A.ZIP")
        self.assertEqual(read(self.path("mine", "mine.bbs")), b"A.ARJ")

    @unittest.skipUnless(shutil.which("strace") and not RUNNER, "needs strace, on the host's own build")
    def test_what_stands_at_a_dead_locks_record_is_never_opened_or_shown(self):
        # Beside a dead lock, in areas of the user's, side by side: at the
        # record's name a FIFO, a device, and a second name of root's 0600
        # file.  None is ever opened but to look at it; none is shown; each
        # is taken for no record, and the lock over after 10 s.  A build
        # that cannot open the very file it looked at (the portable one)
        # opens nothing by name in the user's area, and says why.
        secret = self.secret_file(b"PAYROLL.ARJ SECRET-KEY-7f3a\r\n")
        cases = {
            "a FIFO": lambda p: os.mkfifo(p),
            "a device": lambda p: os.mknod(p, 0o666 | stat.S_IFCHR, os.makedev(1, 3)),
            "a second name of root's file": lambda p: os.link(secret, p),
        }
        runs = {}
        for what, make in cases.items():
            area = tempfile.mkdtemp(prefix="arcmend-record-")
            self.addCleanup(shutil.rmtree, area, True)
            write(os.path.join(area, "CONFIG.TRV"), config_bytes(b""))
            write(os.path.join(area, L), b"A.ARJ")
            os.mkdir(os.path.join(area, "AREA1", "$$FILES.LCK"))
            make(os.path.join(area, "AREA1", "$$FILES.HLD"))
            for top, dirs, files in os.walk(area):
                for n in dirs + files + ["."]:
                    if os.path.join(top, n) != os.path.join(area, "AREA1", "$$FILES.HLD") or what == "a FIFO":
                        os.lchown(os.path.join(top, n), BBS_UID, BBS_GID)
            os.chmod(area, 0o755)
            trace = area + ".trace"
            self.addCleanup(lambda t=trace: os.path.exists(t) and os.remove(t))
            runs[what] = (area, trace, subprocess.Popen(
                ["strace", "-f", "-qq", "-o", trace, "-e", "trace=open,openat,openat2"] + command("arcmend")
                + ["-A2", "ZIP"], cwd=area, env=environment(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE))
        for what, (area, trace, proc) in runs.items():
            with self.subTest(what):
                out, err = proc.communicate(timeout=120)
                opened = [c for c in read(trace).decode(errors="replace").splitlines()
                          if '$$FILES.HLD"' in c and "O_PATH" not in c and "O_CREAT" not in c]
                self.assertEqual(opened, [])
                self.assertNotIn(b"SECRET", err)
                if PORTABLE:
                    self.assertIn(b"opens no file in a directory that another user may change", err)
                    continue
                self.assertEqual(proc.returncode, 0, (out, err))
                self.assertIn(b"took over the lock that an unknown run left", err)
                self.assertEqual(read(os.path.join(area, L)), b"A.ZIP")
        self.assertEqual(read(secret), b"PAYROLL.ARJ SECRET-KEY-7f3a\r\n")


@posix_only("FIFOs and devices of a POSIX host")
@unittest.skipUnless(shutil.which("strace") and not RUNNER, "needs strace, on the host's own build")
@unittest.skipIf(PORTABLE, "a portable build cannot open the very file it looked at: it opens by name again")
class NeverOpened(Scratch):
    def test_a_fifo_or_a_device_in_a_files_place_is_never_opened(self):
        # In the configuration's place, the listing's, the backup's and the
        # temporary's, a FIFO or a device: none is ever opened, not even
        # without waiting, to see what it is (a configuration or a listing
        # of the kind is refused as what it is; a backup goes, a temporary
        # stays, as a read-only one does).
        def fifo(path):
            os.mkfifo(path)

        def device(path):
            if os.geteuid() != 0:
                self.skipTest("needs root, to make a device node")
            os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))

        for kind, make in (("a FIFO", fifo), ("a device", device)):
            for place in ("CONFIG.TRV", L, B, T):
                with self.subTest(kind=kind, place=place):
                    self.fresh()
                    self.base({L: b"A.ARJ"})
                    if os.path.exists(self.path(place)):
                        os.remove(self.path(place))
                    make(self.path(place))
                    trace = self.path("trace")
                    r = run("arcmend", ["-A2", "ZIP"], self.dir,
                            runner=["strace", "-f", "-qq", "-o", trace, "-e", "trace=open,openat,openat2"])
                    if place in ("CONFIG.TRV", L):
                        self.assertNotEqual(r.status, 0, r)
                    name = os.path.basename(place)
                    opened = [c for c in read(trace).decode(errors="replace").splitlines()
                              if '%s"' % name in c and "O_PATH" not in c]
                    self.assertEqual(opened, [])


@posix_only("owners and modes of a POSIX host")
@ROOT
@unittest.skipUnless(PORTABLE, "the portable build, which has neither /proc nor file handles")
class PortableRootRun(Scratch):
    def test_a_run_as_root_opens_nothing_in_another_users_area(self):
        # A build that cannot open the very file it looked at would open by
        # name a FIFO or a device the user swapped in between: as root, it
        # refuses the user's area, and says why; root's own is converted.
        self.base({L: b"A.ARJ"})
        r = run("arcmend", ["-A2", "ZIP"], self.dir)
        self.assertEqual(r.status, 0, r)
        self.fresh()
        self.base({L: b"A.ARJ"})
        for top, dirs, files in os.walk(self.dir):
            for n in dirs + files + ["."]:
                os.chown(os.path.join(top, n), BBS_UID, BBS_GID)
        r = run("arcmend", ["-A2", "ZIP"], self.dir)
        self.assertEqual(r.status, 3, r)
        self.assertIn(b"opens no file in a directory that another user may change", r.err)
        self.assertEqual(read(self.path(L)), b"A.ARJ")

if __name__ == "__main__":
    unittest.main()
