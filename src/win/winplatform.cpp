// SPDX-License-Identifier: BSD-2-Clause
// The files of the run on Windows.
#include "winplatform.h"

#include "breaks.h"
#include "handles.h"
#include "oemtext.h"

#include <windows.h>

namespace win {

namespace {

constexpr DWORD shareall = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

DWORD attributes(const char* path) {
    return GetFileAttributesA(path);
}

bool present(DWORD a) {
    return a != INVALID_FILE_ATTRIBUTES;
}

// The attribute protects a file, as on DOS; Wine run as root would let
// CREATE_ALWAYS and DeleteFile past it, so it is checked here.
bool protectedfile(DWORD a) {
    return present(a) && (a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY |
                               FILE_ATTRIBUTE_REPARSE_POINT));
}

// Why a protected file is left alone, in the POSIX build's words where
// Windows has only "Access is denied".
const char* protection(DWORD a) {
    if (a & FILE_ATTRIBUTE_DIRECTORY) return "Is a directory";
    if (a & FILE_ATTRIBUTE_READONLY) return "the file is read-only (attrib -r makes it writable)";
    return nullptr;
}

// What each file opened to be read was when it was opened, by handle.
BY_HANDLE_FILE_INFORMATION openedas[8];

bool samefile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

struct Variable {
    char name[32];
    char value[1100];
};
Variable variables[4];

} // namespace

WinPlatform::WinPlatform() : onconsole_(false) {
    SetFileApisToOEM();
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX); // no dialog for a missing drive
    DWORD mode;
    onconsole_ = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// Each value is kept for the run, so that the pointer stays good; a name
// beyond the cache's room takes its last slot over.
const char* WinPlatform::env(const char* name) {
    Variable* slot = &variables[sizeof variables / sizeof variables[0] - 1];
    for (Variable& v : variables) {
        if (v.name[0] && lstrcmpA(v.name, name) == 0) return v.value;
        if (!v.name[0]) {
            slot = &v;
            break;
        }
    }
    if (lstrlenA(name) >= (int)sizeof slot->name) return nullptr; // no such variable is looked for
    wchar_t wname[sizeof slot->name], wide[sizeof slot->value];
    slot->name[0] = 0;
    if (MultiByteToWideChar(CP_OEMCP, 0, name, -1, wname, sizeof wname / sizeof wname[0]) <= 0)
        return nullptr;
    const DWORD n = GetEnvironmentVariableW(wname, wide, sizeof wide / sizeof wide[0]);
    if (n == 0 || n >= sizeof wide / sizeof wide[0]) return nullptr; // unset, or too long
    if (tooem(wide, slot->value, sizeof slot->value) <= 0) return nullptr;
    lstrcpynA(slot->name, name, sizeof slot->name);
    return slot->value;
}

