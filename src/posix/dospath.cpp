// SPDX-License-Identifier: BSD-2-Clause
#include "dospath.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace posix {

namespace {

struct Spelling {
    char dos[1100];
    Resolved host;
};
Spelling spellings[16];
int known;

bool separator(char c) {
    return c == '\\' || c == '/';
}

// The DOS path as a key: upper case, one kind of separator.
bool dosKey(const char* dos, char* key, size_t cap) {
    size_t n = strlen(dos);
    if (n + 1 > cap) return false;
    for (size_t i = 0; i <= n; i++)
        key[i] = separator(dos[i]) ? '\\' : (char)toupper((unsigned char)dos[i]);
    return true;
}

bool append(char* to, size_t cap, const char* what, size_t n) {
    size_t have = strlen(to);
    if (have + n + 1 > cap) return false;
    memcpy(to + have, what, n);
    to[have + n] = 0;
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

// The part as DOS reads it: trailing dots and spaces dropped, the name cut
// to 8 characters and the extension to 3.  form has room for 13 bytes; the
// length is returned (0 when nothing is left).
size_t dosform(const char* name, size_t n, char* form) {
    while (n && (name[n - 1] == '.' || name[n - 1] == ' ')) n--;
    size_t dot = 0;
    while (dot < n && name[dot] != '.') dot++;
    size_t k = 0;
    for (size_t i = 0; i < dot && i < 8; i++) form[k++] = name[i];
    if (dot < n) {
        form[k++] = '.';
        for (size_t i = dot + 1; i < n && i < dot + 4; i++) form[k++] = name[i];
    }
    form[k] = 0;
    return k;
}

// Entries of the directory that answer to the part (n bytes), as written
// or in its DOS form, ignoring case; found gets the last one's name.
int countmatches(const char* dir, const char* name, size_t n, char* found, size_t cap) {
    char form[13];
    const size_t k = dosform(name, n, form);
    DIR* d = opendir(*dir ? dir : ".");
    if (!d) return 0;
    int matches = 0;
    while (struct dirent* e = readdir(d)) {
        if (!sameIgnoringCase(name, e->d_name, n) && !(k && sameIgnoringCase(form, e->d_name, k)))
            continue;
        if (strlen(e->d_name) >= cap) continue;
        matches++;
        strcpy(found, e->d_name);
    }
    closedir(d);
    return matches;
}

bool dotname(const char* name, size_t n) {
    return (n == 1 && name[0] == '.') || (n == 2 && name[0] == '.' && name[1] == '.');
}

// Appends the component (n bytes) to path: as written when it exists so,
// else in its DOS form when that exists, else as the one entry of the
// directory that answers to either ignoring case.  present tells whether
// some entry answers to it.
bool appendComponent(char* path, size_t cap, const char* name, size_t n, bool* present) {
    const size_t dirlen = strlen(path);
    if (dirlen && path[dirlen - 1] != '/' && !append(path, cap, "/", 1)) return false;
    const size_t at = strlen(path);
    if (!append(path, cap, name, n)) return false;
    struct stat st;
    *present = lstat(path, &st) == 0;
    if (*present || dotname(name, n)) return true;

    char form[13];
    const size_t k = dosform(name, n, form);
    if (k && (k != n || memcmp(form, name, n) != 0)) {
        path[at] = 0;
        if (append(path, cap, form, k) && lstat(path, &st) == 0) {
            *present = true;
            return true;
        }
    }

    path[at] = 0;
    char found[256];
    const int matches = countmatches(path, name, n, found, sizeof found);
    *present = matches > 0;
    if (matches == 1) return append(path, cap, found, strlen(found));
    return append(path, cap, name, n);
}

bool resolveFresh(const char* dos, Resolved& out) {
    out.path[0] = 0;
    out.present = false;
    const char* p = dos;
    if (isalpha((unsigned char)p[0]) && p[1] == ':') {
        char var[] = "DOSDRIVE_X";
        var[9] = (char)toupper((unsigned char)p[0]);
        const char* root = getenv(var);
        if (!root || !*root) return false;
        if (!append(out.path, sizeof out.path, root, strlen(root))) return false;
        p += 2;
    } else if (separator(p[0])) {
        strcpy(out.path, "/");
    }
    if (!*p) return false;
    bool present = true;
    while (*p) {
        while (separator(*p)) p++;
        const char* start = p;
        while (*p && !separator(*p)) p++;
        if (p == start) break;
        if (!appendComponent(out.path, sizeof out.path, start, p - start, &present)) return false;
    }
    out.present = present;
    return true;
}

} // namespace

bool resolve(const char* dos, Resolved& out) {
    char key[sizeof spellings[0].dos];
    const bool keyed = dosKey(dos, key, sizeof key);
    if (keyed) {
        for (int i = 0; i < known; i++) {
            if (strcmp(spellings[i].dos, key) == 0) {
                out = spellings[i].host;
                struct stat st;
                out.present = lstat(out.path, &st) == 0;
                if (!out.present) {
                    // The name may have come back in another case since.
                    Resolved again;
                    if (resolveFresh(dos, again)) out.present = again.present;
                }
                return true;
            }
        }
    }
    if (!resolveFresh(dos, out)) return false;
    if (keyed && known < (int)(sizeof spellings / sizeof spellings[0])) {
        strcpy(spellings[known].dos, key);
        spellings[known].host = out;
        known++;
    }
    return true;
}

bool twins(const char* dos) {
    Resolved r;
    if (!resolve(dos, r)) return false;
    const char* last = dos;
    if (isalpha((unsigned char)dos[0]) && dos[1] == ':') last = dos + 2;
    for (const char* p = last; *p; p++)
        if (separator(*p)) last = p + 1;
    const size_t n = strlen(last);
    if (n == 0 || dotname(last, n)) return false;
    char dir[sizeof r.path];
    directoryof(r.path, dir, sizeof dir);
    char found[256];
    return countmatches(dir, last, n, found, sizeof found) > 1;
}

void directoryof(const char* path, char* dir, size_t cap) {
    const char* slash = strrchr(path, '/');
    if (!slash) {
        snprintf(dir, cap, ".");
    } else if (slash == path) {
        snprintf(dir, cap, "/");
    } else {
        snprintf(dir, cap, "%.*s", (int)(slash - path), path);
    }
}

void forgetspellings() {
    known = 0;
}

} // namespace posix
