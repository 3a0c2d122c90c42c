// SPDX-License-Identifier: BSD-2-Clause
#include "arealock.h"

#include "print.h"

namespace arc {

namespace {

constexpr unsigned long pollmilliseconds = 200;

// Milliseconds from since to now on this run's clock; a clock that went
// back (DOS's at midnight) counts as no time at all.
unsigned long elapsed(unsigned long since, unsigned long now) {
    return now >= since ? now - since : 0;
}

// What the holder's file says, or an empty text when there is none.
void readrecord(Platform& sys, const AreaLock& lock, Text<recordcap>& out) {
    out.clear();
    const int f = sys.open(lock.holder.s);
    if (f < 0) return;
    char bytes[recordcap - 1];
    const long got = sys.read(f, bytes, sizeof bytes);
    sys.close(f);
    for (long k = 0; k < got; k++) out.addc(bytes[k] ? bytes[k] : ' ');
}

// The holder's record with its count.
void record(const AreaLock& lock, Text<recordcap>& out) {
    Text<24> count;
    decimal(lock.beats, count);
    out.set(lock.record.s);
    out.add("beat ");
    out.add(count);
    out.add("\r\n");
}

bool writerecord(Platform& sys, AreaLock& lock) {
    Text<recordcap> text;
    record(lock, text);
    lock.lastbeat = sys.ticks();
    return sys.putfile(lock.holder.s, text.s, text.n);
}

// A lock whose record is still dead after it is renamed aside is removed;
// one that came alive meanwhile is put back.
void takeover(Platform& sys, AreaLock& lock, const Text<recordcap>& dead) {
    if (sys.exists(lock.aside.s)) sys.removedir(lock.aside.s); // an earlier takeover's
    if (!sys.rename(lock.dir.s, lock.aside.s)) return;         // another taker won
    Text<recordcap> now;
    readrecord(sys, lock, now);
    if (!sametext(now.s, dead.s)) {
        sys.rename(lock.aside.s, lock.dir.s);
        return;
    }
    sys.removeunsynced(lock.holder.s);
    sys.removedir(lock.aside.s);
}

} // namespace

void namelock(AreaLock& lock, const char* prefix, const char* who) {
    lock.dir.set(prefix);
    lock.dir.add("$$FILES.LCK");
    lock.holder.set(prefix);
    lock.holder.add("$$FILES.HLD");
    lock.aside.set(prefix);
    lock.aside.add("$$FILES.OLD");
    lock.record.set("ARCMEND ");
    lock.record.add(who);
    lock.record.add("\r\n");
}

Lock takelock(Platform& sys, AreaLock& lock) {
    if (lock.dir.lost || lock.holder.lost) return Lock::unavailable;
    const unsigned long start = sys.ticks();
    Text<recordcap> seen;
    bool looked = false;
    unsigned long since = start;
    for (;;) {
        if (sys.makedir(lock.dir.s)) {
            lock.held = true;
            sys.guardlock(lock.holder.s, lock.dir.s);
            if (writerecord(sys, lock)) return Lock::taken;
            // A lock that no other run could see alive is no lock.
            const Failure why = sys.failure;
            releaselock(sys, lock);
            sys.failure = why;
            return Lock::failed;
        }
        // A directory where no lock can be made (missing, read-only) is one
        // where the run can change nothing either: it goes on, and the step
        // that fails there reports it, in its order.
        if (!sys.exists(lock.dir.s)) return Lock::unavailable;
        Text<recordcap> now;
        readrecord(sys, lock, now);
        const unsigned long at = sys.ticks();
        if (!looked || !sametext(now.s, seen.s)) {
            seen = now;
            since = at;
            looked = true;
        } else if (elapsed(since, at) >= stalemilliseconds) {
            takeover(sys, lock, seen);
            looked = false;
            continue;
        }
        if (elapsed(start, at) >= (unsigned long)lockwaitseconds * 1000) return Lock::busy;
        sys.pause(pollmilliseconds);
    }
}

void heartbeat(Platform& sys, AreaLock& lock) {
    if (!lock.held || elapsed(lock.lastbeat, sys.ticks()) < beatmilliseconds) return;
    lock.beats++;
    writerecord(sys, lock);
}

bool stillheld(Platform& sys, AreaLock& lock) {
    if (!lock.held) return true;
    Text<recordcap> mine, now;
    record(lock, mine);
    readrecord(sys, lock, now);
    return sys.exists(lock.dir.s) && sametext(mine.s, now.s);
}

void releaselock(Platform& sys, AreaLock& lock) {
    if (!lock.held) return;
    lock.held = false;
    sys.removeunsynced(lock.holder.s);
    sys.removedir(lock.dir.s);
    sys.guardlock(nullptr, nullptr);
}

} // namespace arc
