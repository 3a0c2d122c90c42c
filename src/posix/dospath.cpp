// SPDX-License-Identifier: BSD-2-Clause
#include "dospath.h"

#include "dostext.h"
#include "hostwalk.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

namespace {

// The directories opened in this run, by their DOS text.
struct Directory {
    char key[doscap];
    char host[4096]; // the host path it was opened by, for diagnostics
    int fd;
    bool readable;
    DIR* listing; // a stream of its own to list it by, once it has been listed
};
Directory directories[8];
int opened;

// The paths resolved in this run, and where they landed.
struct Spelling {
    char key[doscap];
    int directory; // in directories
    char name[256];
};
Spelling spellings[16];
int known;

// A stream to list the directory by, on a description of its own, so that
// reading it moves no other's place.  A directory of the run keeps its
// stream, rewound for each listing, which the kernel then reads anew; any
// other's is the caller's to close (*kept false).
DIR* liststream(int dir, bool* kept) {
    Directory* of = nullptr;
    for (int i = 0; i < opened; i++)
        if (directories[i].fd == dir) of = &directories[i];
    *kept = of != nullptr;
    if (of && of->listing) {
        rewinddir(of->listing);
        return of->listing;
    }
    const int fd = openat(dir, ".", listable);
    if (fd < 0) return nullptr;
    DIR* d = fdopendir(fd);
    if (!d) close(fd);
    if (of) of->listing = d;
    return d;
}

// Entries of the directory that answer to the part (n bytes), as written
// or in its DOS form, ignoring case; found gets the last one's name.
int countmatches(int dir, const char* name, size_t n, char* found) {
    char form[13];
    const size_t k = dosform(name, n, form);
    if (k == 0) return 0;
    bool kept;
    DIR* d = liststream(dir, &kept);
    if (!d) return 0;
    int matches = 0;
    while (struct dirent* e = readdir(d)) {
        if (!sameIgnoringCase(name, e->d_name, n) && !sameIgnoringCase(form, e->d_name, k))
            continue;
        matches++;
        strcpy(found, e->d_name); // d_name has room for 256 bytes, as found has
    }
    if (!kept) closedir(d);
    return matches;
}

// How many entries the last listing that spell made found, or -1 when it
// made none (twins asks the same right after).
int listedmatches = -1;

// The host spelling of the part (n bytes) in dir: as written when it exists
// so, else its DOS form when that exists, else the one entry that answers
// to either ignoring case, else as written.  False when it cannot be a
// name at all.
bool spell(int dir, const char* part, size_t n, char* name, bool* present) {
    listedmatches = -1;
    char form[13];
    const size_t k = dosform(part, n, form);
    if (k == 0 || n >= 256 || memchr(part, 0, n)) return false;
    memcpy(name, part, n);
    name[n] = 0;
    *present = entry(dir, name);
    if (*present) return true;
    if ((k != n || memcmp(form, part, n) != 0) && entry(dir, form)) {
        memcpy(name, form, k + 1);
        *present = true;
        return true;
    }
    char found[256];
    const int matches = countmatches(dir, part, n, found);
    listedmatches = matches;
    *present = matches > 0;
    if (matches == 1) strcpy(name, found);
    return true;
}

// Adds /part to the host path (of room 4096), as far as it fits.
void hostadd(char* host, const char* part) {
    size_t k = strlen(host);
    if (k && host[k - 1] != '/' && k + 1 < 4096) host[k++] = '/';
    for (; *part && k + 1 < 4096; part++) host[k++] = *part;
    host[k] = 0;
}

// Why the last DOS path could not be resolved, where errno does not say.
const char* unresolved;
char driveword[80];

// Opens the directory part (n bytes) of the DOS text: its route, one part
// at a time from where it starts; host gets the host path it walks.
int opendirectory(const char* dos, size_t n, bool* readable, char* host) {
    Route r;
    host[0] = 0;
    if (!route(dos, n, r)) {
        const char* mapped = hasdrive(dos) ? getenv(drivevariable(dos[0])) : "";
        if (!mapped || !*mapped) {
            snprintf(driveword, sizeof driveword, "drive %c: has no host directory (set %s to one)",
                     toupper((unsigned char)dos[0]), drivevariable(dos[0]));
            unresolved = driveword;
        } else {
            errno = ENAMETOOLONG;
        }
        return -1;
    }
    char cwd[4096];
    hostadd(host, strcmp(r.start, ".") == 0 && getcwd(cwd, sizeof cwd) ? cwd : r.start);
    int links = 0;
    const int steps = r.climbs + r.count;
    if (steps == 0 && strcmp(r.start, ".") == 0)
        return enterlisted(AT_FDCWD, ".", &links, readable);
    int fd = hostwalk(AT_FDCWD, r.start, &links);
    if (steps == 0) return fd < 0 ? -1 : listedhere(fd, readable);
    for (int i = 0; fd >= 0 && i < steps; i++) {
        char name[256];
        bool present;
        const Part& part = r.parts[i - r.climbs < 0 ? 0 : i - r.climbs];
        const char* step = nullptr;
        if (i < r.climbs) {
            step = "..";
        } else if (part.host && part.n < sizeof name) {
            memcpy(name, part.text, part.n);
            name[part.n] = 0;
            step = name;
        } else if (!part.host && spell(fd, part.text, part.n, name, &present)) {
            step = name;
        }
        if (step) {
            hostadd(host, step);
        } else {
            errno = ENOENT;
        }
        const int next = !step            ? -1
                         : i + 1 == steps ? enterlisted(fd, step, &links, readable)
                                          : enter(fd, step, &links);
        const int why = errno;
        close(fd);
        errno = why;
        fd = next;
    }
    return fd;
}

// The run's descriptor of the directory part (n bytes) of the DOS text, or
// -1; opened at the first use.
int directory(const char* dos, size_t n) {
    char key[doscap];
    if (!doskey(dos, n, key)) return -1;
    for (int i = 0; i < opened; i++)
        if (strcmp(directories[i].key, key) == 0) return i;
    if (opened == (int)(sizeof directories / sizeof directories[0])) return -1;
    Directory& d = directories[opened];
    d.fd = opendirectory(dos, n, &d.readable, d.host);
    if (d.fd < 0) return -1;
    strcpy(d.key, key);
    d.listing = nullptr;
    return opened++;
}

void fill(Resolved& out, int in, const char* name) {
    out.dir = directories[in].fd;
    out.host = directories[in].host;
    out.readable = directories[in].readable;
    strcpy(out.name, name);
}

} // namespace

