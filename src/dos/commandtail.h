// SPDX-License-Identifier: BSD-2-Clause
// The command tail, split at spaces and tabs as DOS programs split it.
// Apart from where the tail is (the caller gives it), nothing here asks DOS
// for anything.
#ifndef ARCMEND_COMMANDTAIL_H
#define ARCMEND_COMMANDTAIL_H

namespace dos {

// The tail's bytes, from 81h to the PSP's end, and the most arguments they
// can make, with the program's and the null pointer that ends them: args
// with room for fewer would leave the last words off (a -NOBAK), and the
// run do what it was not asked to.
constexpr unsigned tailbytes = 0x100 - 0x81;
constexpr int tailwords = (tailbytes + 1) / 2 + 2;

// counted is the tail as the PSP holds it at 80h: a length byte, then the
// bytes (a length past the PSP's end is cut to what lies within it).  The
// words are copied into tail, of tailcap bytes, and args (of argcap) points
// at program, then at each word, and ends with a null pointer: the count
// of arguments, the program's among them.
int splittail(const unsigned char* counted, char* tail, unsigned tailcap, char* program,
              char** args, int argcap);

} // namespace dos

#endif
