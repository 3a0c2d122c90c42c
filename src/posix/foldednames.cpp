// SPDX-License-Identifier: BSD-2-Clause
#include "foldednames.h"

#include "dostext.h"

#include <cstring>

namespace posix {

void FoldedNames::forget() {
    known_ = false;
}

void FoldedNames::relist() {
    memset(key_, 0, sizeof key_);
    memset(count_, 0, sizeof count_);
    memset(name_, 0, sizeof name_);
    used_ = 0;
    pooled_ = 0;
    known_ = true;
}

// FNV-1a of the text in upper case (ASCII only, as DOS and the lookups
// fold it); never 0, which marks an empty slot.
unsigned FoldedNames::hash(const char* text, size_t n) {
    unsigned h = 2166136261u;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c >= 'a' && c <= 'z') c -= 32;
        h = (h ^ c) * 16777619u;
    }
    return h ? h : 1;
}

unsigned FoldedNames::find(unsigned h) const {
    unsigned at = h & (slots - 1);
    while (key_[at] && key_[at] != h) at = (at + 1) & (slots - 1);
    return at;
}

void FoldedNames::add(const char* name) {
    if (!known_) return;
    const unsigned h = hash(name, strlen(name));
    const unsigned at = find(h);
    if (!key_[at]) {
        if (used_ + 1 > slots / 4 * 3) { // too many names to count: list each time
            known_ = false;
            return;
        }
        key_[at] = h;
        used_++;
    }
    if (count_[at] < saturated) count_[at]++;
    const size_t n = strlen(name) + 1;
    if (!name_[at] && pooled_ + n <= sizeof pool_) {
        memcpy(pool_ + pooled_, name, n);
        name_[at] = (unsigned short)(pooled_ + 1);
        pooled_ += (unsigned)n;
    }
}

void FoldedNames::drop(const char* name) {
    if (!known_) return;
    const unsigned at = find(hash(name, strlen(name)));
    if (!key_[at] || count_[at] == 0 || count_[at] == saturated) return;
    count_[at]--;
    // The name kept may be the one removed: with the others of the hash
    // unknown, none is kept.
    name_[at] = 0;
}

unsigned FoldedNames::atmost(const char* text, size_t n) const {
    const unsigned at = find(hash(text, n));
    return key_[at] ? count_[at] : 0;
}

int FoldedNames::matches(const char* text, size_t n, const char* form, size_t k,
                         char* found) const {
    if (!known_) return -1;
    const unsigned first = find(hash(text, n));
    const unsigned second = sameIgnoringCase(text, form, n) ? first : find(hash(form, k));
    const unsigned counted = (key_[first] ? count_[first] : 0u) +
                             (second != first && key_[second] ? count_[second] : 0u);
    if (counted == 0) return 0;
    if (counted > 1) return -1;
    const unsigned at = key_[first] && count_[first] ? first : second;
    // The one entry of the hash, where its name is kept and answers (two
    // names may share a hash).
    if (!name_[at]) return -1;
    const char* name = pool_ + name_[at] - 1;
    if (!sameIgnoringCase(text, name, n) && !sameIgnoringCase(form, name, k)) return -1;
    strcpy(found, name);
    return 1;
}

bool FoldedNames::onlyone(const char* text, size_t n, const char* form, size_t k) const {
    if (!known_) return false;
    const bool same = sameIgnoringCase(text, form, n);
    return atmost(text, n) + (same ? 0 : atmost(form, k)) == 1;
}

} // namespace posix
