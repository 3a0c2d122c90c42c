// SPDX-License-Identifier: BSD-2-Clause
// What one listing of a directory says about its names ignoring case: for
// each name in upper case, how many entries spell it so.  The directory is
// then listed again only where a name may really answer in another case,
// not for each name looked up that does not exist as written.
//
// The run keeps the table up to date with what it makes and removes there
// itself (add, drop); an entry another program makes in another case after
// the listing is not seen until the directory is listed again.
#ifndef ARCMEND_FOLDEDNAMES_H
#define ARCMEND_FOLDEDNAMES_H

#include <cstddef>

namespace posix {

class FoldedNames {
  public:
    // Knowing nothing until the first listing.
    void forget();
    // A listing begins: forget what was known, add each entry, then settle.
    void relist();
    void add(const char* name);
    void settle();
    void drop(const char* name);
    // How many entries spell the text (n bytes) or its DOS form (k bytes)
    // ignoring case, where the last listing, as kept up to date, tells:
    // 0, or 1 with its name in found (room for 256 bytes); -1 where it
    // cannot, and the directory is to be listed.
    int matches(const char* text, size_t n, const char* form, size_t k, char* found) const;
    // True when it shows that no entry but the one spelled as text is.
    bool onlyone(const char* text, size_t n, const char* form, size_t k) const;

    // One upper-case name's hash, the entries that may spell it, and where
    // one of them is spelled in the pool (plus 1; 0 for none).
    struct Slot {
        unsigned hash;
        unsigned short name;
        unsigned char count;
    };

  private:
    static constexpr unsigned most = 3072; // names counted; a fuller directory is listed each time
    static constexpr unsigned char saturated = 255;
    // Static, so all zero to start with: nothing known.
    bool known_;   // listed, and not too many names to count
    bool settled_; // the slots in order of hash
    unsigned used_, pooled_;
    // Laid out from their starts as they fill, so that a small directory
    // touches little memory.
    Slot slot_[most];
    char pool_[16384]; // names, each ending in a 0, as far as they fit

    static unsigned hash(const char* text, size_t n);
    // The slot of the hash, or a null pointer.
    const Slot* find(unsigned h) const;
    Slot* find(unsigned h);
    unsigned atmost(const char* text, size_t n) const;
    unsigned short keep(const char* name);
};

} // namespace posix

#endif
