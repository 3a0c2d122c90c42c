// SPDX-License-Identifier: BSD-2-Clause
// Ctrl-C, hang-up, termination and quit.  Before the swap they end the run
// at once, removing the temporary listing being written; during the swap
// they wait for its end.
#ifndef ARCMEND_BREAKS_H
#define ARCMEND_BREAKS_H

namespace posix {

// Makes the four signals wait, or lets them through again (a waiting one
// then acts).
void blockbreaks();
void unblockbreaks();

// From now on a signal that ends the run first removes the file name in
// the directory open as dir; the name is copied.
void removeonbreak(int dir, const char* name);

// The file is no longer to be removed by a signal.
void keeponbreak();

// Removes the file given to removeonbreak now, if it is still to be
// removed, and forgets it.
void removenoted();

} // namespace posix

#endif