bool resolve(const char* dos, Resolved& out) {
    char key[doscap];
    listedmatches = -1;
    unresolved = nullptr;
    if (!doskey(dos, strlen(dos), key)) {
        errno = ENAMETOOLONG;
        return false;
    }
    const char* last = lastpart(dos);
    for (int i = 0; i < known; i++) {
        if (strcmp(spellings[i].key, key) != 0) continue;
        fill(out, spellings[i].directory, spellings[i].name);
        out.present = entry(out.dir, out.name);
        if (!out.present) {
            // The name may have come back in another case since.
            char again[256];
            spell(out.dir, last, strlen(last), again, &out.present);
        }
        return true;
    }
    const int in = directory(dos, (size_t)(last - dos));
    if (in < 0) return false;
    char name[256];
    if (!spell(directories[in].fd, last, strlen(last), name, &out.present)) {
        errno = ENOENT; // no name DOS could have
        return false;
    }
    fill(out, in, name);
    if (known < (int)(sizeof spellings / sizeof spellings[0])) {
        strcpy(spellings[known].key, key);
        spellings[known].directory = in;
        strcpy(spellings[known].name, name);
        known++;
    }
    return true;
}

const char* unresolvedreason() {
    return unresolved;
}

bool twins(const char* dos) {
    Resolved r;
    if (!resolve(dos, r)) return false;
    if (listedmatches >= 0) return listedmatches > 1; // listed just now
    const char* last = lastpart(dos);
    const size_t n = strlen(last);
    char found[256];
    return countmatches(r.dir, last, n, found) > 1;
}

void forgetspellings() {
    for (int i = 0; i < opened; i++) {
        if (directories[i].listing) closedir(directories[i].listing);
        close(directories[i].fd);
    }
    opened = 0;
    known = 0;
}

} // namespace posix
