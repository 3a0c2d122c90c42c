// SPDX-License-Identifier: BSD-2-Clause
// The area's lock that every build takes: a directory, $$FILES.LCK, beside
// the listing, made in one step that is atomic on every file system the
// file base may be on (DOS, a network redirector, DOSBox on a host
// directory, NFS, SMB, Linux and Windows disks).  Beside it the holder
// keeps $$FILES.HLD: who holds the lock, a token no other run has, and a
// count of its signs of life, which it raises every two seconds for as
// long as it holds the lock (on a thread of its own where the platform has
// threads, else in every loop that can take long).
//
// A sign of life is a compare-then-write: the holder rewrites the record
// only while it is still the one it last wrote.  One that finds another
// there (it was stopped, and another run took the lock over) has lost the
// lock: it changes nothing from then on, and gives back only what is
// provably its own.
//
// A run that finds the lock held waits for it, up to lockwaitseconds, and
// then reports the area busy.  A lock whose record has not changed for
// stalemilliseconds, as the waiter's own clock measures it (across its
// wrap), was left by a run that died (a power cut, a reset, a killed
// process): the waiter takes it over by renaming it aside (a rename never
// replaces, so one taker wins) and checking that the record is still the
// dead one's, then removes it and takes the lock afresh.  No other
// machine's clock is trusted.
#ifndef ARCMEND_AREALOCK_H
#define ARCMEND_AREALOCK_H

#include "platform.h"

namespace arc {

constexpr unsigned long beatmilliseconds = 2000;
constexpr unsigned long stalemilliseconds = 10000;

// Room for the holder's record, as it is written and read back.
constexpr unsigned long recordcap = 300;

struct AreaLock {
    Text<hostpathcap> dir, holder, aside;
    Text<200> record; // who holds it, cut where it is longer: the holder's file but the count
    Text<recordcap> written; // the record as this run last wrote it
    unsigned long beats = 0;
    unsigned long lastbeat = 0;
    bool held = false;       // this run made the lock and has not given it back
    bool lost = false;       // the record is no longer the one this run wrote
    bool unreadable = false; // ... for it could not be read
    bool threaded = false;   // the platform beats on a thread of its own
};

// The lock's names in the directory prefix (the listing's drive and
// directory, as the console shows them); who says whose run this is.
void namelock(AreaLock& lock, const char* prefix, const char* who);

// Takes the lock: Lock::taken, Lock::busy once the bound has passed since
// start (on the platform's clock), Lock::failed where its record could not
// be written, or Lock::unavailable where no lock can be made in the
// directory at all (refused says whether the directory is there but
// refused one).
Lock takelock(Platform& sys, AreaLock& lock, unsigned long start, bool* refused);

// A sign of life when one is due: for the loops of a platform that has no
// thread to give them.
void alive(Platform& sys, AreaLock& lock);

// True while the lock is still this run's, the record just read back as
// the one it wrote (or no lock is held).
bool stillheld(Platform& sys, AreaLock& lock);

// Gives the lock back, if this run holds it, where its record reads back as
// its own; else leaves it, for the stale rule to give to the next run.
// True where the lock was this run's to the end.
bool releaselock(Platform& sys, AreaLock& lock);

} // namespace arc

#endif