int WinPlatform::openself(const char*, int attempt) {
    if (attempt != 0) return -1;
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return -1;
    HANDLE h = CreateFileW(self, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? -1 : keephandle(h);
}

bool WinPlatform::selfspans(int, arc::Spans& spans) {
    spans.whole(); // the .exe is checked whole
    return true;
}

bool WinPlatform::fails(const char* step, const char* path) {
    const DWORD why = GetLastError();
    failed(step, path, (long)why,
           why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND ||
               why == ERROR_INVALID_DRIVE);
    return false;
}

int WinPlatform::open(const char* path) {
    HANDLE h = CreateFileA(path, GENERIC_READ, shareall, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fails("open", path), -1; // a directory does not open
    // Only a file on a disk is read: a device (CON, AUX) or a pipe could
    // hold the run for ever.  It fails as a missing file does.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        failed("open", path, 0, false, "it is a device or a pipe, not a file");
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(h, &info) != 0;
    const int handle = keephandle(h);
    if (handle < 0) SetLastError(ERROR_TOO_MANY_OPEN_FILES), fails("open", path);
    if (handle >= 0 && handle < 8 && known) openedas[handle] = info;
    return handle;
}

// Always a new file, where the name is free: a stale one, which someone
// may hold open, is the core's to delete first, so nothing written here can
// reach it.  Should it still be there (a handle that lets it be deleted
// keeps its name until closed), the create fails.
int WinPlatform::create(const char* path) {
    const DWORD a = attributes(path);
    if (protectedfile(a))
        return failed("create", path, ERROR_ACCESS_DENIED, false, protection(a)), -1;
    if (present(a)) return failed("create", path, ERROR_FILE_EXISTS), -2;
    // FILE_SHARE_DELETE: a break that ends the run must be able to delete
    // it while the run still has it open, and the run rename it while it
    // holds it; it goes when the process ends.
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fails("create", path), -1;
    created_ = identityof(h);
    // Held until the run ends: no file made once this one is gone can then
    // have its index (under Wine, an inode's number) and be taken for it.
    if (createdheld_) CloseHandle(createdheld_);
    createdheld_ = nullptr;
    DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &createdheld_, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    if (!createdheld_) created_.known = false;
    lstrcpynA(createdpath_, path, sizeof createdpath_);
    const int handle = keephandle(h);
    if (handle < 0) SetLastError(ERROR_TOO_MANY_OPEN_FILES), fails("create", path);
    breakafter("create");
    return handle;
}

// Windows keeps no owner the run gives its files: one name is what counts.
bool WinPlatform::kindred(const char* path, const char*) {
    HANDLE h = CreateFileA(path, 0, shareall, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool one = GetFileInformationByHandle(h, &info) && info.nNumberOfLinks == 1 &&
                     !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(h);
    return one;
}

// The name against the file held open, which still has a name.
bool WinPlatform::ownfile(const char* path) {
    BY_HANDLE_FILE_INFORMATION held;
    return createdheld_ && GetFileInformationByHandle(createdheld_, &held) &&
           held.nNumberOfLinks > 0 && same(identify(path), created_);
}

bool WinPlatform::room(int from, const char* path) {
    LARGE_INTEGER size;
    ULARGE_INTEGER free;
    char dir[MAX_PATH];
    const DWORD n = GetFullPathNameA(path, sizeof dir, dir, nullptr);
    if (n == 0 || n >= sizeof dir) return true;
    for (DWORD k = n; k > 0; k--) {
        if (dir[k - 1] == '\\') {
            dir[k] = 0;
            break;
        }
    }
    if (!GetFileSizeEx(handleof(from), &size) || !GetDiskFreeSpaceExA(dir, &free, nullptr, nullptr))
        return true;
    if ((unsigned long long)size.QuadPart <= free.QuadPart) return true;
    SetLastError(ERROR_DISK_FULL);
    fails("create", path);
    return false;
}

arc::Kept WinPlatform::unchanged(int handle, const char* path) {
    BY_HANDLE_FILE_INFORMATION now, named;
    if (handle < 0 || handle >= 8 || !GetFileInformationByHandle(handleof(handle), &now))
        return arc::Kept::same;
    const BY_HANDLE_FILE_INFORMATION& was = openedas[handle];
    HANDLE h =
        CreateFileA(path, 0, shareall, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool known = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &named) != 0;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    breakafter("unchanged");
    if (!known || !samefile(named, now) || !samefile(now, was) ||
        now.nFileSizeHigh != was.nFileSizeHigh || now.nFileSizeLow != was.nFileSizeLow)
        return arc::Kept::changed;
    return CompareFileTime(&now.ftLastWriteTime, &was.ftLastWriteTime) == 0 ? arc::Kept::same
                                                                            : arc::Kept::unsure;
}

void WinPlatform::inherit(int, int) {
    // A new file gets normal attributes and its directory's permissions, as
    // a DOS create gave it.
}

// The file create made, where its name still leads to it; closed first,
// so that its name goes at once.
void WinPlatform::discard() {
    const bool own = ownfile(createdpath_);
    keeponbreak(Cleanup::temporary);
    if (createdheld_) CloseHandle(createdheld_);
    createdheld_ = nullptr;
    if (own) DeleteFileA(createdpath_);
    created_.known = false;
}

long WinPlatform::read(int handle, void* buffer, unsigned long count) {
    DWORD got;
    if (!ReadFile(handleof(handle), buffer, count, &got, nullptr))
        return fails("read", nullptr), -1;
    return (long)got;
}

unsigned char* WinPlatform::block(int, unsigned long*) {
    return nullptr; // written at once: the program's own buffer serves
}

bool WinPlatform::write(int handle, unsigned char* buffer, unsigned long count,
                        const arc::Work& work) {
    work.run(buffer, count, work.with);
    return writeall(handleof(handle), buffer, count) || fails("write", nullptr);
}

bool WinPlatform::seek(int handle, unsigned long offset) {
    LARGE_INTEGER to;
    to.QuadPart = (LONGLONG)offset;
    return SetFilePointerEx(handleof(handle), to, nullptr, FILE_BEGIN) != 0 ||
           fails("seek", nullptr);
}

bool WinPlatform::sync(int handle) {
    const bool synced = FlushFileBuffers(handleof(handle)) != 0 || fails("sync", nullptr);
    breakafter("sync");
    return synced;
}

bool WinPlatform::close(int handle) {
    return closehandle(handle) || fails("close", nullptr);
}

bool WinPlatform::exists(const char* path) {
    return present(attributes(path));
}

bool WinPlatform::twins(const char*) {
    return false; // Windows names ignore case: one name, one file
}

bool WinPlatform::removable(const char* path) {
    const DWORD a = attributes(path);
    if (!present(a)) return fails("remove", path);
    if (protectedfile(a)) {
        failed("remove", path, ERROR_ACCESS_DENIED, false, protection(a));
        return false;
    }
    return true;
}

bool WinPlatform::remove(const char* path, Sync) {
    return removable(path) && (DeleteFileA(path) != 0 || fails("remove", path));
}

// Without MOVEFILE_REPLACE_EXISTING it never replaces; with write-through it
// returns only once the rename is on the disk, whatever the sync asked.
bool WinPlatform::rename(const char* from, const char* to, Sync) {
    if (MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH)) return breakafter("rename"), true;
    const DWORD why = GetLastError();
    return fails(why == ERROR_ALREADY_EXISTS || why == ERROR_FILE_EXISTS ? "rename to" : "rename",
                 why == ERROR_ALREADY_EXISTS || why == ERROR_FILE_EXISTS ? to : from);
}

// From here the temporary listing is whole: a break waits for the swap, and
// whatever ends the run now leaves the new listing where it is.
void WinPlatform::holdbreak() {
    holdbreaks();
}

void WinPlatform::arm(arc::Cleanup what, const char* path) {
    removeonbreak(what, path, what == arc::Cleanup::lock);
}

void WinPlatform::disarm(arc::Cleanup what) {
    keeponbreak(what);
}

void WinPlatform::deferbreak() {
    deferbreaks();
}

void WinPlatform::undeferbreak() {
    undeferbreaks();
}

void WinPlatform::releasebreak() {
    releasebreaks();
}

void WinPlatform::diagnostic(const char* bytes, unsigned long count) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == INVALID_HANDLE_VALUE || !err) return;
    // The core's line ends in LF; Windows text ends lines with CR LF.
    if (count && bytes[count - 1] == '\n') {
        writeall(err, bytes, count - 1);
        writeall(err, "\r\n", 2);
    } else {
        writeall(err, bytes, count);
    }
}

