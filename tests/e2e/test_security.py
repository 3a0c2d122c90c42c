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
import traceback
import unittest

from arctest import (B, BBS_GID, BBS_UID, L, RUNNER, Scratch, T, as_user, command, config_bytes, environment, posix_only,
                     read, run, write)

SECRET = b"ROOT-ONLY.ARJ secret\r\n"


def owner_and_mode(path):
    st = os.lstat(path)
    return st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)


class User:
    """A helper process that runs Python code as the BBS user in the scratch
    directory: forked from the test, so it needs no interpreter that the
    user may run.  The code prints "ready" once set up, then does its work
    until a line arrives on its standard input, and prints what it found."""

    def __init__(self, cwd, code):
        to_child, self.to_user = os.pipe()
        self.from_user, from_child = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            status = 1
            try:
                os.close(self.to_user)
                os.close(self.from_user)
                as_user(BBS_UID, BBS_GID)()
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


@posix_only("owners, modes and symbolic links of a POSIX host")
@unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "needs root, to run as root over another user's files")
class RootRun(Scratch):
    def furnish(self):
        # What only root may read: a directory of its own, with a listing.
        self.private = tempfile.mkdtemp(prefix="arcmend-root-")
        self.addCleanup(shutil.rmtree, self.private, True)
        os.chmod(self.private, 0o700)

    def give_to_user(self):
        os.chmod(self.dir, 0o755)
        for top, dirs, files in os.walk(self.dir):
            for n in dirs + files:
                os.lchown(os.path.join(top, n), BBS_UID, BBS_GID)
        os.chown(self.dir, BBS_UID, BBS_GID)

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

    def refused_links(self, place):
        """Runs with the user's link in place (the listing's or the area's)
        naming paths in root's 0700 directory, which holds a file s and a
        directory sub, that would each fail in a way of its own if root
        looked them up; gives {case: (console, status, standard error)}."""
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
                self.base({"AREA1/FILE001.BBS": b"another area"} if place == L else {})
                os.symlink(os.path.join(self.private, target), self.path(place))
                self.give_to_user()
                before = self.files()
                r = run("arcmend", ["-A2", "ZIP"], self.dir)
                self.assertEqual(self.files(), before)
                results[what] = (r.out, r.status, r.err.replace(self.dir.encode(), b"DIR"))
        return results

    def test_a_refused_link_tells_nothing_of_what_it_names(self):
        # Whatever root's walk of the text would have met, a link the rule
        # refuses ends as a link to nothing does, byte for byte on both
        # streams: nothing it names was looked up with root's rights.
        for place in (L, "AREA1"):
            results = self.refused_links(place)
            self.assertEqual(len(set(results.values())), 1, results)
            out, status, err = results["nothing there"]
            self.assertEqual(status, 1)
            self.assertNotIn(b"directory\n", err.replace(b"No such file or directory", b""))

    @unittest.skipUnless(shutil.which("strace") and shutil.which("unshare") and os.path.exists("/dev/fuse")
                         and not RUNNER, "needs strace, unshare and FUSE, on the host's own build")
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


if __name__ == "__main__":
    unittest.main()
