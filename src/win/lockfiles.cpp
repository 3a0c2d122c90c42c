// SPDX-License-Identifier: BSD-2-Clause
// The files of the area's lock on Windows: its directory and, beside it,
// its record, which the run makes, rewrites in place and removes only
// while each name still leads to the very file it made.
#include "breaks.h"
#include "handles.h"
#include "identity.h"
#include "winplatform.h"

#include <windows.h>

namespace win {

namespace {

constexpr DWORD shareall = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The 64-bit mix of splitmix64: every bit of its input reaches every bit
// of its output.
unsigned long long mix(unsigned long long v) {
    v = (v ^ (v >> 30)) * 0xbf58476d1ce4e5b9ull;
    v = (v ^ (v >> 27)) * 0x94d049bb133111ebull;
    return v ^ (v >> 31);
}

Identity note(HANDLE h) {
    Identity id;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return id;
    id.volume = info.dwVolumeSerialNumber;
    id.high = info.nFileIndexHigh;
    id.low = info.nFileIndexLow;
    id.known = true;
    return id;
}

} // namespace

unsigned long long runtoken() {
    LARGE_INTEGER counter;
    FILETIME start;
    QueryPerformanceCounter(&counter);
    GetSystemTimeAsFileTime(&start);
    const unsigned long long wall =
        (unsigned long long)start.dwHighDateTime << 32 | start.dwLowDateTime;
    unsigned long long v = mix(wall ^ (unsigned long long)counter.QuadPart);
    v = mix(v ^ ((unsigned long long)GetCurrentProcessId() << 32 | GetCurrentThreadId()));
    return mix(v ^ (unsigned long long)(ULONG_PTR)&v ^ GetTickCount());
}

// The directory and then the record (the core defers a break until both
// are armed).
arc::Made WinPlatform::makelock(const char* dir, const char* record, const char* bytes,
                                unsigned long count) {
    if (!CreateDirectoryA(dir, nullptr)) {
        const bool there = GetLastError() == ERROR_ALREADY_EXISTS;
        fails("make", dir);
        return there ? arc::Made::there : arc::Made::refused;
    }
    lockdir_ = identify(dir);
    const DWORD a = GetFileAttributesA(record);
    HANDLE h = INVALID_HANDLE_VALUE;
    if (a == INVALID_FILE_ATTRIBUTES || (!(a & FILE_ATTRIBUTE_DIRECTORY) && DeleteFileA(record)))
        h = CreateFileA(record, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    else if (a & FILE_ATTRIBUTE_DIRECTORY)
        SetLastError(ERROR_ACCESS_DENIED);
    if (h != INVALID_HANDLE_VALUE) record_ = note(h);
    const bool written = h != INVALID_HANDLE_VALUE && writeall(h, bytes, count);
    const DWORD why = GetLastError();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!written) {
        // A lock that no other run could see alive is no lock.
        if (h != INVALID_HANDLE_VALUE) DeleteFileA(record);
        RemoveDirectoryA(dir);
        record_.known = lockdir_.known = false;
        SetLastError(why);
        fails("write", record);
    }
    return written ? arc::Made::made : arc::Made::unwritten;
}

long WinPlatform::getfile(const char* path, char* bytes, unsigned long cap) {
    const DWORD a = GetFileAttributesA(path);
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return -1;
    HANDLE h = CreateFileA(path, GENERIC_READ, shareall, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        return why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND ? -1 : -2;
    }
    long got = GetFileType(h) == FILE_TYPE_DISK ? 0 : -1;
    while (got >= 0 && (unsigned long)got < cap) {
        DWORD n;
        if (!ReadFile(h, bytes + got, cap - (unsigned long)got, &n, nullptr)) got = -2;
        if (got < 0 || n == 0) break;
        got += (long)n;
    }
    CloseHandle(h);
    return got;
}

// The compare and the write on one opening of the record.
long WinPlatform::renew(const char* path, const char* was, unsigned long wascount,
                        const char* bytes, unsigned long count) {
    if (!record_.known) return 0;
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, shareall, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        return why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND ? 0 : -1;
    }
    char now[512];
    DWORD got = 0;
    long done = same(note(h), record_) && wascount <= sizeof now ? 1 : 0;
    if (done > 0 && !ReadFile(h, now, sizeof now, &got, nullptr)) done = -1;
    if (done > 0 && got != wascount) done = 0;
    for (DWORD k = 0; done > 0 && k < got; k++) done = now[k] == was[k];
    LARGE_INTEGER start;
    start.QuadPart = 0;
    if (done > 0 && !(SetFilePointerEx(h, start, nullptr, FILE_BEGIN) && writeall(h, bytes, count)))
        done = -1;
    CloseHandle(h);
    return done;
}

// The files are removed only while each is still the one made: the
// record, where the core has just read it back as its own, then the
// directory where no other run's record stands beside it.
void WinPlatform::droplock(const char* dir, const char* record, bool sure) {
    if (dir && record) {
        // Under Wine a file's index is its inode's number, which another
        // file may have been given since: the record read back counts too.
        if (sure && same(identify(record), record_)) DeleteFileA(record);
        if (GetFileAttributesA(record) == INVALID_FILE_ATTRIBUTES && same(identify(dir), lockdir_))
            RemoveDirectoryA(dir);
    }
    record_.known = lockdir_.known = false;
    breakafter("droplock");
}

} // namespace win
