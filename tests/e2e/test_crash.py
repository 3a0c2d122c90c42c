# SPDX-License-Identifier: BSD-2-Clause
"""A power loss at any moment of a run, on any file system.

The real program's changes to the disk are traced (tests/shim/, FAULT_TRACE),
and from the trace every state that a power loss after any of them could
leave is built, under two models of what reaches the disk:

- ordered: directory changes reach it in the order the program made them
  (ext4 with its journal);
- weak: the directory changes since the last completed directory sync reach
  it in any subset, each rename whole (ext4 without a journal promises no
  more).

In both, file data not covered by a completed fsync or fdatasync may be lost
page by page, in any subset, and the size may be anything from the synced
size to the current one.

Each state must have a complete listing where the README says: the listing
itself, old or new; or, with no listing, the old one in the backup and the
whole new one in the temporary listing.  A run that completed must have
left, durably, exactly what it reported.  The program is then run again on
states laid out in a scratch directory, and must never leave one with no
complete listing anywhere.  The explorer is shown to fail on traces changed
to do what a careless program would: no directory sync, or the renames
before the sync.

The CI run lays out and runs again a sample of the states;
ARCMEND_CRASH_RERUNS=all (or a number) runs more.
"""
import itertools
import os
import random
import subprocess
import unittest

from arctest import (B, L, RUNNER, Scratch, T, command, config_bytes, convert, environment, linux_calls, make_listing,
                     needs_shim, read, run, shim_env, write)

PAGE = 4096
NAMES = {"FILE002.BBS": "L", "FILE002.BAK": "B", "$$FILES.B!S": "T", "$$FILES.BAK": "A"}
LISTINGS = ("FILE002.BBS", "FILE002.BAK", "$$FILES.B!S")  # what a completed run leaves durably
A = "AREA1/$$FILES.BAK"  # the older backup, while it gives way
LOCK = "$$FILES.LCK"  # the area's lock, a directory
DEAD = b"ARCMEND posix pid 1 run 00c0ffee00c0ffee node 0 config CONFIG.TRV\r\nbeat 3\r\n"  # a run the power cut
OLDER = b"an older backup"
RERUNS = os.environ.get("ARCMEND_CRASH_RERUNS", "120")


