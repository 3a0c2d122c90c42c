// SPDX-License-Identifier: BSD-2-Clause
// The command line as a DOS program saw it: each argument converted, one
// after another, into one block of text.  Apart from the conversion itself
// (which the caller gives), nothing here asks Windows for anything.
#ifndef ARCMEND_ARGUMENTS_H
#define ARCMEND_ARGUMENTS_H

namespace win {

// Converts one argument, with its terminating zero, into to, of room
// bytes: the bytes written, or 0 where it does not fit or cannot be
// converted.
using Convert = int (*)(const wchar_t* argument, char* to, int room);

// The arguments, converted into text (of room bytes) and pointed to from
// args (of argcap), which ends with a null pointer; count says how many.
// False where they do not all fit: a run given only some of its arguments
// (-NOBAK left off) would do what it was not asked to.
bool convertarguments(int argc, wchar_t* const* wargv, Convert convert, char* text, unsigned room,
                      char** args, int argcap, int* count);

} // namespace win

#endif
