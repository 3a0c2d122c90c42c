// SPDX-License-Identifier: BSD-2-Clause
// The area's lock that every build takes: a directory, $$FILES.LCK, beside
// the listing, made in one step that is atomic on every file system the
// file base may be on (DOS, a network redirector, DOSBox on a host
// directory, NFS, SMB, Linux and Windows disks).  Beside it the holder
// keeps $$FILES.HLD: who holds the lock, a token no other run has, the
// lock's generation (one more than the record it took over had), and a
// count of its signs of life, which it raises every two seconds for as
// long as it holds the lock (on a thread of its own where the platform has
// threads, else in every loop that can take long).
//
// A sign of life is a compare-then-write on the record, then a look at the
// names: the directory still the one made, the record still the bytes just
// written.  One that finds another's record, or no lock, has lost it: from
// then on the run changes nothing, and gives back only what is provably its
// own.  A call that fails is tried again at the next sign; where none has
// proved the lock for the stale bound, it is lost as well.
//
// Before each step that changes a name in the area the run proves the lock
// again, where half the stale bound has passed since the last sign of life
// proved it (the run may have been stopped meanwhile), and always where the
// clock need not count a stop (DOSBox's): between the proof and the step
// there are a few calls, never a loop, a sync or a wait.
//
// A run that finds the lock held waits for it, up to lockwaitseconds, and
// then reports the area busy.  A lock whose record has not changed for
// stalemilliseconds, as the waiter's own clock measures it (from the end of
// the read that first showed it to the start of the last, across the
// clock's wrap), was left by a run that died (a power cut, a reset, a
// killed process): the waiter takes it over by renaming it aside (a rename
// never replaces, so one taker wins) and checking that the record is still
// the dead one's, then removes it and takes the lock afresh.  No other
// machine's clock is trusted.
#ifndef ARCMEND_AREALOCK_H
#define ARCMEND_AREALOCK_H

#include "lockfiles.h"
#include "platform.h"

namespace arc {

constexpr unsigned long beatmilliseconds = 2000;
constexpr unsigned long stalemilliseconds = 10000;

// Room for the holder's record, as it is written and read back.
constexpr unsigned long recordcap = 300;

struct AreaLock {
    Platform* sys = nullptr;
    LockFiles* files = nullptr;
    Text<hostpathcap> dir, holder, aside;
    Text<200> whose; // the node and the configuration, for the record
    Text<192> first; // the record's first line: who holds the lock
    // The record is its first line, the generation and the count of signs
    // of life: as this run last wrote it, and as it last tried to where
    // that write failed (0 for none), so that it may hold either.
    unsigned long beats = 0, tried = 0;
    unsigned long generation = 0;  // of the lock as this run holds it
    unsigned long lastbeat = 0;    // the clock as the last sign of life began
    unsigned long proven = 0;      // ... and as the last that proved the lock began
    bool held = false;             // this run made the lock and has not given it back
    bool lost = false;             // the lock is no longer this run's, or cannot be proved
    bool threaded = false;         // the platform beats on a thread of its own
    const char* trouble = nullptr; // what failed, where the lock could not be proved
};

// The lock's names in the directory prefix (the listing's drive and
// directory, as the console shows them); whose says whose run this is.
void namelock(AreaLock& lock, const char* prefix, const char* whose);

// Takes the lock: Lock::taken, Lock::busy once the bound has passed since
// start (on the platform's clock), Lock::failed where its record could not
// be written, or Lock::unavailable where no lock can be made in the
// directory at all (refused says whether the directory is there but
// refused one).
Lock takelock(Platform& sys, LockFiles& files, AreaLock& lock, unsigned long start, bool* refused);

// A sign of life when one is due: for the loops of a platform that has no
// thread to give them.  False once the lock is lost.
bool alive(AreaLock& lock);

// Before a step that changes a name in the area: true while the lock is
// still this run's (or none is held), proved again first where half the
// stale bound has passed since the last proof, or always with now.
bool proved(AreaLock& lock, bool now = false);

// Gives the lock back, if this run holds it, where its record reads back as
// its own; else leaves it, for the stale rule to give to the next run, and
// says so on standard error where that is for want of a call that failed.
// True where the lock was this run's to the end.
bool releaselock(AreaLock& lock);

// What the run says where its lock was lost, after "the area's lock
// record ": changed, or could not be read, written or checked.
const char* losswords(const AreaLock& lock);

// The generation that a record's bytes give (0 where they give none).
unsigned long generationof(const char* bytes, unsigned long count);

// Who held a lock, as its record's bytes say: its first line without the
// program's name, where they are a record of this program's format; false
// where they are anything else.
bool recordholder(const char* bytes, unsigned long count, Text<recordcap>& who);

} // namespace arc

#endif
