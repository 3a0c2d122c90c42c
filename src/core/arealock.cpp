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

// Tries at giving the lock back where a call fails.
constexpr int releasetries = 3;

// What the record says, zero bytes shown as spaces: the count read, -1
// where there is none, -2 where it cannot be read.  dir is the lock's
// directory as it is named now, whose owner a record must have.
long readrecord(AreaLock& lock, const char* dir, Text<recordcap>& out) {
    const long got = lock.files->readrecord(dir, lock.holder.s, out.s, recordcap - 1);
    out.n = got > 0 ? (unsigned long)got : 0;
    out.s[out.n] = 0;
    out.lost = false;
    for (unsigned long k = 0; k < out.n; k++)
        if (!out.s[k]) out.s[k] = ' ';
    return got;
}

bool same(const Text<recordcap>& a, const Text<recordcap>& b) {
    return a.n == b.n && sametext(a.s, b.s);
}

void adddecimal(Text<recordcap>& out, unsigned long v) {
    Text<24> digits;
    decimal(v, digits);
    out.add(digits);
}

// Who holds the lock, as the record's first line says: asked again for
// each lock made, for a platform whose token is made of the moment.
void firstline(AreaLock& lock) {
    Text<190> line; // with the second line, well within what is read back
    line.set("ARCMEND ");
    line.add(lock.files->whoami());
    line.add(" ");
    line.add(lock.whose);
    lock.first.set(line.s);
    lock.first.add("\r\n");
}

// The holder's record with its generation and its count of signs of life.
void record(const AreaLock& lock, unsigned long beats, Text<recordcap>& out) {
    out.set(lock.first.s);
    out.add("generation ");
    adddecimal(out, lock.generation);
    out.add(" beat ");
    adddecimal(out, beats);
    out.add("\r\n");
}

// The record as this run last wrote it.
void written(const AreaLock& lock, Text<recordcap>& out) {
    record(lock, lock.beats, out);
}

// A sign of life that could not prove the lock: from the stale bound on
// since the last that did, another run may have taken it over.
void doubt(AreaLock& lock, const char* what, unsigned long began) {
    lock.trouble = what;
    if (lock.sys->elapsed(lock.proven, began) >= stalemilliseconds) lock.lost = true;
}

// Whether the lock's names lead to what the run made: its directory, and
// the record holding mine.
Owned ownlock(AreaLock& lock, const Text<recordcap>& mine) {
    const Owned dir = lock.files->ownsdir(lock.dir.s);
    if (dir != Owned::yes) return dir;
    Text<recordcap> now;
    if (readrecord(lock, lock.dir.s, now) == -2) return Owned::unknown;
    return same(now, mine) ? Owned::yes : Owned::no;
}

// One sign of life: the record rewritten with its count raised, where it is
// still the one this run last wrote, then the names looked at.  A call that
// fails is tried again at the next.
void beat(AreaLock& lock) {
    if (!lock.held || lock.lost) return;
    const unsigned long began = lock.sys->ticks();
    lock.lastbeat = began;
    const unsigned long count = (lock.tried > lock.beats ? lock.tried : lock.beats) + 1;
    Text<recordcap> was, next;
    written(lock, was);
    record(lock, count, next);
    Renewed done = lock.files->renew(lock.holder.s, was.s, was.n, next.s, next.n);
    if (done == Renewed::other && lock.tried) { // the write that failed may have landed
        record(lock, lock.tried, was);
        done = lock.files->renew(lock.holder.s, was.s, was.n, next.s, next.n);
    }
    if (done == Renewed::unread) return doubt(lock, "could not be read", began);
    if (done == Renewed::unwritten) {
        lock.tried = count;
        return doubt(lock, "could not be written", began);
    }
    lock.tried = 0;
    Owned own = Owned::no;
    if (done == Renewed::done) {
        lock.beats = count;
        own = ownlock(lock, next);
    }
    if (own == Owned::unknown) return doubt(lock, "could not be checked", began);
    lock.trouble = nullptr;
    if (own == Owned::no)
        lock.lost = true;
    else
        lock.proven = began;
}

void beattask(void* with) {
    beat(*(AreaLock*)with);
}

struct Proof {
    AreaLock* lock;
    bool now;
    bool held;
};

// A run may have been stopped at any moment, for any time: where half the
// stale bound has passed since the lock was last proved, signs of life
// prove it again (tried until the stale bound passes) before it acts.
void provetask(void* with) {
    Proof& proof = *(Proof*)with;
    AreaLock& lock = *proof.lock;
    Platform& sys = *lock.sys;
    bool fresh = !proof.now && sys.countsstops &&
                 sys.elapsed(lock.proven, sys.ticks()) < stalemilliseconds / 2;
    while (!lock.lost && !fresh) {
        beat(lock);
        fresh = !lock.lost && !lock.trouble;
        if (!fresh && !lock.lost) sys.pause(pollmilliseconds);
    }
    proof.held = !lock.lost;
}

struct Liveness {
    AreaLock* lock;
    bool held;
};

