// SPDX-License-Identifier: BSD-2-Clause
// Ctrl-C, hang-up, termination, quit and every other signal that would end
// the process.  Before the swap they end the run at once with status 2,
// first removing what the run would otherwise leave half made; from the
// swap on they wait, and the run ends with its own status.
#ifndef ARCMEND_BREAKS_H
#define ARCMEND_BREAKS_H

#include "../core/cleanup.h"

#include <csignal>

namespace posix {

using arc::Cleanup;

// From now on the signals end the run as above.
void catchbreaks();

// Makes the signals wait, or lets them through again (a waiting one then
// acts).
void blockbreaks();
void unblockbreaks();

// The signals wait from the first defer to the undefer that matches it,
// and are then as they were before (still waiting, where they were).
void deferbreaks();
void undeferbreaks();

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

} // namespace posix

#endif
