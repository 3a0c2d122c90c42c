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
    used_ = 0;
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
}

void FoldedNames::drop(const char* name) {
    if (!known_) return;
    const unsigned at = find(hash(name, strlen(name)));
    if (key_[at] && count_[at] > 0 && count_[at] < saturated) count_[at]--;
}

unsigned FoldedNames::atmost(const char* text, size_t n) const {
    const unsigned at = find(hash(text, n));
    return key_[at] ? count_[at] : 0;
}

bool FoldedNames::none(const char* text, size_t n, const char* form, size_t k) const {
    if (!known_) return false;
    return atmost(text, n) == 0 && atmost(form, k) == 0;
}

bool FoldedNames::onlyone(const char* text, size_t n, const char* form, size_t k) const {
    if (!known_) return false;
    const bool same = sameIgnoringCase(text, form, n);
    return atmost(text, n) + (same ? 0 : atmost(form, k)) == 1;
}

} // namespace posix