void alivetask(void* with) {
    Liveness& l = *(Liveness*)with;
    AreaLock& lock = *l.lock;
    if (!lock.threaded && lock.sys->elapsed(lock.lastbeat, lock.sys->ticks()) >= beatmilliseconds)
        beat(lock);
    l.held = !lock.lost;
}

// The lock is this run's from here: its record is the one just made, and
// it is kept alive for as long as the run holds it.  since is the clock
// before the lock was asked for.
void hold(AreaLock& lock, unsigned long since) {
    lock.held = true;
    lock.lost = false;
    lock.trouble = nullptr;
    lock.beats = lock.tried = 0;
    lock.lastbeat = lock.proven = since;
    // Whatever stands at the aside name (a takeover cut short by a power
    // loss or a kill, or anyone's file) would make the next takeover fail.
    if (lock.sys->exists(lock.aside.s)) lock.files->clear(lock.aside.s);
    const Task task = {beattask, &lock};
    lock.threaded = lock.files->keepalive(&task, beatmilliseconds);
}

// Says on the host whose lock was taken over, and how long its record had
// been seen unchanged: only the fields of a record of this program's.
void notetakeover(AreaLock& lock, const Text<recordcap>& dead, unsigned long stale) {
#if ARC_HOST
    Text<recordcap> who;
    const bool known = recordholder(dead.s, dead.n, who);
    Text<hostpathcap> where;
    lock.sys->hostpath(lock.dir.s, where);
    note(*lock.sys,
         "%s: %s: took over the lock that %s left: its record had not changed for %lu s\n",
         variant::command, where.s, known ? who.s : "an unknown run", stale / 1000);
#else
    (void)lock, (void)dead, (void)stale;
#endif
}

// A lock whose record is still dead after it is renamed aside is removed
// with its record, and the next lock made is of the next generation; one
// that came alive meanwhile is put back.
void takeover(AreaLock& lock, const Text<recordcap>& dead, unsigned long stale) {
    Platform& sys = *lock.sys;
    LockFiles& files = *lock.files;
    if (sys.exists(lock.aside.s)) files.clear(lock.aside.s); // a leftover, of any kind
    if (!sys.rename(lock.dir.s, lock.aside.s)) return;       // another taker won
    Text<recordcap> now;
    readrecord(lock, lock.aside.s, now);
    if (!same(now, dead)) {
        sys.rename(lock.aside.s, lock.dir.s);
        return;
    }
    files.clear(lock.holder.s);
    files.clear(lock.aside.s); // with whatever was put in it (a file browser's desktop.ini)
    lock.generation = generationof(dead.s, dead.n) + 1;
    notetakeover(lock, dead, stale);
}

// Says that the lock is left where it could not be proved the run's own, or
// not given back, for want of a call.
void noteleft(AreaLock& lock, const char* why) {
    if (!diagnostics) return;
    Text<hostpathcap> where;
    lock.sys->hostpath(lock.dir.s, where);
    note(*lock.sys,
         "%s: %s: the area's lock is left as it is, for %s; the next run on the area takes it "
         "over once it has been left for %lu s\n",
         variant::command, where.s, why, stalemilliseconds / 1000);
}

#if ARC_HOST
// A cursor over a record's bytes, for recordholder.
struct Reader {
    const char* p;
    const char* end;
    bool literal(const char* t) {
        const char* q = p;
        for (; *t; t++, q++)
            if (q == end || *q != *t) return false;
        p = q;
        return true;
    }
    // One or more bytes that pass.
    bool some(bool (*pass)(char)) {
        const char* start = p;
        while (p != end && pass(*p)) p++;
        return p != start;
    }
    // Whether the bytes from start to here are the word.
    bool named(const char* start, const char* word) const {
        for (; start != p; start++, word++)
            if (*start != *word) return false;
        return !*word;
    }
};

// What each field of a record is made of: a name, a value, a count, the
// configuration's path.
bool inname(char c) {
    return c >= 'a' && c <= 'z';
}

bool invalue(char c) {
    return inname(c) || (c >= 'A' && c <= 'Z') || isdigit(c);
}

bool incount(char c) {
    return isdigit(c);
}

bool inpath(char c) {
    return (unsigned char)c >= 0x20 && c != 0x7F;
}

#endif

} // namespace

unsigned long generationof(const char* bytes, unsigned long count) {
    constexpr char word[] = "\r\ngeneration ";
    constexpr unsigned long length = sizeof word - 1;
    unsigned long generation = 0;
    for (unsigned long at = 0; at + length <= count; at++) {
        unsigned long k = 0;
        while (k < length && bytes[at + k] == word[k]) k++;
        if (k < length) continue;
        for (at += length; at < count && isdigit(bytes[at]); at++)
            generation = generation * 10 + (unsigned long)(bytes[at] - '0');
        break;
    }
    return generation;
}

