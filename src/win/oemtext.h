// SPDX-License-Identifier: BSD-2-Clause
// Text from Windows (wide) into the console's OEM code page, as a DOS
// program would have had it.
#ifndef ARCMEND_OEMTEXT_H
#define ARCMEND_OEMTEXT_H

namespace win {

// Converts wide, with its terminating zero, into to (room bytes): the bytes
// written, 0 where it does not fit.  A character the code page lacks
// becomes '?', which no DOS name, option or format holds; never a look-alike
// ("best fit": a full-width '\' into '\', a full-width digit into a digit),
// which would let a text mean what its writer did not see.
int tooem(const wchar_t* wide, char* to, int room);

} // namespace win

#endif
