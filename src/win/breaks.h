// SPDX-License-Identifier: BSD-2-Clause
// Ctrl-C, Ctrl-Break and closing the console.  Before the swap they end the
// run at once, removing the temporary listing being written; during the
// swap they wait for its end.
#ifndef ARCMEND_WIN_BREAKS_H
#define ARCMEND_WIN_BREAKS_H

namespace win {

// From now on a break that ends the run first removes the file at path; the
// path is copied.
void removeonbreak(const char* path);

// The file is no longer to be removed by a break.
void keeponbreak();

// The path given to removeonbreak, or an empty text.
const char* fileremovedonbreak();

// Breaks wait from hold until release, then end the run.
void holdbreaks();
void releasebreaks();

} // namespace win

#endif
