// SPDX-License-Identifier: BSD-2-Clause
#include "foldednames.h"

#include "dostext.h"

#include <cstdlib>
#include <cstring>

namespace posix {

void FoldedNames::forget() {
    known_ = false;
}

void FoldedNames::relist() {
    known_ = true;
    settled_ = false;
    used_ = 0;
    pooled_ = 0;
}

// FNV-1a of the text in upper case (ASCII only, as DOS and the lookups
// fold it).
unsigned FoldedNames::hash(const char* text, size_t n) {
    unsigned h = 2166136261u;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c >= 'a' && c <= 'z') c -= 32;
        h = (h ^ c) * 16777619u;
    }
    return h;
}

unsigned short FoldedNames::keep(const char* name) {
    const size_t n = strlen(name) + 1;
    if (pooled_ + n > sizeof pool_) return 0;
    memcpy(pool_ + pooled_, name, n);
    pooled_ += (unsigned)n;
    return (unsigned short)(pooled_ - n + 1);
}

const FoldedNames::Slot* FoldedNames::find(unsigned h) const {
    size_t low = 0, high = used_;
    while (low < high) {
        const size_t mid = (low + high) / 2;
        if (slot_[mid].hash < h)
            low = mid + 1;
        else
            high = mid;
    }
    return low < used_ && slot_[low].hash == h ? &slot_[low] : nullptr;
}

FoldedNames::Slot* FoldedNames::find(unsigned h) {
    return const_cast<Slot*>(static_cast<const FoldedNames*>(this)->find(h));
}

// While listing, each entry is a slot of its own, put in order by settle;
// afterwards a new name goes in its place.
void FoldedNames::add(const char* name) {
    if (!known_) return;
    const unsigned h = hash(name, strlen(name));
    if (settled_) {
        if (Slot* s = find(h)) {
            if (s->count < saturated) s->count++;
            if (!s->name) s->name = keep(name);
            return;
        }
    }
    if (used_ == most) { // too many names to count: list each time
        known_ = false;
        return;
    }
    unsigned at = used_;
    if (settled_)
        while (at > 0 && slot_[at - 1].hash > h) at--;
    memmove(&slot_[at + 1], &slot_[at], (used_ - at) * sizeof(Slot));
    slot_[at] = {h, keep(name), 1};
    used_++;
}

namespace {

int byhash(const void* a, const void* b) {
    const unsigned x = static_cast<const FoldedNames::Slot*>(a)->hash;
    const unsigned y = static_cast<const FoldedNames::Slot*>(b)->hash;
    return x < y ? -1 : x > y;
}

} // namespace

// Orders the slots and merges those of one hash.
void FoldedNames::settle() {
    if (!known_ || settled_) return;
    qsort(slot_, used_, sizeof(Slot), byhash);
    unsigned kept = 0;
    for (unsigned i = 0; i < used_; i++) {
        if (kept && slot_[kept - 1].hash == slot_[i].hash) {
            Slot& s = slot_[kept - 1];
            s.count = s.count + slot_[i].count < saturated ? s.count + slot_[i].count : saturated;
            if (!s.name) s.name = slot_[i].name;
            continue;
        }
        slot_[kept++] = slot_[i];
    }
    used_ = kept;
    settled_ = true;
}

void FoldedNames::drop(const char* name) {
    if (!known_ || !settled_) return;
    Slot* s = find(hash(name, strlen(name)));
    if (!s || s->count == 0 || s->count == saturated) return;
    s->count--;
    // The name kept may be the one removed: with the others of the hash
    // unknown, none is kept.
    s->name = 0;
}

unsigned FoldedNames::atmost(const char* text, size_t n) const {
    const Slot* s = find(hash(text, n));
    return s ? s->count : 0;
}

int FoldedNames::matches(const char* text, size_t n, const char* form, size_t k,
                         char* found) const {
    if (!known_ || !settled_) return -1;
    const Slot* first = find(hash(text, n));
    const Slot* second = sameIgnoringCase(text, form, n) ? nullptr : find(hash(form, k));
    const unsigned counted = (first ? first->count : 0u) + (second ? second->count : 0u);
    if (counted == 0) return 0;
    if (counted > 1) return -1;
    const Slot* one = first && first->count ? first : second;
    // The one entry of the hash, where its name is kept and answers (two
    // names may share a hash).
    if (!one->name) return -1;
    const char* name = pool_ + one->name - 1;
    if (!sameIgnoringCase(text, name, n) && !sameIgnoringCase(form, name, k)) return -1;
    strcpy(found, name);
    return 1;
}

bool FoldedNames::onlyone(const char* text, size_t n, const char* form, size_t k) const {
    if (!known_ || !settled_) return false;
    const bool same = sameIgnoringCase(text, form, n);
    return atmost(text, n) + (same ? 0 : atmost(form, k)) == 1;
}

} // namespace posix
