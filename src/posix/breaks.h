// SPDX-License-Identifier: BSD-2-Clause
// Ctrl-C, hang-up, termination, quit and every other signal that would end
// the process.  Before the swap they end the run at once with status 2,
// first removing what the run would otherwise leave half made; from the
// swap on they wait, and the run ends with its own status.
#ifndef ARCMEND_BREAKS_H
#define ARCMEND_BREAKS_H

#include <csignal>

namespace posix {

// What an interruption that ends the run removes first: a short fixed
// list, each entry armed and disarmed by its name.
enum class Cleanup {
    temporary, // the new listing, until it is whole
    holder,    // the area lock's record
    lock,      // the area's lock: a directory
    count
};

// From now on the signals end the run as above.
void catchbreaks();

// Makes the signals wait, or lets them through again (a waiting one then
// acts).
void blockbreaks();
void unblockbreaks();

// The signals wait for as long as one of these lives, and are then as they
// were before it (still waiting, where they already were).
class Deferral {
  public:
    Deferral();
    ~Deferral();
    Deferral(const Deferral&) = delete;
    Deferral& operator=(const Deferral&) = delete;

  private:
    sigset_t before_;
};

// From now on a signal that ends the run first removes the file (or the
// empty directory) name in the directory open as dir, if it is still the
// one there now; the name is copied.
void removeonbreak(Cleanup what, int dir, const char* name, bool directory = false);

// The file is no longer to be removed by a signal.
void keeponbreak(Cleanup what);

// Removes the file armed under what now, if it still is, and disarms it.
void removenow(Cleanup what);

} // namespace posix

#endif
