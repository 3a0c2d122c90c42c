// SPDX-License-Identifier: BSD-2-Clause
// The swap and its recovery: the new listing into the old one's place,
// the old one to the backup's, and what a swap cut short left finished
// by the next run.  Every step proves first that the lock, and the files
// it acts on, are still this run's.
#include "swap.h"

#include "arealock.h"
#include "print.h"
#include "recovery.h"
#include "report.h"
#include "variant.h"

namespace arc {

namespace {

// Ends a run whose lock another run took over (this one was stopped past
// the stale bound) or that could not prove it its own: status 2, and what
// is not provably the run's is left to whoever holds the lock now.  Its
// new listing goes where it is still, provably, the file the run made and
// nothing relies on it yet; where the swap had begun (the listing the
// backup already), it stays for the run that took the lock over to finish
// the swap with.
[[noreturn]] void lostlock(Platform& sys, Run& run, bool swapping) {
    sys.failure = Failure();
    if (run.to >= 0) sys.close(run.to);
    run.to = -1;
    if (!swapping && !run.tmp.lost && sys.knowsfiles && sys.ownfile(run.tmp.s)) sys.discard();
    say(sys, "Error creating %s\n", run.tmp.s);
    if (diagnostics) {
        Text<hostpathcap> where;
        sys.hostpath(run.filename.s, where);
        note(sys, "%s: %s: the area's lock record %s; %s\n", variant::command, where.s,
             losswords(run.area),
             swapping ? "the rest of the swap is left to the run that holds the lock now"
                      : "nothing was changed");
    }
    quit(sys, run.area, 2);
}

// Once the new listing is in place, a step that the lock no longer proves
// the run's is left undone, for the run that holds the lock now; standard
// error says what it leaves.
bool ours(Platform& sys, Run& run, const char* left) {
    if (proved(run.area)) return true;
    if (diagnostics) {
        Text<hostpathcap> where;
        sys.hostpath(left, where);
        note(sys,
             "%s: %s: the area's lock record %s once the new listing was in place; this file is "
             "left as it is, to the run that holds the lock now\n",
             variant::command, where.s, losswords(run.area));
    }
    return false;
}

// An old backup gives way to the old listing, but is kept, under
// $$FILES.BAK, until the old listing has its name: a swap that fails before
// that puts it back.  One that could not be deleted (read-only, a
// directory) stays where it is, is reported where report says, and the
// rename then fails.  True when it was set aside.
bool setaside(Platform& sys, Run& run, bool report) {
    if (run.aside.lost || !sys.exists(run.filbak.s)) return false;
    if (sys.removable(run.filbak.s) &&
        sys.rename(run.filbak.s, run.aside.s, Platform::Sync::withnext))
        return true;
    if (report) {
        say(sys, "Error deleting %s", run.filbak.s);
        explain(sys, run.filbak.s);
    }
    return false;
}

void putback(Platform& sys, Run& run, bool aside) {
    if (aside) sys.rename(run.aside.s, run.filbak.s);
}

// The old backup has given way for good, once the swap is on the disk: its
// removal goes there with the next change, or else the next run removes it.
void dropaside(Platform& sys, Run& run, bool aside) {
    if (aside && ours(sys, run, run.aside.s)) sys.remove(run.aside.s, Platform::Sync::withnext);
}

// Says where the old and the new listing are when neither could be put back
// under the listing's name.
void stranded(Platform& sys, Run& run) {
    if (!diagnostics) return;
    Text<hostpathcap> old, made;
    sys.hostpath(run.filbak.s, old);
    sys.hostpath(run.tmp.s, made);
    note(sys,
         "%s: the area has no listing: the old one is %s and the new one %s; rename either to %s\n",
         variant::command, old.s, made.s, run.filen.s);
}

// The old listing, at path, goes under -NOBAK.  One that cannot (it is
// read-only) stays, as the backup.
void dropbackup(Platform& sys, Run& run, const char* path) {
    if (!ours(sys, run, path)) return;
    if (sys.remove(path)) {
        say(sys, "Removing %s", run.filbak.s);
        return;
    }
    say(sys, "Error removing original %s file\n", run.filename.s);
    explain(sys, path);
    const char* left = path == run.filbak.s || sys.rename(path, run.filbak.s) ? run.filbak.s : path;
    noteabout(sys, left, "%s: the old listing is left as %s\n");
}

// The new listing into the listing's place, where its name still leads to
// the file this run made.
bool renamenew(Platform& sys, Run& run) {
    if (sys.ownfile(run.tmp.s)) return sys.rename(run.tmp.s, run.filename.s);
    sys.failure = Failure();
    sys.failure.step = "rename";
    sys.hostpath(run.tmp.s, sys.failure.path);
    sys.failure.reason = diagnostics ? "it is no longer the file this run made" : nullptr;
    return false;
}

// Where the file system cannot exchange two names: the old listing becomes
// the backup and the new one the listing, in two renames, once the new
// listing's name is on the disk.  The first rename's directory sync puts
// the old backup's setting aside on the disk with it, before the second
// rename relies on both: a power loss leaves either listing under its
// name, or the old one as the backup and the new one in the temporary.
void renameboth(Platform& sys, Run& run) {
    if (!sys.syncnames(run.tmp.s)) {
        say(sys, "Error creating %s\n", run.tmp.s);
        explain(sys, run.tmp.s);
        if (proved(run.area)) sys.remove(run.tmp.s);
        quit(sys, run.area, 2);
    }
    stillours(sys, run);
    const bool aside = setaside(sys, run, true);
    stillours(sys, run);
    if (!sys.rename(run.filename.s, run.filbak.s)) {
        say(sys, "Error renaming %s to %s\n", run.filename.s, run.filbak.s);
        explain(sys, run.filename.s);
        putback(sys, run, aside);
        quit(sys, run.area, 3);
    }
    say(sys, "Creating %s\n", run.filbak.s);
    if (!proved(run.area)) lostlock(sys, run, true);
    if (!renamenew(sys, run)) {
        say(sys, "\nError renaming temporary %s to %s\n", run.tmp.s, run.filename.s);
        explain(sys, run.tmp.s);
        if (sys.rename(run.filbak.s, run.filename.s)) {
            putback(sys, run, aside);
        } else {
            explain(sys, run.filbak.s);
            stranded(sys, run);
        }
        quit(sys, run.area, 4);
    }
    say(sys, "Creating converted %s\n", run.filename.s);
    if (run.nobak) dropbackup(sys, run, run.filbak.s);
    dropaside(sys, run, aside);
}

// After the exchange the new listing is in place and the old one under the
// temporary's name.  An old backup gives way to it, and it becomes the
// backup (or goes, under -NOBAK), in the step whose directory sync puts all
// of it on the disk.  Should it find no place, the exchange is undone and
// the old backup put back, so that the run ends as one whose first rename
// failed: the listing and the backup untouched, the new one in the
// temporary.
void keepold(Platform& sys, Run& run) {
    if (!ours(sys, run, run.tmp.s)) return;
    const bool aside = setaside(sys, run, true);
    if (!ours(sys, run, run.tmp.s))
        return; // the old backup, set aside, too: the next run puts it back
    if ((!run.nobak || sys.exists(run.filbak.s)) && !sys.rename(run.tmp.s, run.filbak.s)) {
        const Failure why = sys.failure;
        say(sys, "Error renaming %s to %s\n", run.filename.s, run.filbak.s);
        explain(sys, why, run.tmp.s);
        if (sys.exchange(run.tmp.s, run.filename.s) != Exchange::done) {
            explain(sys, run.filename.s);
            noteabout(sys, run.tmp.s,
                      "%s: the new listing is in place, and the old one is %s; the next run makes "
                      "it the backup\n");
        }
        putback(sys, run, aside);
        quit(sys, run.area, 3);
    }
    say(sys, "Creating %s\n", run.filbak.s);
    say(sys, "Creating converted %s\n", run.filename.s);
    if (run.nobak) dropbackup(sys, run, run.tmp.s);
    dropaside(sys, run, aside);
}

// A swap that a power loss or a kill cut short, between its two renames,
// left no listing: the old one is the backup and the new one the
// temporary.  When the temporary is a whole conversion of the backup, the
// swap is finished here, under the area's lock, and the run goes on.
void finishrenames(Platform& sys, Run& run) {
    if (run.filename.lost || run.tmp.lost || sys.exists(run.filename.s) ||
        !sys.exists(run.filbak.s) || !sys.exists(run.tmp.s) ||
        !sys.kindred(run.tmp.s, run.filbak.s))
        return;
    if (!wholeconversion(sys, run.filbak.s, run.tmp.s, iobuf, sizeof iobuf, &run.area)) return;
    stillours(sys, run);
    if (!sys.rename(run.tmp.s, run.filename.s)) return; // reported as a missing listing
    say(sys, "Completing the interrupted conversion of %s\n", run.filename.s);
}

// A swap cut short may have left the old backup set aside: it goes back
// where the backup's name is free, and goes where the old listing has
// taken that name since.
void restoreaside(Platform& sys, Run& run) {
    if (run.aside.lost || run.filbak.lost || !sys.exists(run.aside.s)) return;
    stillours(sys, run);
    if (sys.exists(run.filbak.s))
        sys.remove(run.aside.s);
    else
        sys.rename(run.aside.s, run.filbak.s);
}

} // namespace

void stillours(Platform& sys, Run& run, bool now) {
    if (!proved(run.area, now)) lostlock(sys, run, false);
}

int createnew(Platform& sys, Run& run) {
    for (int attempt = 0;; attempt++) {
        stillours(sys, run, attempt > 0);
        sys.deferbreak();
        const int to = sys.create(run.tmp.s);
        if (to >= 0) sys.arm(Cleanup::temporary, run.tmp.s);
        sys.undeferbreak();
        if (to != -2) return to;
        // A file left there, which someone may hold open: it goes, never
        // written into, but only once the lock is proved this run's at this
        // very moment (a run stopped past the stale bound could else remove
        // the file of the run that took the lock over).
        if (attempt > 0) return -1; // made again at once: another is at work here
        stillours(sys, run, true);
        if (!sys.remove(run.tmp.s) && !sys.failure.missing) return -1;
    }
}

void completeswap(Platform& sys, Run& run) {
    finishrenames(sys, run);
    restoreaside(sys, run);
}

// A swap cut short after its exchange left the new listing in place and
// the old one under the temporary's name.  When the listing is a whole
// conversion of it, the old one becomes the backup (or goes, under
// -NOBAK) here, under the area's lock, rather than be deleted as a
// leftover.
void keepinterrupted(Platform& sys, Run& run) {
    if (run.tmp.lost || run.filbak.lost || !sys.exists(run.tmp.s) ||
        !sys.kindred(run.tmp.s, run.filename.s))
        return;
    if (!wholeconversion(sys, run.tmp.s, run.filename.s, iobuf, sizeof iobuf, &run.area)) return;
    stillours(sys, run);
    // Under -NOBAK it goes; one that cannot (it is read-only) becomes the
    // backup, as it would have at the end of that run.
    if (!run.nobak || !sys.remove(run.tmp.s)) {
        const bool aside = setaside(sys, run, false);
        stillours(sys, run);
        if (sys.exists(run.filbak.s) || !sys.rename(run.tmp.s, run.filbak.s)) {
            putback(sys, run, aside);
            return; // left for the create to report
        }
        dropaside(sys, run, aside);
    }
    say(sys, "Completing the interrupted conversion of %s\n", run.filename.s);
}

// A run that ends before the new listing is whole leaves none of it behind.
[[noreturn]] void dropnew(Platform& sys, Run& run, int status) {
    const Failure why = sys.failure;
    if (run.to >= 0) sys.close(run.to);
    run.to = -1;
    // Where the platform cannot tell files apart, the name is the run's
    // only while its lock is.
    if ((sys.knowsfiles && sys.ownfile(run.tmp.s)) || proved(run.area)) sys.discard();
    if (status == 1)
        say(sys, "Error reading %s file\n", run.filename.s);
    else
        say(sys, "Error creating %s\n", run.tmp.s);
    explain(sys, why, status == 1 ? run.filename.s : run.tmp.s);
    quit(sys, run.area, status);
}

// The new listing takes the old one's place, and the old one becomes the
// backup.  From the first step to the last an interruption waits.  Where
// the file system can, the first step is an exchange of the two names, so
// that the area is never without its listing.
void swap(Platform& sys, Run& run) {
    stillours(sys, run);
    if (!sys.ownfile(run.tmp.s)) {
        sys.failure = Failure();
        say(sys, "Error creating %s\n", run.tmp.s);
        noteabout(sys, run.tmp.s,
                  "%s: %s: the new listing was replaced during the run; nothing was changed\n");
        quit(sys, run.area, 2);
    }
    sys.holdbreak();
    sys.disarm(Cleanup::temporary); // whole now: an interruption leaves it
    const Exchange exchanged = sys.exchange(run.tmp.s, run.filename.s);
    if (exchanged == Exchange::failed) {
        say(sys, "Error renaming %s to %s\n", run.filename.s, run.filbak.s);
        explain(sys, run.filename.s);
        quit(sys, run.area, 3);
    }
    if (exchanged == Exchange::done)
        keepold(sys, run);
    else
        renameboth(sys, run);
    releaselock(run.area);
    sys.releasebreak();
}

} // namespace arc
