// SPDX-License-Identifier: BSD-2-Clause
#include "arealock.h"

#include "print.h"
#include "variant.h"

namespace arc {

namespace {

constexpr unsigned long pollmilliseconds = 200;
constexpr unsigned long waitmilliseconds = (unsigned long)lockwaitseconds * 1000;

// Times in a row that the lock's directory could not be made and was not
// there either before the run takes it that none can be made here: a
// holder that gave the lock back just between is met once, not thrice.
constexpr int refusals = 3;

// What the file at path says, zero bytes shown as spaces: the count read,
// -1 where there is none, -2 where it cannot be read.
long readrecord(Platform& sys, const char* path, Text<recordcap>& out) {
    out.clear();
    char bytes[recordcap - 1];
    const long got = sys.getfile(path, bytes, sizeof bytes);
    for (long k = 0; k < got; k++) out.addc(bytes[k] ? bytes[k] : ' ');
    return got;
}

bool same(const Text<recordcap>& a, const Text<recordcap>& b) {
    return a.n == b.n && sametext(a.s, b.s);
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

// One sign of life: the record rewritten with its count raised, while it
// is still the one this run last wrote.  From the first time it is not,
// the lock is lost.
void beat(Platform& sys, AreaLock& lock) {
    if (!lock.held || lock.lost) return;
    lock.beats++;
    Text<recordcap> next;
    record(lock, next);
    lock.lastbeat = sys.ticks();
    const long done = sys.renew(lock.holder.s, lock.written.s, lock.written.n, next.s, next.n);
    if (done > 0) {
        lock.written = next;
        return;
    }
    lock.lost = true;
    lock.unreadable = done < 0;
}

// The one lock a run holds, for the tasks the platform runs.
struct Beating {
    Platform* sys;
    AreaLock* lock;
    bool held; // what the last check found
} beating;

void beattask(void* with) {
    Beating& b = *(Beating*)with;
    beat(*b.sys, *b.lock);
}

void checktask(void* with) {
    Beating& b = *(Beating*)with;
    beat(*b.sys, *b.lock);
    b.held = !b.lock->lost;
}

// The lock is this run's from here: its record is the one just made, and
// it is kept alive for as long as the run holds it.
void hold(Platform& sys, AreaLock& lock, const Text<recordcap>& made) {
    lock.held = true;
    lock.lost = false;
    lock.unreadable = false;
    lock.written = made;
    lock.lastbeat = sys.ticks();
    // A takeover cut short (a power loss or a kill between renaming a dead
    // lock aside and removing it) left the aside directory for good.
    if (sys.exists(lock.aside.s)) sys.removedir(lock.aside.s);
    beating.sys = &sys;
    beating.lock = &lock;
    static const Task task = {beattask, &beating};
    lock.threaded = sys.keepalive(&task, beatmilliseconds);
}

// Says on the host whose lock was taken over, and how long its record had
// been seen unchanged: the holder's words up to the first line end.
void notetakeover(Platform& sys, const AreaLock& lock, const Text<recordcap>& dead,
                  unsigned long stale) {
    if (!diagnostics) return;
    Text<recordcap> who;
    const char* p = dead.s;
    if (p[0] == 'A' && p[1] == 'R' && p[2] == 'C' && p[3] == 'M' && p[4] == 'E' && p[5] == 'N' &&
        p[6] == 'D' && p[7] == ' ')
        p += 8;
    for (; *p && *p != '\r' && *p != '\n'; p++) who.addc(*p);
    Text<hostpathcap> where;
    sys.hostpath(lock.dir.s, where);
    note(sys, "%s: %s: took over the lock that %s left: its record had not changed for %lu s\n",
         variant::command, where.s, who.n ? who.s : "an unknown run", stale / 1000);
}

// A lock whose record is still dead after it is renamed aside is removed;
// one that came alive meanwhile is put back.
void takeover(Platform& sys, AreaLock& lock, const Text<recordcap>& dead, unsigned long stale) {
    if (sys.exists(lock.aside.s)) sys.removedir(lock.aside.s); // an earlier takeover's
    if (!sys.rename(lock.dir.s, lock.aside.s)) return;         // another taker won
    Text<recordcap> now;
    readrecord(sys, lock.holder.s, now);
    if (!same(now, dead)) {
        sys.rename(lock.aside.s, lock.dir.s);
        return;
    }
    sys.remove(lock.holder.s, Platform::Sync::withnext);
    sys.removedir(lock.aside.s);
    notetakeover(sys, lock, dead, stale);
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

Lock takelock(Platform& sys, AreaLock& lock, unsigned long start, bool* refused) {
    *refused = false;
    if (lock.dir.lost || lock.holder.lost) return Lock::unavailable;
    Text<recordcap> seen, mine;
    bool looked = false;
    unsigned long since = start;
    int misses = 0;
    bool retried = false;
    lock.beats = 0;
    record(lock, mine);
    for (;;) {
        sys.deferbreak();
        const Made made = sys.makelock(lock.dir.s, lock.holder.s, mine.s, mine.n);
        if (made == Made::made) {
            sys.arm(Cleanup::lock, lock.dir.s);
            sys.arm(Cleanup::holder, lock.holder.s);
        }
        sys.undeferbreak();
        if (made == Made::made) {
            hold(sys, lock, mine);
            return Lock::taken;
        }
        if (made == Made::unwritten) return Lock::failed;
        const bool missing = sys.failure.missing;
        const unsigned long at = sys.ticks();
        const bool waited = sys.elapsed(start, at) >= waitmilliseconds;
        if (sys.exists(lock.dir.s)) {
            misses = 0;
            retried = false;
            Text<recordcap> now;
            readrecord(sys, lock.holder.s, now);
            if (!looked || !same(now, seen)) {
                seen = now;
                since = at;
                looked = true;
            } else if (sys.elapsed(since, at) >= stalemilliseconds) {
                takeover(sys, lock, seen, sys.elapsed(since, at));
                looked = false;
                continue;
            }
        } else if (made == Made::there && !waited && !retried) {
            retried = true; // given back just between: tried again at once, then in turn
            continue;
        } else if (missing) {
            return Lock::unavailable; // no directory: nothing there to convert
        } else if (++misses >= refusals) {
            // A directory that exists but takes no lock (read-only, a
            // share that refuses directories): the run goes on without,
            // and a step that fails there reports it, in its order.
            *refused = true;
            return Lock::unavailable;
        }
        if (waited) return Lock::busy;
        sys.pause(pollmilliseconds);
    }
}

void alive(Platform& sys, AreaLock& lock) {
    if (!lock.held || lock.threaded || sys.elapsed(lock.lastbeat, sys.ticks()) < beatmilliseconds)
        return;
    beat(sys, lock);
}

bool stillheld(Platform& sys, AreaLock& lock) {
    if (!lock.held) return true;
    const Task task = {checktask, &beating};
    sys.exclusive(task);
    return beating.held;
}

bool releaselock(Platform& sys, AreaLock& lock) {
    if (!lock.held) return false;
    if (lock.threaded) sys.keepalive(nullptr, 0);
    lock.threaded = false;
    lock.held = false;
    // A read that fails once (a share's hiccup) is tried again: the run's
    // own lock is given back only once its record is read as its own.
    Text<recordcap> now;
    long got = -2;
    for (int attempt = 0; attempt < 3 && got == -2; attempt++)
        got = readrecord(sys, lock.holder.s, now);
    const bool mine = got >= 0 && same(now, lock.written);
    sys.deferbreak();
    sys.disarm(Cleanup::holder);
    sys.disarm(Cleanup::lock);
    sys.droplock(lock.dir.s, lock.holder.s, mine);
    sys.undeferbreak();
    return mine;
}

} // namespace arc
