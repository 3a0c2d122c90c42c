// SPDX-License-Identifier: BSD-2-Clause
// The area's lock that every build takes: a directory, $$FILES.LCK, beside
// the listing, made in one step that is atomic on every file system the
// file base may be on (DOS, a network redirector, DOSBox on a host
// directory, NFS, SMB, Linux and Windows disks).  Beside it the holder
// keeps $$FILES.HLD: who holds the lock and a count of its signs of life,
// which it raises every two seconds while it converts.
//
// A run that finds the lock held waits for it, up to lockwaitseconds, and
// then reports the area busy.  A lock whose record has not changed for
// stalemilliseconds, as the waiter's own clock measures it, was left by a
// run that died (a power cut, a reset, a killed process): the waiter takes
// it over by renaming it aside (a rename never replaces, so one taker wins)
// and checking that the record is still the dead one's, then removes it and
// takes the lock afresh.  No other machine's clock is trusted.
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
    unsigned long beats = 0;
    unsigned long lastbeat = 0;
    bool held = false;
};

// The lock's names in the directory prefix (the listing's drive and
// directory, as the console shows them); who says whose run this is.
void namelock(AreaLock& lock, const char* prefix, const char* who);

// Takes the lock: Lock::taken, Lock::busy after the bound, or
// Lock::unavailable where the directory cannot be made at all.
Lock takelock(Platform& sys, AreaLock& lock);

// Raises the count of signs of life when it is due: called as the run goes.
void heartbeat(Platform& sys, AreaLock& lock);

// True while the lock is still this run's: its directory is there and the
// holder's file is the one this run last wrote.
bool stillheld(Platform& sys, AreaLock& lock);

// Gives the lock back, if this run holds it.
void releaselock(Platform& sys, AreaLock& lock);

} // namespace arc

#endif