class Inode:
    """What the disk holds of a file: its pages' versions, as written and as
    last synced, and its size."""

    def __init__(self, size=0):
        self.size = self.synced_size = size
        self.version = {}  # page: how many writes have touched it
        self.synced = {}
        self.marks = []  # write ends, for the sizes a power loss may leave
        self.snapshots = []

    def write(self, offset, count):
        for page in range(offset // PAGE, (offset + count - 1) // PAGE + 1):
            self.version[page] = self.version.get(page, 0) + 1
        self.size = max(self.size, offset + count)
        self.marks.append(offset + count)

    def syncstart(self):
        self.snapshots.append((dict(self.version), self.size))

    def syncdone(self):
        self.synced, self.synced_size = self.snapshots.pop(0)

    def dirty(self):
        return sorted(p for p, v in self.version.items() if self.synced.get(p, 0) != v)

    def variants(self, rng):
        """What a power loss may leave: (size, pages lost)."""
        dirty = self.dirty()
        if not dirty and self.size == self.synced_size:
            return [(self.size, frozenset())]
        sizes = {self.synced_size, self.size, (self.synced_size + self.size) // 2}
        sizes |= {m for m in self.marks if self.synced_size <= m <= self.size}
        if len(dirty) <= 3:
            losses = [frozenset(c) for n in range(len(dirty) + 1) for c in itertools.combinations(dirty, n)]
        else:
            losses = [frozenset(), frozenset(dirty), frozenset(dirty[:1]), frozenset(dirty[-1:]),
                      frozenset(dirty[len(dirty) // 2:len(dirty) // 2 + 1])]
            losses += [frozenset(rng.sample(dirty, rng.randrange(1, len(dirty)))) for _ in range(2)]
        found = set()
        for size in sizes:
            last = (size + PAGE - 1) // PAGE
            for lost in losses:
                found.add((size, frozenset(p for p in lost if p < last)))
        return sorted(found, key=lambda v: (v[0], sorted(v[1])))


class Explorer:
    """Replays a trace of the area's directory and builds the states a power
    loss after each step may leave."""

    def __init__(self, trace, area, initial, kinds, weak, seed=1, keep=False):
        self.trace, self.area, self.weak, self.keep = trace, area, weak, keep
        self.initial = initial  # {name: inode number} before the run
        self.kinds = kinds  # {inode number: (what it holds, its complete length)}
        self.rng = random.Random(seed)

    def states(self):
        """Every distinct state, as {name: (inode, size, pages lost)}."""
        inodes = {ino: Inode(self.kinds[ino][1]) for ino in self.initial.values()}
        names = dict(self.initial)
        persisted = dict(self.initial)
        pending = []  # directory changes since the last directory sync
        marks = []  # where a directory sync under way began
        found = {}
        for step in [None] + self.trace:
            if step is not None:
                op, args = step[0], step[1:]
                if op in ("create", "mkdir"):
                    inodes[args[2]] = Inode()
                    change = [("set", args[1], args[2])]
                elif op == "unlink":
                    change = [("del", args[1], args[2])]
                elif op == "rename":
                    change = [("set", args[2], args[3]), ("del", args[1], args[3])]
                elif op == "link":
                    change = [("set", args[2], args[3])]
                elif op == "exchange":  # both names at once, or neither
                    change = [("set", args[1], args[4]), ("set", args[2], args[3])]
                elif op == "write":
                    inodes[args[0]].write(args[1], args[2])
                    change = None
                elif op in ("syncstart", "syncdone"):
                    change = None
                    if args[0] == self.area and op == "syncstart":
                        marks.append(len(pending))
                    elif args[0] == self.area:
                        done = marks.pop(0)
                        persisted = self.apply(persisted, pending[:done])
                        pending = pending[done:]
                        marks = [m - done for m in marks]
                    elif args[0] in inodes:
                        getattr(inodes[args[0]], op)()
                else:
                    raise AssertionError("unknown step %r" % (step,))
                if change:
                    names = self.apply(names, [change])
                    pending.append(change)
            for listing in self.directories(persisted, pending):
                for state in self.contents(listing, inodes):
                    found.setdefault(self.key(state), state)
        self.last = persisted, pending, inodes
        return list(found.values())

    @staticmethod
    def apply(names, changes):
        names = dict(names)
        for change in changes:
            for what, name, ino in change:
                if what == "set":
                    names[name] = ino
                elif names.get(name) == ino:
                    del names[name]
        return names

    def directories(self, persisted, pending):
        if not self.weak:
            return [self.apply(persisted, pending[:n]) for n in range(len(pending) + 1)]
        if len(pending) <= 10:
            subsets = [c for n in range(len(pending) + 1) for c in itertools.combinations(pending, n)]
        else:
            subsets = [[c for c in pending if self.rng.random() < 0.5] for _ in range(1024)]
        return [self.apply(persisted, list(s)) for s in subsets]

    def contents(self, listing, inodes):
        shown = {name: ino for name, ino in listing.items() if name in NAMES or name == LOCK}
        choices = [[(name, ino) + v for v in inodes[ino].variants(self.rng)] for name, ino in sorted(shown.items())]
        for combination in itertools.product(*choices):
            yield {name: (ino, size, lost) for name, ino, size, lost in combination}

    @staticmethod
    def key(state):
        return tuple(sorted((name,) + tuple(v[:2]) + (tuple(sorted(v[2])),) for name, v in state.items()))

    def holds(self, state, name):
        """What the file of that name holds: "old", "new", "older", "partial"
        or None when it is absent."""
        if name not in state:
            return None
        ino, size, lost = state[name]
        kind, length = self.kinds[ino]
        return kind if size == length and not lost else "partial"

    def backup_kept(self, state):
        """An older backup, where there was one, is kept (as the backup, or
        set aside) until the old listing has taken its name."""
        if not any(kind == "older" for kind, _ in self.kinds.values()):
            return True
        return ("older" in (self.holds(state, "FILE002.BAK"), self.holds(state, "$$FILES.BAK"))
                or self.holds(state, "FILE002.BAK") == "old" or self.holds(state, "FILE002.BBS") == "new")

    def old_kept(self, state):
        """Where the run keeps a backup, the old listing is never lost once
        the new one has its name: it is the backup, or lies in the
        temporary's name until it becomes the backup."""
        if not self.keep or self.holds(state, "FILE002.BBS") != "new":
            return True
        return "old" in (self.holds(state, "FILE002.BAK"), self.holds(state, "$$FILES.B!S"))

    def readme_holds(self, state):
        """A complete listing where the README says it is."""
        listing = self.holds(state, "FILE002.BBS")
        return listing in ("old", "new") or (listing is None and self.holds(state, "FILE002.BAK") == "old"
                                              and self.holds(state, "$$FILES.B!S") == "new")


def parse(text, area):
    """The trace's steps in the area's directory, numbers as numbers."""
    steps = []
    for line in text.decode().splitlines():
        op, *args = line.split(" ")
        if op in ("create", "unlink", "rename", "link", "mkdir"):
            if int(args[0]) != area:
                continue
            steps.append((op, int(args[0])) + tuple(args[1:-1]) + (int(args[-1]),))
        elif op == "exchange":
            if int(args[0]) != area:
                continue
            steps.append((op, int(args[0]), args[1], args[2], int(args[3]), int(args[4])))
        elif op == "write":
            steps.append((op,) + tuple(int(a) for a in args))
        else:
            steps.append((op, int(args[0])))
    return steps


@needs_shim
class CrashStates(Scratch):
    SMALL = make_listing(8)  # one page
    LARGE = make_listing(90000)  # 3.5 MiB: blocks written by the program's writing thread

    def record(self, listing, args, old_backup, fallback):
        """Runs the program once on the area and returns its trace, with what
        the explorer needs to know of the area before it."""
        self.fresh()
        self.base({L: listing})
        if old_backup:
            write(self.path(B), OLDER)
        trace = self.path("trace")
        env = shim_env(FAULT_TRACE=trace)
        if fallback == "renames":  # a file system without the exchange (FAT, older kernels)
            env.update(FAULT_OP="rename", FAULT_AT="1", FAULT_ERRNO="22")
        elif fallback == "links":  # nor the no-replace rename
            env.update(FAULT_OP="rename", FAULT_AT="1,2,3", FAULT_ERRNO="22")
        area = os.stat(self.path("AREA1")).st_ino
        initial = {"FILE002.BBS": os.stat(self.path(L)).st_ino}
        if old_backup:
            initial["FILE002.BAK"] = os.stat(self.path(B)).st_ino
        r = run("arcmend", args, self.dir, env=env)
        self.assertEqual(r.status, 0, r)
        steps = parse(read(trace), area)
        kinds = {initial["FILE002.BBS"]: ("old", len(listing))}
        if old_backup:
            kinds[initial["FILE002.BAK"]] = ("older", len(OLDER))
        for step in steps:
            if step[0] == "create":
                # The new listing, or the lock's record beside it.
                kinds[step[-1]] = ("new", len(listing)) if step[2] == "$$FILES.B!S" else ("record", 0)
            elif step[0] == "mkdir":
                kinds[step[-1]] = ("lock", 0)
        return steps, area, initial, kinds

    def runs(self):
        """The traces: small and large listings, -NOBAK and keep, with and
        without an old backup, with the exchange the program prefers, with
        two renames where there is none, and with links where there is no
        no-replace rename either."""
        for (size, listing), nobak, old_backup, fallback in itertools.product(
                (("small", self.SMALL), ("large", self.LARGE)), (False, True), (False, True),
                (None, "renames", "links")):
            args = ["-A2", "ZIP"] + (["-NOBAK"] if nobak else [])
            what = "%s listing, %s, %s old backup%s" % (size, " ".join(args), "an" if old_backup else "no",
                                                        ", fallback " + fallback if fallback else "")
            yield what, listing, args, old_backup, self.record(listing, args, old_backup, fallback) + (not nobak,)

    def failures(self, recorded, weak):
        *recorded, keep = recorded
        explorer = Explorer(*recorded, weak=weak, keep=keep)
        states = explorer.states()
        return explorer, states, [s for s in states if not (explorer.readme_holds(s) and explorer.backup_kept(s)
                                                            and explorer.old_kept(s))]

    def assertDurableEnd(self, explorer, args):
        """What a completed run reported is on the disk, whatever happens next."""
        names, pending, inodes = explorer.last
        # The lock's release need not be: a lock that a power loss brings
        # back is one the next run takes over.
        # Nor need the removal of an older backup set aside: the next run
        # removes one it finds beside the backup.
        listings = [c for c in pending if any(name in LISTINGS for what, name, ino in c)]
        self.assertEqual(listings, [], "directory changes not yet durable when the run ended")
        state = {n: (ino, inodes[ino].synced_size, frozenset(inodes[ino].dirty())) for n, ino in names.items()
                 if n in LISTINGS}
        self.assertEqual(explorer.holds(state, "FILE002.BBS"), "new")
        self.assertEqual(explorer.holds(state, "FILE002.BAK"), None if "-NOBAK" in args else "old")
        self.assertNotIn("$$FILES.B!S", state)

    def lay_out(self, explorer, state, listing, new, lock=False, record=DEAD):
        """Puts the state's files in the area; its lock too, where it has
        one and lock is true, with record as the record of the run the power
        cut."""
        for p in (L, B, T, A):
            if os.path.lexists(self.path(p)):
                os.remove(self.path(p))
        whole = {"old": listing, "new": new, "older": OLDER}
        for name, (ino, size, lost) in state.items():
            kind = explorer.kinds[ino][0]
            if kind == "lock":
                if lock:
                    os.makedirs(self.path("AREA1", LOCK))
                    write(self.path("AREA1", "$$FILES.HLD"), record)
                continue
            data = bytearray(whole[kind][:size])
            for page in lost:
                data[page * PAGE:(page + 1) * PAGE] = bytes(len(data[page * PAGE:(page + 1) * PAGE]))
            write(self.path("AREA1", name), bytes(data))

    def test_every_state_keeps_a_listing_where_the_readme_says(self):
        rng = random.Random(21)
        totals = {"ordered": 0, "weak": 0}
        reruns = []
        for what, listing, args, old_backup, recorded in self.runs():
            for model in ("ordered", "weak"):
                explorer, states, failed = self.failures(recorded, model == "weak")
                totals[model] += len(states)
                self.assertEqual(failed[:3], [], "%s, %s model: %d of %d states fail" % (
                    what, model, len(failed), len(states)))
                self.assertDurableEnd(explorer, args)
                reruns += [(what, model, listing, args, explorer, s) for s in states]
        print("\ndistinct states: %(ordered)d ordered, %(weak)d weak" % totals)

        # The program run again on the states laid out on the disk.
        count = len(reruns) if RERUNS == "all" else min(len(reruns), int(RERUNS) // (3 if RUNNER else 1))
        converted = {id(self.SMALL): convert(self.SMALL, b"ZIP"), id(self.LARGE): convert(self.LARGE, b"ZIP")}
        for what, model, listing, args, explorer, state in rng.sample(reruns, count):
            new = converted[id(listing)]
            self.fresh()
            write(self.path("CONFIG.TRV"), config_bytes(b""))
            self.lay_out(explorer, state, listing, new)
            # On the disk too, the complete listing is where the README says.
            for name in NAMES:
                if explorer.holds(state, name) in ("old", "new"):
                    self.assertIn(read(self.path("AREA1", name)), (listing, new))
            again = run("arcmend", args, self.dir)
            left = [read(self.path(p)) for p in (L, B, T) if os.path.exists(self.path(p))]
            self.assertTrue(listing in left or new in left, "%s, %s model: after a run again on %r (%r)" % (
                what, model, {n: explorer.holds(state, n) for n in NAMES}, again))
            if again.status == 0:  # an older backup set aside went back, or went
                self.assertFalse(os.path.exists(self.path(A)), what)
        print("the program run again on %d of them" % count)

        # A few with the lock the power cut left, its record as a power loss
        # in the middle of a sign of life may leave it (whole, cut short,
        # empty, a page of zeros): the run again takes it over once it has
        # seen the record unchanged for the stale bound, whatever it says.
        # The runs wait out the bound side by side.
        locked = [r for r in reruns if LOCK in r[5] and r[4].holds(r[5], "FILE002.BBS") in ("old", "new")]
        self.assertTrue(locked)
        records = (DEAD, DEAD[:len(DEAD) // 2], b"", bytes(PAGE))
        waiting = []
        for (what, model, listing, args, explorer, state), record in zip(rng.sample(locked, len(records)), records):
            self.fresh()
            write(self.path("CONFIG.TRV"), config_bytes(b""))
            self.lay_out(explorer, state, listing, new=converted[id(listing)], lock=True, record=record)
            proc = subprocess.Popen(command("arcmend") + args, cwd=self.dir, env=environment(),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            waiting.append((what, model, record, self.dir, converted[id(listing)], proc))
        for what, model, record, top, new, proc in waiting:
            out, err = proc.communicate(timeout=120)
            self.assertEqual(proc.returncode, 0, "%s, %s model, record %r: %r %r" % (what, model, record[:20], out, err))
            self.assertEqual(read(os.path.join(top, L)), new)
            self.assertEqual(sorted(n for n in os.listdir(os.path.join(top, "AREA1")) if n.startswith("$$")), [])

    @linux_calls("the rename steps of Linux: renameat2's exchange and no-replace rename")
    def test_the_explorer_catches_a_careless_order(self):
        """Traces changed as a careless program would run show the gaps."""
        small = {what: recorded for what, listing, args, old_backup, recorded in self.runs() if "small" in what}

        def without(recorded, drop):
            steps, area, initial, kinds, keep = recorded
            return [s for i, s in enumerate(steps) if not drop(i, s, steps, area)], area, initial, kinds, keep

        def dirsync(s, area):
            return s[0] in ("syncstart", "syncdone") and s[1] == area

        def first_dirsync(i, s, steps, area):
            """The sync of the directory that follows the temporary's making
            (the area lock's record comes before it)."""
            made = next(k for k, t in enumerate(steps) if t[0] == "create" and t[2] == "$$FILES.B!S")
            syncs = [k for k, t in enumerate(steps) if dirsync(t, area) and k > made]
            return dirsync(s, area) and made < i <= syncs[1]

        def between_link_and_unlink(i, s, steps, area):
            before = [t[0] for t in steps[:i] if t[0] in ("link", "unlink", "rename")]
            return dirsync(s, area) and before[-1:] == ["link"]

        def renamed_before_synced(recorded):
            steps, area, initial, kinds, keep = recorded
            syncs = [s for s in steps if s[0] in ("syncstart", "syncdone") and s[1] != area]
            rest = [s for s in steps if s not in syncs]
            return rest + syncs, area, initial, kinds, keep

        def between_the_renames(i, s, steps, area):
            """The sync of the directory after the listing's rename to the
            backup, before the new one's rename into place."""
            renames = [k for k, t in enumerate(steps) if t[0] == "rename"]
            return dirsync(s, area) and renames[0] < i < renames[1]

        keep = small["small listing, -A2 ZIP, no old backup"]
        nobak = small["small listing, -A2 ZIP -NOBAK, no old backup"]
        renames = small["small listing, -A2 ZIP, no old backup, fallback renames"]
        links = small["small listing, -A2 ZIP, no old backup, fallback links"]
        self.assertIn("exchange", [s[0] for s in keep[0]])
        def deleted_not_set_aside(recorded):
            """The old backup deleted before the old listing has its name, as
            the runs before this one did."""
            steps, area, initial, kinds, keep = recorded
            changed = []
            for t in steps:
                if t[0] == "rename" and t[2:4] == ("FILE002.BAK", "$$FILES.BAK"):
                    changed.append(("unlink", t[1], "FILE002.BAK", t[-1]))
                elif not (t[0] == "unlink" and t[2] == "$$FILES.BAK"):
                    changed.append(t)
            return changed, area, initial, kinds, keep

        backed = small["small listing, -A2 ZIP, an old backup, fallback renames"]
        careless = [
            ("the old backup deleted before the old listing has its name", deleted_not_set_aside(backed), True),
            ("no directory sync at all", without(renames, lambda i, s, steps, area: dirsync(s, area)), True),
            ("no sync of the new temporary's name", without(renames, first_dirsync), True),
            ("no sync between the link and the unlink", without(links, between_link_and_unlink), True),
            ("no sync between the two renames", without(renames, between_the_renames), True),
            ("the exchange before the sync of the new listing", renamed_before_synced(keep), False),
            ("the renames before the sync of the new listing", renamed_before_synced(renames), False),
        ]
        for what, recorded, weak in careless:
            with self.subTest(what):
                explorer, states, failed = self.failures(recorded, weak)
                self.assertNotEqual(failed, [], "%s: no state fails" % what)

        # Without the sync after the -NOBAK deletion, status 0 would not
        # mean the backup is gone.
        last = max(i for i, s in enumerate(nobak[0]) if s[0] == "syncstart")
        explorer = Explorer(*without(nobak, lambda i, s, steps, area: i >= last and dirsync(s, area))[:4], weak=True)
        explorer.states()
        with self.assertRaises(AssertionError):
            self.assertDurableEnd(explorer, ["-NOBAK"])


if __name__ == "__main__":
    unittest.main()