const char* WinPlatform::reason(long code) {
    static char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             (DWORD)code, 0, text, sizeof text, nullptr);
    if (n == 0) { // no words for it: the number, as Windows would show it
        char digits[16];
        int k = 0;
        unsigned long v = (unsigned long)code;
        do digits[k++] = (char)('0' + v % 10);
        while (v /= 10);
        lstrcpyA(text, "error ");
        for (n = 6; k;) text[n++] = digits[--k];
        text[n] = 0;
        return text;
    }
    while (n &&
           (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.'))
        n--;
    text[n] = 0;
    return text;
}

// The program's paths are Windows paths as they are; the full one tells
// where a relative one lies.
void WinPlatform::hostpath(const char* path, arc::Text<arc::hostpathcap>& out) {
    const DWORD why = GetLastError();
    char full[arc::hostpathcap];
    const DWORD n = GetFullPathNameA(path, sizeof full, full, nullptr);
    out.set(n > 0 && n < sizeof full ? full : path);
    SetLastError(why);
}

unsigned long WinPlatform::ticks() {
    return GetTickCount();
}

void WinPlatform::pause(unsigned long milliseconds) {
    Sleep(milliseconds);
}

bool WinPlatform::desqview(unsigned char*, unsigned char*) {
    return false; // DESQview cannot run under Windows
}

void WinPlatform::exit(int status) {
    keepalive(nullptr, 0); // no sign of life from a run that ends
    ExitProcess((UINT)(status & 0xFF));
}

} // namespace win
