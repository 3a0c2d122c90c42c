// SPDX-License-Identifier: BSD-2-Clause
#include "oemtext.h"

#include <windows.h>

namespace win {

int tooem(const wchar_t* wide, char* to, int room) {
    // UTF-8 (an OEM code page since Windows 10's option for it) has no best
    // fit and takes no flags.
    const UINT page = GetOEMCP();
    const DWORD flags = page == CP_UTF8 || page == CP_UTF7 ? 0 : WC_NO_BEST_FIT_CHARS;
    return WideCharToMultiByte(CP_OEMCP, flags, wide, -1, to, room, nullptr, nullptr);
}

} // namespace win
