// SPDX-License-Identifier: BSD-2-Clause
// Start-up of the Windows programs: the command line in the OEM code page,
// as a DOS program saw it.
#include "../core/arcmend.h"
#include "winplatform.h"

#include <windows.h>

namespace {

char argtext[8192];
char* args[64];

} // namespace

int wmain(int argc, wchar_t** wargv) {
    int n = 0;
    unsigned used = 0;
    for (int i = 0; i < argc && n + 1 < (int)(sizeof args / sizeof args[0]); i++) {
        const int room = (int)(sizeof argtext - used);
        const int got =
            WideCharToMultiByte(CP_OEMCP, 0, wargv[i], -1, argtext + used, room, nullptr, nullptr);
        if (got <= 0) break; // no room left: the rest is not passed on
        args[n++] = argtext + used;
        used += (unsigned)got;
    }
    args[n] = nullptr;
    win::WinPlatform platform;
    return arc::main(platform, platform, n, args);
}
