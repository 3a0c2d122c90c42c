// SPDX-License-Identifier: BSD-2-Clause
#include "recovery.h"

#include "names.h"

namespace arc {

namespace {

bool archivename(const unsigned char* unit) {
    for (const char* name : names)
        if (unit[0] == (unsigned char)name[0] && unit[1] == (unsigned char)name[1] &&
            unit[2] == (unsigned char)name[2])
            return true;
    return false;
}

bool sameunit(const unsigned char* a, const unsigned char* b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// The comparison, a pair of bytes at a time.
struct Comparison {
    unsigned char was[3] = {}, now[3] = {}; // the unit after the last dot, as far as it has come
    int inunit = -1;                        // bytes of it seen, or -1 outside a unit
    unsigned char target[3] = {};
    bool known = false;         // the target is known
    unsigned char kept[3] = {}; // a name left as it was, which must be the target
    bool keptone = false;
    bool sound = true;

    void unit() {
        inunit = -1;
        if (!archivename(was)) {
            sound = sound && sameunit(was, now);
            return;
        }
        if (sameunit(was, now)) {
            if (!keptone)
                for (int k = 0; k < 3; k++) kept[k] = was[k];
            keptone = true;
            return;
        }
        if (!known) {
            for (int k = 0; k < 3; k++) target[k] = now[k];
            known = archivename(now);
        }
        sound = sound && known && sameunit(now, target);
    }

    void pair(unsigned char a, unsigned char b) {
        if (inunit >= 0) {
            was[inunit] = a;
            now[inunit] = b;
            if (++inunit == 3) unit();
            return;
        }
        sound = sound && a == b;
        if (a == '.') inunit = 0;
    }

    // A dot with fewer than three bytes after it, at the end, is left as
    // it is; a name kept is one only the target may be.
    bool end() {
        if (inunit >= 1) sound = sound && was[0] == now[0];
        if (inunit >= 2) sound = sound && was[1] == now[1];
        return sound && (!keptone || !known || sameunit(kept, target));
    }
};

unsigned long readsome(Platform& sys, int handle, unsigned char* buffer, unsigned long count) {
    unsigned long done = 0;
    while (done < count) {
        const long got = sys.read(handle, buffer + done, count - done);
        if (got < 0) return ~0ul;
        if (got == 0) break;
        done += (unsigned long)got;
    }
    return done;
}

} // namespace

bool wholeconversion(Platform& sys, const char* old, const char* made, unsigned char* buffer,
                     unsigned long size, AreaLock* lock) {
    const int a = sys.open(old);
    if (a < 0) return false;
    const int b = sys.open(made);
    if (b < 0) {
        sys.close(a);
        return false;
    }
    const unsigned long half = size / 2;
    Comparison c;
    bool sound = true;
    for (;;) {
        const unsigned long n = readsome(sys, a, buffer, half);
        const unsigned long m = readsome(sys, b, buffer + half, half);
        if (n == ~0ul || m == ~0ul || n != m) { // a read error, or lengths that differ
            sound = false;
            break;
        }
        for (unsigned long k = 0; k < n && c.sound; k++) c.pair(buffer[k], buffer[half + k]);
        if (!c.sound || n < half) break;
        if (lock && !alive(*lock)) { // the lock lost: nothing is to be done with either
            sound = false;
            break;
        }
    }
    sys.close(a);
    sys.close(b);
    return sound && c.end();
}

} // namespace arc
