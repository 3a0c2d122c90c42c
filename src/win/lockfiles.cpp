// SPDX-License-Identifier: BSD-2-Clause
// The files of the area's lock on Windows: its directory and, beside it,
// its record, which the run makes and rewrites in place, opening only a
// file of one name on a disk.  Neither is held open: Windows keeps a name
// for as long as a handle is open on it, and a run that was stopped must
// not keep the run that takes its lock over from removing them.  Under
// Wine a file's index is its inode's number, which a file made later may
// be given: the core reads the record back beside every look at them.
#include "../core/mix.h"
#include "breaks.h"
#include "handles.h"
#include "identity.h"
#include "winplatform.h"

#include <windows.h>

namespace win {

namespace {

constexpr DWORD shareall = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool absent(DWORD why) {
    return why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND;
}

// Opens path as a lock's record, for access: a file of one name on a disk,
// never a directory, a link, a device or a pipe.  Where it gives
// INVALID_HANDLE_VALUE, *none says that nothing of the kind is there (else
// it could not be told).
HANDLE openrecord(const char* path, DWORD access, bool* none) {
    *none = true;
    const DWORD a = GetFileAttributesA(path);
    if (a == INVALID_FILE_ATTRIBUTES) {
        *none = absent(GetLastError());
        return INVALID_HANDLE_VALUE;
    }
    if (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return INVALID_HANDLE_VALUE;
    HANDLE h = CreateFileA(path, access, shareall, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *none = absent(GetLastError());
        return h;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool told = GetFileInformationByHandle(h, &info) != 0;
    if (told && GetFileType(h) == FILE_TYPE_DISK && info.nNumberOfLinks == 1 &&
        !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return h;
    CloseHandle(h);
    *none = told;
    return INVALID_HANDLE_VALUE;
}

// Reads up to cap bytes from where the file is: the count, or -1.
long readsome(HANDLE h, char* bytes, unsigned long cap) {
    unsigned long got = 0;
    while (got < cap) {
        DWORD n;
        if (!ReadFile(h, bytes + got, cap - got, &n, nullptr)) return -1;
        if (n == 0) break;
        got += n;
    }
    return (long)got;
}

// How deep clear goes into a directory at the lock's names, and how many
// entries of each it removes: anyone may have made what stands there.
constexpr int cleardepth = 8;
constexpr int clearentries = 1000;

// Removes whatever stands at path, a directory with what is in it; a link
// or a junction itself, never what it leads to.
bool clearat(const char* path, int depth) {
    const DWORD a = GetFileAttributesA(path);
    if (a == INVALID_FILE_ATTRIBUTES) return absent(GetLastError());
    if (a & FILE_ATTRIBUTE_READONLY) SetFileAttributesA(path, a & ~FILE_ATTRIBUTE_READONLY);
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileA(path) || absent(GetLastError());
    if (RemoveDirectoryA(path) || absent(GetLastError())) return true;
    if (depth == 0 || (a & FILE_ATTRIBUTE_REPARSE_POINT) || GetLastError() != ERROR_DIR_NOT_EMPTY)
        return false;
    char inside[2 * MAX_PATH];
    const int n = lstrlenA(path);
    if (n + 3 > (int)sizeof inside) return false;
    lstrcpyA(inside, path);
    lstrcpyA(inside + n, "\\*");
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(inside, &found);
    bool cleared = true;
    for (int entries = 0; cleared && find != INVALID_HANDLE_VALUE;) {
        const char* name = found.cFileName;
        const bool dots = name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]));
        if (!dots) {
            cleared = ++entries <= clearentries && n + 1 + lstrlenA(name) < (int)sizeof inside;
            if (cleared) {
                lstrcpyA(inside + n + 1, name);
                cleared = clearat(inside, depth - 1);
            }
        }
        if (!FindNextFileA(find, &found)) break;
    }
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
    return cleared && RemoveDirectoryA(path);
}

} // namespace

unsigned long long runtoken() {
    LARGE_INTEGER counter;
    FILETIME start;
    QueryPerformanceCounter(&counter);
    GetSystemTimeAsFileTime(&start);
    const unsigned long long wall =
        (unsigned long long)start.dwHighDateTime << 32 | start.dwLowDateTime;
    unsigned long long v = arc::mix64(wall ^ (unsigned long long)counter.QuadPart);
    v = arc::mix64(v ^ ((unsigned long long)GetCurrentProcessId() << 32 | GetCurrentThreadId()));
    return arc::mix64(v ^ (unsigned long long)(ULONG_PTR)&v ^ GetTickCount());
}

// The directory and then the record (the core defers a break until both
// are armed).  Whatever stood at the record's name goes first.
arc::Made WinPlatform::makelock(const char* dir, const char* record, const char* bytes,
                                unsigned long count) {
    if (!CreateDirectoryA(dir, nullptr)) {
        const bool there = GetLastError() == ERROR_ALREADY_EXISTS;
        fails("make", dir);
        return there ? arc::Made::there : arc::Made::refused;
    }
    lockdir_ = identify(dir);
    HANDLE h = INVALID_HANDLE_VALUE;
    if (clearat(record, cleardepth))
        h = CreateFileA(record, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) record_ = identityof(h);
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
    if (written) breakafter("locked");
    return written ? arc::Made::made : arc::Made::unwritten;
}

// Windows keeps no owner that a run gives its files: one name on a disk
// is what a record must be.
long WinPlatform::readrecord(const char*, const char* path, char* bytes, unsigned long cap) {
    bool none;
    HANDLE h = openrecord(path, GENERIC_READ, &none);
    if (h == INVALID_HANDLE_VALUE) return none ? -1 : -2;
    const long got = readsome(h, bytes, cap);
    CloseHandle(h);
    return got < 0 ? -2 : got;
}

// The compare and the write on one opening of the record.
arc::Renewed WinPlatform::renew(const char* path, const char* was, unsigned long wascount,
                                const char* bytes, unsigned long count) {
    if (!record_.known) return arc::Renewed::other;
    bool none;
    HANDLE h = openrecord(path, GENERIC_READ | GENERIC_WRITE, &none);
    if (h == INVALID_HANDLE_VALUE) return none ? arc::Renewed::other : arc::Renewed::unread;
    char now[512];
    arc::Renewed done = same(identityof(h), record_) && wascount <= sizeof now
                            ? arc::Renewed::done
                            : arc::Renewed::other;
    const long got = done == arc::Renewed::done ? readsome(h, now, sizeof now) : 0;
    if (got < 0) done = arc::Renewed::unread;
    if (done == arc::Renewed::done && (unsigned long)got != wascount) done = arc::Renewed::other;
    for (long k = 0; done == arc::Renewed::done && k < got; k++)
        if (now[k] != was[k]) done = arc::Renewed::other;
    LARGE_INTEGER start;
    start.QuadPart = 0;
    if (done == arc::Renewed::done &&
        !(SetFilePointerEx(h, start, nullptr, FILE_BEGIN) && writeall(h, bytes, count)))
        done = arc::Renewed::unwritten;
    CloseHandle(h);
    return done;
}

arc::Owned WinPlatform::ownsdir(const char* dir) {
    if (!lockdir_.known) return arc::Owned::no;
    const Identity now = identify(dir);
    if (!now.known) return arc::Owned::unknown;
    return same(now, lockdir_) ? arc::Owned::yes : arc::Owned::no;
}

// The record, just read back as the run's own, then the directory where it
// is still the one made (with whatever a file browser put in it).  What is
// gone already counts as given back.
bool WinPlatform::droplock(const char* dir, const char* record) {
    if (!record_.known || !lockdir_.known) return true;
    if (!DeleteFileA(record) && !absent(GetLastError())) return false;
    const arc::Owned own = ownsdir(dir);
    if (own == arc::Owned::unknown && GetFileAttributesA(dir) != INVALID_FILE_ATTRIBUTES)
        return false;
    if (own == arc::Owned::yes && !clearat(dir, cleardepth)) return false;
    record_.known = lockdir_.known = false;
    breakafter("droplock");
    return true;
}

bool WinPlatform::clear(const char* path) {
    return clearat(path, cleardepth);
}

const char* WinPlatform::whoami() {
    static char who[64];
    if (who[0]) return who;
    char digits[16];
    int k = 0;
    unsigned long v = GetCurrentProcessId();
    do digits[k++] = (char)('0' + v % 10);
    while (v /= 10);
    lstrcpyA(who, "windows pid ");
    int n = lstrlenA(who);
    while (k) who[n++] = digits[--k];
    lstrcpyA(who + n, " run ");
    n += 5;
    const unsigned long long token = runtoken();
    for (int shift = 60; shift >= 0; shift -= 4)
        who[n++] = "0123456789abcdef"[(token >> shift) & 15];
    who[n] = 0;
    return who;
}

} // namespace win
