// SPDX-License-Identifier: BSD-2-Clause
#include "dospath.h"

#include "dostext.h"
#include "foldednames.h"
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
    int fd;
    bool readable;
    int depth;    // the parts of its route
    DIR* listing; // a stream of its own to list it by, once it has been listed
    char key[doscap];
    char host[4096];                // the host path it was opened by, for diagnostics
    char route[doscap + 4096 + 32]; // where it lies, as routetext gives it; empty when unknown
    FoldedNames names;              // what its last listing found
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

// The run's directory open as dir, or a null pointer.
Directory* ofrun(int dir) {
    for (int i = 0; i < opened; i++)
        if (directories[i].fd == dir) return &directories[i];
    return nullptr;
}

// A stream to list the directory by, on a description of its own, so that
// reading it moves no other's place.  A directory of the run keeps its
// stream, rewound for each listing, which the kernel then reads anew; any
// other's is the caller's to close.
DIR* liststream(int dir, Directory* of) {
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
// or in its DOS form, ignoring case; found gets the last one's name.  A
// directory of the run is listed only where its last listing leaves that
// open, or tells of a name that is no longer there: another run may have
// removed it since (the run waited for the area's lock meanwhile).
int countmatches(int dir, const char* name, size_t n, char* found) {
    char form[13];
    const size_t k = dosform(name, n, form);
    if (k == 0) return 0;
    Directory* of = ofrun(dir);
    int told = of ? of->names.matches(name, n, form, k, found) : -1;
    if (told > 0 && !entry(dir, found)) {
        of->names.forget();
        told = -1;
    }
    if (told >= 0) return told;
    DIR* d = liststream(dir, of);
    if (!d) return 0;
    if (of) of->names.relist();
    int matches = 0;
    errno = 0;
    while (struct dirent* e = readdir(d)) {
        if (of) of->names.add(e->d_name);
        if (!sameIgnoringCase(name, e->d_name, n) && !sameIgnoringCase(form, e->d_name, k))
            continue;
        matches++;
        strcpy(found, e->d_name); // d_name has room for 256 bytes, as found has
    }
    if (of && errno != 0) of->names.forget(); // a listing cut short tells nothing
    if (of) of->names.settle();
    if (!of) closedir(d);
    return matches;
}

// How many entries the last listing that spell made found, or -1 when it
// made none (twins asks the same right after).
int listedmatches = -1;

// The host spelling of the part (n bytes) in dir: as written when it exists
// so, else its DOS form when that exists, else the one entry that answers
// to either ignoring case, else as written.  False when it cannot be a
// name at all.  A name the caller has just found missing (tried) is not
// looked up again.
bool spell(int dir, const char* part, size_t n, char* name, bool* present,
           const char* tried = nullptr) {
    listedmatches = -1;
    char form[13];
    const size_t k = dosform(part, n, form);
    if (k == 0 || n >= 256 || memchr(part, 0, n)) return false;
    memcpy(name, part, n);
    name[n] = 0;
    *present = !(tried && strcmp(tried, name) == 0) && entry(dir, name);
    if (*present) return true;
    if ((k != n || memcmp(form, part, n) != 0) && !(tried && strcmp(tried, form) == 0) &&
        entry(dir, form)) {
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

// Why the last DOS path could not be resolved, in words that name the
// host directory that failed.
const char* unresolved;
char driveword[80];
char unresolvedword[4096 + 80];

// Says which host directory on the way failed, and why (errno): named is
// the DOSDRIVE_ variable that gave it, where one did.
void failedat(const char* host, const char* named) {
    const int why = errno;
    if (why == ENOENT && named)
        snprintf(unresolvedword, sizeof unresolvedword, "%s, which %s names, does not exist", host,
                 named);
    else if (why == ENOENT)
        snprintf(unresolvedword, sizeof unresolvedword, "the directory %s does not exist", host);
    else if (why == ENOTDIR)
        snprintf(unresolvedword, sizeof unresolvedword, "%s is not a directory", host);
    else
        snprintf(unresolvedword, sizeof unresolvedword, "%s: %s", host, strerror(why));
    unresolved = unresolvedword;
    errno = why;
}

// Opens the directory name in dir: the last of a route as the one the run
// works in, any other for searching only.
int step(int dir, const char* name, bool last, int* links, bool* readable) {
    return last ? enterlisted(dir, name, links, readable) : enter(dir, name, links);
}

// The route as one text, for telling whether one directory lies on the way
// to another: the start, the climbs, then each part after a separator, a
// host part marked as such.  Empty where it does not fit.
void routetext(const Route& r, char* text, size_t room) {
    size_t k = (size_t)snprintf(text, room, "%s|%d", r.start, r.climbs);
    for (int i = 0; i < r.count && k < room; i++)
        k += (size_t)snprintf(text + k, room - k, "%s%.*s", r.parts[i].host ? "\\/" : "\\",
                              (int)r.parts[i].n, r.parts[i].text);
    if (k >= room) text[0] = 0;
}

// The deepest directory of the run on the way to the route (text), other
// than its end: the walk goes on from there, so that each directory on the
// way is looked up once in a run.  Its parts are counted in *depth.
const Directory* onthewayto(const char* text, int* depth) {
    const Directory* best = nullptr;
    size_t longest = 0;
    for (int i = 0; i < opened; i++) {
        const size_t k = strlen(directories[i].route);
        if (k > longest && strncmp(directories[i].route, text, k) == 0 && text[k] == '\\')
            best = &directories[i], longest = k;
    }
    *depth = best ? best->depth : 0;
    return best;
}

// Opens the directory part (n bytes) of the DOS text: its route, one part
// at a time from where it starts, or from a directory of the run on the
// way; host gets the host path it walks.
int opendirectory(const char* dos, size_t n, Directory& d) {
    Route r;
    char* host = d.host;
    host[0] = 0;
    d.route[0] = 0;
    d.depth = 0;
    if (!route(dos, n, r)) {
        const char* mapped = hasdrive(dos) ? getenv(drivevariable(dos[0])) : "";
        if (!mapped || !*mapped) {
            snprintf(driveword, sizeof driveword, "drive %c: has no host directory (set %s to one)",
                     toupper((unsigned char)dos[0]), drivevariable(dos[0]));
            unresolved = driveword;
            errno = ENOENT;
        } else {
            errno = ENAMETOOLONG;
        }
        return -1;
    }
    routetext(r, d.route, sizeof d.route);
    d.depth = r.count;
    int links = 0;
    const int steps = r.climbs + r.count;
    int from = 0;
    const Directory* way = d.route[0] ? onthewayto(d.route, &from) : nullptr;
    int fd;
    if (way) {
        strcpy(host, way->host);
        from += r.climbs;
        fd = way->fd; // the run's: not closed here
    } else {
        char cwd[4096];
        hostadd(host, strcmp(r.start, ".") == 0 && getcwd(cwd, sizeof cwd) ? cwd : r.start);
        if (steps == 0 && strcmp(r.start, ".") == 0)
            return enterlisted(AT_FDCWD, ".", &links, &d.readable);
        fd = hostwalk(AT_FDCWD, r.start, &links);
        if (fd < 0) failedat(host, hasdrive(dos) ? drivevariable(dos[0]) : nullptr);
        if (steps == 0) return fd < 0 ? -1 : listedhere(fd, &d.readable);
    }
    for (int i = from; fd >= 0 && i < steps; i++) {
        const bool last = i + 1 == steps;
        const Part& part = r.parts[i - r.climbs < 0 ? 0 : i - r.climbs];
        char name[256], form[13];
        int next = -1;
        if (i < r.climbs) {
            strcpy(name, "..");
            hostadd(host, name);
            next = enter(fd, name, &links);
        } else if (part.n < sizeof name && !memchr(part.text, 0, part.n) &&
                   (part.host || dosform(part.text, part.n, form) != 0)) {
            memcpy(name, part.text, part.n);
            name[part.n] = 0;
            // A name as it is written first, as spell takes it where it
            // exists so: one lookup, where that is the host's spelling.
            next = step(fd, name, last, &links, &d.readable);
            bool present;
            if (next < 0 && errno == ENOENT && !part.host) {
                char written[256];
                memcpy(written, name, part.n + 1);
                if (spell(fd, part.text, part.n, name, &present, written) && present &&
                    (memcmp(name, part.text, part.n) != 0 || name[part.n] != 0))
                    next = step(fd, name, last, &links, &d.readable);
                else
                    errno = ENOENT;
            }
            hostadd(host, name);
        } else {
            char written[256];
            snprintf(written, sizeof written, "%.*s", (int)part.n, part.text);
            hostadd(host, written);
            errno = ENOENT; // no name DOS could have
        }
        if (next < 0) failedat(host, nullptr);
        const int why = errno;
        if (!way || fd != way->fd) close(fd);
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
    d.fd = opendirectory(dos, n, d);
    if (d.fd < 0) return -1;
    strcpy(d.key, key);
    d.listing = nullptr;
    d.names.forget();
    return opened++;
}

void fill(Resolved& out, int in, const char* name) {
    out.dir = directories[in].fd;
    out.host = directories[in].host;
    out.readable = directories[in].readable;
    strcpy(out.name, name);
}

} // namespace

bool resolve(const char* dos, Resolved& out, bool presence) {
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
        out.present = presence && entry(out.dir, out.name);
        if (presence && !out.present) {
            // The name may have come back in another case since.
            char again[256];
            spell(out.dir, last, strlen(last), again, &out.present, out.name);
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

bool hostspelling(const char* dos, char* out, size_t room) {
    Route r;
    if (room == 0) return false;
    if (!route(dos, strlen(dos), r)) {
        snprintf(out, room, "%s", dos);
        return false;
    }
    char host[4096] = "";
    char cwd[4096];
    hostadd(host, strcmp(r.start, ".") == 0 && getcwd(cwd, sizeof cwd) ? cwd : r.start);
    for (int i = 0; i < r.climbs; i++) hostadd(host, "..");
    for (int i = 0; i < r.count; i++) {
        char part[256];
        snprintf(part, sizeof part, "%.*s", (int)r.parts[i].n, r.parts[i].text);
        hostadd(host, part);
    }
    snprintf(out, room, "%s", host);
    return true;
}

bool twins(const char* dos) {
    Resolved r;
    if (!resolve(dos, r, true)) return false;
    if (listedmatches >= 0) return listedmatches > 1; // listed just now
    const char* last = lastpart(dos);
    const size_t n = strlen(last);
    char form[13];
    const size_t k = dosform(last, n, form);
    const Directory* of = ofrun(r.dir);
    if (r.present && strcmp(r.name, last) == 0 && of && of->names.onlyone(last, n, form, k))
        return false; // the entry found as written, and none in another case
    char found[256];
    return countmatches(r.dir, last, n, found) > 1;
}

void made(int dir, const char* name) {
    if (Directory* of = ofrun(dir)) of->names.add(name);
}

void removed(int dir, const char* name) {
    if (Directory* of = ofrun(dir)) of->names.drop(name);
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
