// SPDX-License-Identifier: BSD-2-Clause
// For the tests: holds the area's lock that a run on the listing PATH would
// take, for SECONDS, as a run that hangs would.
//   holdlock PATH SECONDS
#include "../../src/win/lockname.h"

#include <cstdio>
#include <cstdlib>
#include <windows.h>

int main(int argc, char** argv) {
    char name[MAX_PATH + 32];
    if (argc != 3 || !win::lockname(argv[1], name, sizeof name)) return 2;
    HANDLE m = CreateMutexA(nullptr, TRUE, name);
    if (!m || GetLastError() == ERROR_ALREADY_EXISTS) return 1;
    printf("held\n");
    fflush(stdout);
    Sleep((DWORD)atoi(argv[2]) * 1000);
    return 0;
}
