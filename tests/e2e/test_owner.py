# SPDX-License-Identifier: BSD-2-Clause
"""The new listing keeps the old one's owner, group and mode, as far as the
user running the program may give them."""
import os
import shutil
import stat
import unittest

from arctest import (B, BBS_GID, BBS_UID, L, NO_EXCHANGE, OTHER_GID, SHIM, Scratch, as_user, copy_for_user,
                     linux_calls, posix_only, read, run, shim_env)

def mode(path):
    st = os.stat(path)
    return st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)


@posix_only("owners and modes of POSIX files")
@unittest.skipUnless(os.geteuid() == 0, "needs root, to own files as another user")
class Ownership(Scratch):
    def chown_tree(self, uid, gid):
        os.chmod(self.dir, 0o755)
        for root, dirs, files in os.walk(self.dir):
            for n in dirs + files:
                os.chown(os.path.join(root, n), uid, gid)
        os.chown(self.dir, uid, gid)

    def test_root_run_keeps_the_bbs_users_owner_and_mode(self):
        # A read-only listing gives a writable one, as a DOS create would.
        for before, after in ((0o664, 0o664), (0o640, 0o640), (0o600, 0o600), (0o444, 0o644)):
            with self.subTest(mode=oct(before)):
                self.fresh()
                self.base({L: b"A.ARJ"})
                os.chown(self.path(L), BBS_UID, BBS_GID)
                os.chmod(self.path(L), before)
                r = run("arcmend", ["-A2", "ZIP"], self.dir, preexec_fn=lambda: os.umask(0o077))
                self.assertEqual(r.status, 0, r)
                self.assertEqual(read(self.path(L)), b"A.ZIP")
                self.assertEqual(mode(self.path(L)), (BBS_UID, BBS_GID, after))
                self.assertEqual(mode(self.path(B)), (BBS_UID, BBS_GID, before))

    def test_user_run_keeps_what_it_can(self):
        # Run as the BBS user on a listing of another owner in a group the
        # user is in: the owner cannot be kept, the group and mode are.
        cases = [("own listing", BBS_UID, BBS_GID, 0o664), ("own listing", BBS_UID, BBS_GID, 0o600),
                 ("another owner, shared group", 1001, OTHER_GID, 0o664)]
        for what, uid, gid, before in cases:
            with self.subTest(what=what, mode=oct(before)):
                self.fresh()
                self.base({L: b"A.ARJ"})
                exe, runner = copy_for_user("arcmend", self.dir)
                self.chown_tree(BBS_UID, BBS_GID)
                os.chown(self.path(L), uid, gid)
                os.chmod(self.path(L), before)
                r = run("arcmend", ["-A2", "ZIP"], self.dir, exe=exe, runner=runner,
                        preexec_fn=as_user(BBS_UID, BBS_GID, [BBS_GID, OTHER_GID]))
                self.assertEqual(r.status, 0, r)
                self.assertEqual(read(self.path(L)), b"A.ZIP")
                self.assertEqual(mode(self.path(L)), (BBS_UID, gid, before))
                self.assertEqual(mode(self.path(B)), (uid, gid, before))

    @linux_calls("a directory that may be passed through but not read: held by O_PATH, which a portable build on "
                 "glibc (no O_SEARCH) does without")
    def test_user_run_in_a_directory_it_may_write_but_not_list(self):
        # An area directory of mode 0733: the BBS user writes and passes
        # through it but cannot list it, lock it with flock or sync it.  The
        # run goes on without those, in keep mode and under -NOBAK, with the
        # exchange and (where the fault library can refuse it) with two
        # renames.
        orders = [("exchange", None)] + ([("two renames", NO_EXCHANGE)] if SHIM else [])
        for (order, faults), nobak in [(o, n) for o in orders for n in ([], ["-NOBAK"])]:
            with self.subTest(order=order, nobak=nobak):
                self.fresh()
                self.base({L: b"A.ARJ"})
                exe, runner = copy_for_user("arcmend", self.dir)
                env = None
                if faults:  # a copy the user can load, wherever the build directory is
                    shutil.copy2(SHIM, self.path("shim.so"))
                    env = dict(shim_env(**faults), LD_PRELOAD=self.path("shim.so"))
                self.chown_tree(BBS_UID, BBS_GID)
                os.chown(self.path("AREA1"), 0, 0)
                os.chmod(self.path("AREA1"), 0o733)
                r = run("arcmend", ["-A2", "ZIP"] + nobak, self.dir, env=env, exe=exe, runner=runner,
                        preexec_fn=as_user(BBS_UID, BBS_GID))
                self.assertEqual(r.status, 0, r)
                self.assertEqual(read(self.path(L)), b"A.ZIP")
                self.assertEqual(os.path.exists(self.path(B)), not nobak)

if __name__ == "__main__":
    unittest.main()
