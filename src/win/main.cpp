// SPDX-License-Identifier: BSD-2-Clause
// Start-up of the Windows programs: the command line in the OEM code page,
// as a DOS program saw it.
#include "../core/arcmend.h"
#include "../core/variant.h"
#include "arguments.h"
#include "oemtext.h"
#include "winplatform.h"

#include <windows.h>

namespace {

// The longest command line Windows passes, 32767 UTF-16 units, as
// arguments of the code page's widest characters (two bytes in the double-
// byte code pages), each with its terminating zero; the most arguments it
// can hold (empty ones, "" and a space each).
char argtext[2 * 32768 + 16384];
char* args[32768 / 3 + 2];

} // namespace

int wmain(int argc, wchar_t** wargv) {
    win::WinPlatform platform;
    int n = 0;
    if (!win::convertarguments(argc, wargv, win::tooem, argtext, sizeof argtext, args,
                               sizeof args / sizeof args[0], &n)) {
        static const char text[] = ": the command line cannot be read in the console's code page\n";
        platform.diagnostic(arc::variant::command, lstrlenA(arc::variant::command));
        platform.diagnostic(text, sizeof text - 1);
        return 1;
    }
    return arc::main(platform, platform, n, args);
}
