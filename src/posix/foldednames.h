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
    // Empty, and knowing nothing until the first listing.
    void forget();
    // A listing begins: forget what was known; add each entry then.
    void relist();
    void add(const char* name);
    void drop(const char* name);
    // How many entries spell the text (n bytes) or its DOS form (k bytes)
    // ignoring case, where the last listing, as kept up to date, tells:
    // 0, or 1 with its name in found (room for 256 bytes); -1 where it
    // cannot, and the directory is to be listed.
    int matches(const char* text, size_t n, const char* form, size_t k, char* found) const;
    // True when it shows that no entry but the one spelled as text is.
    bool onlyone(const char* text, size_t n, const char* form, size_t k) const;

  private:
    static constexpr unsigned slots = 4096; // a power of two, kept a quarter empty
    static constexpr unsigned char saturated = 255;
    unsigned key_[slots];        // the name's hash, never 0; 0 for an empty slot
    unsigned char count_[slots]; // entries of that hash, up to saturated
    unsigned short name_[slots]; // where in pool_ one of them is spelled, plus 1; 0 for none
    char pool_[16384];           // the names, each ending in a 0, as far as they fit
    unsigned used_, pooled_;
    bool known_; // listed, and not too many names to count

    static unsigned hash(const char* text, size_t n);
    // The slot of the hash, or of an empty one where it would go.
    unsigned find(unsigned h) const;
    // How many entries may spell the text ignoring case: at most this.
    unsigned atmost(const char* text, size_t n) const;
};

} // namespace posix

#endif