#if ARC_HOST
bool recordholder(const char* bytes, unsigned long count, Text<recordcap>& who) {
    Reader r = {bytes, bytes + count};
    if (!r.literal("ARCMEND ")) return false;
    const char* from = r.p;
    // The platform, then names and values: the configuration's last, to the
    // line's end, and the node's among them.
    if (!r.some(inname)) return false;
    bool node = false;
    while (r.literal(" ")) {
        const char* name = r.p;
        if (!r.some(inname)) return false;
        const bool config = r.named(name, "config");
        node = node || r.named(name, "node");
        if (!r.literal(" ") || !r.some(config ? inpath : invalue)) return false;
        if (config) break;
    }
    const char* to = r.p;
    if (!node || !r.literal("\r\n")) return false;
    if (r.literal("generation ") && (!r.some(incount) || !r.literal(" "))) return false;
    if (!r.literal("beat ") || !r.some(incount) || !r.literal("\r\n") || r.p != r.end) return false;
    who.clear();
    for (const char* c = from; c != to; c++) who.addc(*c);
    return true;
}
#endif

void namelock(AreaLock& lock, const char* prefix, const char* whose) {
    lock.dir.set(prefix);
    lock.dir.add("$$FILES.LCK");
    lock.holder.set(prefix);
    lock.holder.add("$$FILES.HLD");
    lock.aside.set(prefix);
    lock.aside.add("$$FILES.OLD");
    lock.whose.set(whose);
}

Lock takelock(Platform& sys, LockFiles& files, AreaLock& lock, unsigned long start, bool* refused) {
    *refused = false;
    lock.sys = &sys;
    lock.files = &files;
    if (lock.dir.lost || lock.holder.lost || lock.aside.lost) return Lock::unavailable;
    Text<recordcap> seen;
    bool looked = false;
    unsigned long since = start;
    int misses = 0;
    bool retried = false;
    for (;;) {
        firstline(lock);
        Text<recordcap> mine;
        record(lock, 0, mine);
        const unsigned long asked = sys.ticks();
        sys.deferbreak();
        const Made made = files.makelock(lock.dir.s, lock.holder.s, mine.s, mine.n);
        if (made == Made::made) {
            sys.arm(Cleanup::lock, lock.dir.s);
            sys.arm(Cleanup::holder, lock.holder.s);
        }
        sys.undeferbreak();
        if (made == Made::made) {
            hold(lock, asked);
            return Lock::taken;
        }
        if (made == Made::unwritten) return Lock::failed;
        const bool missing = sys.failure.missing;
        const unsigned long before = sys.ticks();
        const bool waited = sys.elapsed(start, before) >= waitmilliseconds;
        if (sys.exists(lock.dir.s)) {
            misses = 0;
            retried = false;
            Text<recordcap> now;
            const long got = readrecord(lock, lock.dir.s, now);
            // A read that fails tells nothing either way.  The stale bound
            // counts from the end of the read that first showed a record to
            // the start of the last: a slow read is no silence of its writer.
            if (got != -2 && (!looked || !same(now, seen))) {
                seen = now;
                since = sys.ticks();
                looked = true;
            } else if (got != -2 && sys.elapsed(since, before) >= stalemilliseconds) {
                takeover(lock, seen, sys.elapsed(since, before));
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

bool alive(AreaLock& lock) {
    if (!lock.held) return !lock.lost;
    Liveness l = {&lock, false};
    const Task task = {alivetask, &l};
    lock.files->exclusive(task);
    return l.held;
}

bool proved(AreaLock& lock, bool now) {
    if (!lock.held) return !lock.lost;
    Proof proof = {&lock, now, false};
    const Task task = {provetask, &proof};
    lock.files->exclusive(task);
    return proof.held;
}

const char* losswords(const AreaLock& lock) {
    return lock.trouble ? lock.trouble : "changed during the run";
}

bool releaselock(AreaLock& lock) {
    if (!lock.held) return false;
    Platform& sys = *lock.sys;
    LockFiles& files = *lock.files;
    if (lock.threaded) files.keepalive(nullptr, 0);
    lock.threaded = false;
    // Another's record is left to it; one that could not be proved the
    // run's own for want of a call is looked at again.
    Owned own = lock.lost && !lock.trouble ? Owned::no : Owned::unknown;
    for (int attempt = 0; own == Owned::unknown && attempt < releasetries; attempt++) {
        if (attempt) sys.pause(pollmilliseconds / 2);
        Text<recordcap> mine;
        written(lock, mine);
        own = ownlock(lock, mine);
        if (own == Owned::no && lock.tried) { // the write that failed may have landed
            record(lock, lock.tried, mine);
            own = ownlock(lock, mine);
        }
    }
    lock.held = false;
    bool dropped = false;
    sys.deferbreak();
    sys.disarm(Cleanup::holder);
    sys.disarm(Cleanup::lock);
    for (int attempt = 0; own == Owned::yes && !dropped && attempt < releasetries; attempt++)
        dropped = files.droplock(lock.dir.s, lock.holder.s);
    sys.undeferbreak();
    if (own == Owned::unknown) noteleft(lock, "its record could not be read back as this run's");
    if (own == Owned::yes && !dropped) noteleft(lock, "its files could not be removed");
    return own == Owned::yes;
}

} // namespace arc
