// SPDX-License-Identifier: BSD-2-Clause
// The program's file handles are small numbers; these map them to the
// Win32 handles behind them.
#ifndef ARCMEND_HANDLES_H
#define ARCMEND_HANDLES_H

#include <windows.h>

namespace win {

// A number for the handle, or -1 when the table is full (the handle is then
// closed).
int keephandle(HANDLE h);

// The handle behind the number, or INVALID_HANDLE_VALUE.
HANDLE handleof(int number);

// Closes the handle behind the number; false when Windows reports failure.
bool closehandle(int number);

// Writes every byte to the handle; false on failure, with GetLastError
// telling why.
bool writeall(HANDLE h, const void* bytes, unsigned long count);

} // namespace win

#endif
