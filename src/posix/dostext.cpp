// SPDX-License-Identifier: BSD-2-Clause
#include "dostext.h"

#include "hostcalls.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace posix {

bool separator(char c) {
    return c == '\\' || c == '/';
}

bool hasdrive(const char* dos) {
    return isalpha((unsigned char)dos[0]) && dos[1] == ':';
}

const char* drivevariable(char letter) {
    static char var[] = "DOSDRIVE_X";
    var[9] = (char)toupper((unsigned char)letter);
    return var;
}

bool doskey(const char* dos, size_t n, char* key) {
    if (n + 1 > doscap) return false;
    for (size_t i = 0; i < n; i++)
        key[i] = separator(dos[i]) ? '\\' : (char)toupper((unsigned char)dos[i]);
    key[n] = 0;
    return true;
}

bool sameIgnoringCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y || !x) return false;
    }
    return b[n] == 0;
}

size_t dosform(const char* part, size_t n, char* form) {
    size_t dot = 0;
    while (dot < n && part[dot] != '.') dot++;
    size_t name = dot, ext = n;
    while (name && part[name - 1] == ' ') name--;
    while (ext > dot + 1 && part[ext - 1] == ' ') ext--;
    if (name == 0 || (dot < n && memchr(part + dot + 1, '.', ext - dot - 1))) return 0;
    size_t k = 0;
    for (size_t i = 0; i < name && i < 8; i++) form[k++] = part[i];
    if (ext > dot + 1) {
        form[k++] = '.';
        for (size_t i = dot + 1; i < ext && i < dot + 4; i++) form[k++] = part[i];
    }
    form[k] = 0;
    return k;
}

const char* lastpart(const char* dos) {
    const char* last = hasdrive(dos) ? dos + 2 : dos;
    for (const char* p = last; *p; p++)
        if (separator(*p)) last = p + 1;
    return last;
}

namespace {

// Where the process's current directory lies under the host directory
// root: the length of root's real path, with the rest of the current
// directory after it in rest; -1 where it lies elsewhere.
long under(const char* root, const char** rest) {
    static char cwd[4096];
    char top[4096];
    if (!resolvedpath(root, top) || !getcwd(cwd, sizeof cwd)) return -1;
    size_t n = strlen(top);
    if (n == 1) n = 0; // the host's root
    if (strncmp(cwd, top, n) != 0 || (cwd[n] && cwd[n] != '/')) return -1;
    *rest = cwd + n;
    return (long)n;
}

constexpr int mostparts = (int)(sizeof(Route::parts) / sizeof(Part));

// A drive's current directory: where the process's current directory lies
// under the directory the drive names, that place, else the drive's root.
// The parts added point into a buffer that the next call reuses.
bool drivecurrent(const char* root, Route& r) {
    const char* rest;
    if (under(root, &rest) < 0) return true;
    for (const char* p = rest; *p;) {
        while (*p == '/') p++;
        const char* part = p;
        while (*p && *p != '/') p++;
        if (p == part) continue;
        if (r.count == mostparts) return false;
        r.parts[r.count++] = {part, (size_t)(p - part), true};
    }
    return true;
}

// The current drive: the one whose directory holds the process's current
// directory (the deepest, should drives nest), or a null pointer.
const char* currentdrive() {
    static bool known;
    static const char* found;
    if (known) return found;
    known = true;
    long deepest = -1;
    for (char letter = 'A'; letter <= 'Z'; letter++) {
        const char* root = getenv(drivevariable(letter));
        const char* rest;
        const long depth = root && *root ? under(root, &rest) : -1;
        if (depth > deepest) deepest = depth, found = root;
    }
    return found;
}

} // namespace

bool route(const char* dos, size_t n, Route& r) {
    const char* p = dos;
    const char* const end = dos + n;
    r.climbs = 0;
    r.count = 0;
    bool rooted = true; // ".." above the start stays there
    if (hasdrive(dos)) {
        r.start = getenv(drivevariable(dos[0]));
        if (!r.start || !*r.start) return false;
        p += 2;
        if ((p == end || !separator(*p)) && !drivecurrent(r.start, r)) return false;
    } else if (separator(*p)) {
        r.start = "/";
    } else if ((r.start = currentdrive())) {
        if (!drivecurrent(r.start, r)) return false;
    } else {
        r.start = ".";
        rooted = false;
    }
    while (p < end) {
        while (p < end && separator(*p)) p++;
        const char* part = p;
        while (p < end && !separator(*p)) p++;
        const size_t k = (size_t)(p - part);
        if (k == 0 || (k == 1 && *part == '.')) continue;
        if (k == 2 && part[0] == '.' && part[1] == '.') {
            if (r.count) {
                r.count--;
            } else if (!rooted) {
                r.climbs++;
            }
            continue;
        }
        if (r.count == mostparts) return false;
        r.parts[r.count++] = {part, k, false};
    }
    return true;
}

} // namespace posix
