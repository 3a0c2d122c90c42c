// SPDX-License-Identifier: BSD-2-Clause
// For the tests: starts a command in a console process group of its own,
// sends the group Ctrl-Break after MILLISECONDS, and prints how that went
// and the command's exit code.
//   breakrun MILLISECONDS COMMAND [ARGS...]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    char line[4096] = "";
    for (int i = 2; i < argc; i++) {
        if (strlen(line) + strlen(argv[i]) + 2 > sizeof line) return 2;
        strcat(line, argv[i]);
        strcat(line, " ");
    }
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(nullptr, line, nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP, nullptr,
                        nullptr, &si, &pi))
        return 3;
    Sleep((DWORD)atoi(argv[1]));
    if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pi.dwProcessId))
        printf("sent\n");
    else
        printf("not sent: error %lu\n", GetLastError());
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    printf("exit %lu\n", code);
    return 0;
}
