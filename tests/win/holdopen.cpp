// SPDX-License-Identifier: BSD-2-Clause
// For the tests: holds the file PATH open for SECONDS, as a node whose
// caller reads the listing does: others may read and write it, but not
// rename or delete it meanwhile.
//   holdopen PATH SECONDS
#include <cstdio>
#include <cstdlib>
#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    HANDLE h = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    printf("held\n");
    fflush(stdout);
    Sleep((DWORD)atoi(argv[2]) * 1000);
    return 0;
}
