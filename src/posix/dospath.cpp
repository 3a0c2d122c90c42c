// SPDX-License-Identifier: BSD-2-Clause
#include "dospath.h"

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

// Room for a DOS text: a TRV of 1023 bytes with \CONFIG. and a node, or a
// file base of 255 with the area directory and the listing's name.
constexpr size_t doscap = 1100;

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

constexpr int searchonly = O_PATH | O_DIRECTORY | O_CLOEXEC;
constexpr int listable = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool separator(char c) {
    return c == '\\' || c == '/';
}

bool hasdrive(const char* dos) {
    return isalpha((unsigned char)dos[0]) && dos[1] == ':';
}

// The variable that maps the drive letter to a host directory.
const char* drivevariable(char letter) {
    static char var[] = "DOSDRIVE_X";
    var[9] = (char)toupper((unsigned char)letter);
    return var;
}

// The DOS text (n bytes of it) as a key: upper case, one kind of separator.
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

// The part (n bytes) as DOS reads it: the name before its first dot and
// the extension after it, each without trailing spaces, cut to 8 and 3
// characters (CONFIG. is CONFIG, TARVELBBSLONG is TARVELBB).  form has room
// for 13 bytes; its length is returned, or 0 for a part DOS refuses: no
// name before the dot, or a dot in the extension (FB.., FB.X.).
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

bool entry(int dir, const char* name) {
    struct stat st;
    return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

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

int hostwalk(int at, const char* path, int* links);

// A symbolic link is followed only when it belongs to root, to the user
// running the program, or to the owner of the directory it leads to: a link
// that the BBS user made to a directory of root's or of another user's
// leads nowhere, so a run as root cannot be sent there.
bool followable(const struct stat& link, int target) {
    struct stat st;
    if (link.st_uid == 0 || link.st_uid == geteuid()) return true;
    return fstat(target, &st) == 0 && st.st_uid == link.st_uid;
}

// Opens the directory name in the directory at, for searching only.  A
// symbolic link there is opened itself and its text followed part by part,
// so no name is looked up twice and nothing can be slipped in between.
int enter(int at, const char* name, int* links) {
    const int fd = openat(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0) return -1;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return fd;
    char target[4096];
    ssize_t n = -1;
    if (S_ISLNK(st.st_mode) && ++*links <= 40) n = readlinkat(fd, "", target, sizeof target - 1);
    close(fd);
    if (n <= 0) {
        errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        return -1;
    }
    target[n] = 0;
    const int dir = hostwalk(at, target, links);
    if (dir >= 0 && !followable(st, dir)) {
        close(dir);
        errno = ENOENT; // as if nothing were there: a refused link tells nothing
        return -1;
    }
    return dir;
}

// The directory the run works in is listed (names in two cases), locked and
// synced: that needs it open for reading.  One the user may only pass
// through is used as far as it can be without.  Takes fd, open for
// searching only, and gives back the one to keep.
int listedhere(int fd, bool* readable) {
    const int listed = openat(fd, ".", listable);
    *readable = listed >= 0;
    if (listed < 0) return fd;
    close(fd);
    return listed;
}

// Opens the directory name in at as the one the run works in: a plain
// directory at once, a link or one the user may only pass through as enter
// does.
int enterlisted(int at, const char* name, int* links, bool* readable) {
    const int fd = openat(at, name, listable | O_NOFOLLOW);
    if (fd >= 0) {
        *readable = true;
        return fd;
    }
    if (errno != ELOOP && errno != ENOTDIR && errno != EACCES) return -1;
    const int dir = enter(at, name, links);
    return dir < 0 ? -1 : listedhere(dir, readable);
}

// The root directory as the kernel sees it.  An emulator that maps
// absolute paths into a tree of its own where they exist there (qemu-user's
// -L prefix) would hand back its tree for "/".
int openroot() {
    const int fd = open("/proc/self/root", searchonly);
    return fd >= 0 ? fd : open("/", searchonly);
}

// Opens the directory a host path names (parts separated by '/', used as
// they are), from at or, for a path that starts with '/', from the root.
int hostwalk(int at, const char* path, int* links) {
    int fd = *path == '/' ? openroot() : openat(at, ".", searchonly);
    const char* p = path;
    while (fd >= 0 && *p) {
        while (*p == '/') p++;
        char name[256];
        size_t n = 0;
        while (p[n] && p[n] != '/') n++;
        if (n == 0) break;
        if (n >= sizeof name) {
            close(fd);
            errno = ENAMETOOLONG;
            return -1;
        }
        memcpy(name, p, n);
        name[n] = 0;
        p += n;
        if (n == 1 && name[0] == '.') continue;
        const int next = enter(fd, name, links);
        close(fd);
        fd = next;
    }
    return fd;
}

// One part of a route: a DOS name, looked up as DOS reads it, or a host
// name (of the current directory), used as it is.
struct Part {
    const char* text;
    size_t n;
    bool host;
};

// Where a DOS text leads once "." and ".." are taken out of it, as DOS
// takes them out, before anything is looked up: so X\.. is nothing, whether
// or not X exists, and ".." at a drive's root stays there.
struct Route {
    const char* start; // the host directory it starts from
    int climbs;        // ".." to go up from there first: only a path in the current directory
    Part parts[600];   // a text of doscap bytes has fewer
    int count;
};

// Where the process's current directory lies under the host directory
// root: the length of root's real path, with the rest of the current
// directory after it in rest; -1 where it lies elsewhere.
long under(const char* root, const char** rest) {
    static char cwd[4096];
    char top[4096];
    if (!realpath(root, top) || !getcwd(cwd, sizeof cwd)) return -1;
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
        char var[] = "DOSDRIVE_X";
        var[9] = letter;
        const char* root = getenv(var);
        const char* rest;
        const long depth = root && *root ? under(root, &rest) : -1;
        if (depth > deepest) deepest = depth, found = root;
    }
    return found;
}

// A DOS text without a drive is on the current drive, as on DOS: where the
// current directory lies under no drive's directory, it starts there and
// ".." may climb above it.
bool route(const char* dos, size_t n, Route& r) {
    const char* p = dos;
    const char* const end = dos + n;
    r.climbs = 0;
    r.count = 0;
    bool rooted = true; // ".." above the start stays there
    if (hasdrive(dos)) {
        char var[] = "DOSDRIVE_X";
        var[9] = (char)toupper((unsigned char)dos[0]);
        r.start = getenv(var);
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
            snprintf(driveword, sizeof driveword,
                     "drive %c: has no host directory (set %s to one)",
                     toupper((unsigned char)dos[0]), drivevariable(dos[0]));
            unresolved = driveword;
        } else {
            errno = ENAMETOOLONG;
        }
        return -1;
    }
    hostadd(host, r.start);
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

// Where the last part of the DOS text starts.
const char* lastpart(const char* dos) {
    const char* last = hasdrive(dos) ? dos + 2 : dos;
    for (const char* p = last; *p; p++)
        if (separator(*p)) last = p + 1;
    return last;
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
