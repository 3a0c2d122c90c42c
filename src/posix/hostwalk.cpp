// SPDX-License-Identifier: BSD-2-Clause
#include "hostwalk.h"

#include "asowner.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace posix {

bool entry(int dir, const char* name) {
    struct stat st;
    return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {

// How a symbolic link is to be followed.
struct Follow {
    bool may;     // at all
    bool uniform; // a refusal ends as a link to nothing does, whatever the walk met
    bool vetted;  // it must lead to the very file the owner's walk reached
    struct stat reached;
};

// A symbolic link is followed only when it belongs to root, to the user
// running the program, or to the owner of the directory or file it leads
// to: a link that the BBS user made to something of root's or of another
// user's leads nowhere, so a run as root cannot be sent there.  As root, a
// link of another user's is walked as that user before anything it names
// is looked at, and must then lead to the very file that user's walk
// reached.  A run that is not root cannot walk as another user: every link
// of another's that it refuses ends alike, whatever its text met.
Follow mayfollow(int at, char* target, const struct stat& link, bool file) {
    Follow f = {true, false, false, {}};
    if (link.st_uid == 0 || link.st_uid == geteuid()) return f;
    f.uniform = true;
    if (geteuid() != 0) return f;
    f.vetted = true;
    const Walked walked = walkasowner(at, target, link, file, &f.reached);
    f.may = walked == Walked::theirs;
    if (walked == Walked::unwalked)
        errno = EAGAIN; // not as if nothing were there: it is not known
    else if (!f.may)
        errno = ENOENT; // as if nothing were there: a refused link tells nothing
    return f;
}

bool followable(const struct stat& link, const struct stat& st, const Follow& f) {
    if (f.vetted) return st.st_dev == f.reached.st_dev && st.st_ino == f.reached.st_ino;
    return link.st_uid == 0 || link.st_uid == geteuid() || st.st_uid == link.st_uid;
}

// The directory e for searching, or with reading the regular file e for
// reading.
int openentry(int dir, const char* name, Entry& e, bool reading) {
    return openlooked(dir, name, e, reading ? O_RDONLY : -1);
}

// The text of the link e, once it is counted among the links followed: a
// walk that follows more than 40 is taken for a loop.
char* linktext(Entry& e, int* links) {
    if (++*links <= 40) return e.target;
    letgo(e);
    errno = ELOOP;
    return nullptr;
}

} // namespace

// Opens the directory name in the directory at, for searching only.  A
// symbolic link there is looked at itself and its text followed part by
// part, so no name is looked up twice and nothing can be slipped in between.
int enter(int at, const char* name, int* links) {
    Entry e;
    if (lookat(at, name, e) < 0) return -1;
    if (S_ISDIR(e.st.st_mode)) return openentry(at, name, e, false);
    if (!S_ISLNK(e.st.st_mode)) {
        letgo(e);
        errno = ENOTDIR;
        return -1;
    }
    char* target = linktext(e, links);
    if (!target) return -1;
    letgo(e);
    const Follow f = mayfollow(at, target, e.st, false);
    if (!f.may) return -1;
    const int dir = hostwalk(at, target, links);
    struct stat st;
    if (dir >= 0 && (fstat(dir, &st) != 0 || !followable(e.st, st, f))) {
        close(dir);
        errno = ENOENT;
        return -1;
    }
    if (dir < 0 && f.uniform) errno = ENOENT;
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

int openfile(int dir, const char* name, int* links, struct stat* st, bool pathonly) {
    Entry e;
    if (lookat(dir, name, e) < 0) return -1;
    *st = e.st;
    // Anything but a link or a regular file is left unopened: the caller
    // sees what it is and refuses it.
    if (!S_ISLNK(e.st.st_mode)) {
        if (pathonly || !S_ISREG(e.st.st_mode)) return letgo(e), notopened;
        return openentry(dir, name, e, true);
    }
    char* target = linktext(e, links);
    if (!target) return -1;
    letgo(e);
    const Follow f = mayfollow(dir, target, e.st, true);
    if (!f.may) return -1;
    const int file = openpath(dir, target, links, st, pathonly);
    if (file == -1 && f.uniform) errno = ENOENT;
    if (file != -1 && !followable(e.st, *st, f)) {
        if (file >= 0) close(file);
        errno = ENOENT;
        return -1;
    }
    return file;
}

// The directory part of the text is walked as any directory is, from at;
// the last part is opened by openfile's rules in the directory it names.
int openpath(int at, char* text, int* links, struct stat* st, bool pathonly) {
    char* slash = strrchr(text, '/');
    const char* leaf = slash ? slash + 1 : text;
    int in = at;
    if (slash) {
        if (slash == text) {
            in = hostwalk(at, "/", links);
        } else {
            *slash = 0;
            in = hostwalk(at, text, links);
            *slash = '/';
        }
        if (in < 0) return -1;
    }
    const int file = *leaf ? openfile(in, leaf, links, st, pathonly) : (errno = EISDIR, -1);
    const int why = errno;
    if (in != at) close(in);
    errno = why;
    return file;
}

// Opens the directory a host path names (parts separated by '/', used as
// they are), from at or, for a path that starts with '/', from the root.
int hostwalk(int at, const char* path, int* links) {
    int fd = *path == '/' ? openroot() : searchdir(at, ".");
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

namespace {

const char* refused = nullptr;

// Whether a file in dir may be opened by its name again: a run as root
// opens one by name only in a directory no one else can change, where the
// name cannot be swapped for a FIFO or a device between the look and the
// open.
bool mayopenbyname(int dir) {
    struct stat st;
    if (geteuid() != 0 || (fstat(dir, &st) == 0 && st.st_uid == 0 && !(st.st_mode & 022)))
        return true;
    refused = "as root, this build opens no file in a directory that another user may change: it "
              "has neither /proc nor file handles to open the very file it looked at (run the job "
              "as the file base's owner)";
    errno = EPERM;
    return false;
}

} // namespace

const char* openrefusal() {
    return refused;
}

int openlooked(int dir, const char* name, Entry& e, int access) {
    refused = nullptr;
    int fd = access < 0 ? enterheld(e) : openheld(e, access, dir);
    struct stat now;
    if (fd < 0 && errno == ENOENT && access >= 0 && !mayopenbyname(dir)) {
        letgo(e);
        errno = EPERM;
        return -1;
    }
    if (fd < 0 && errno == ENOENT) {
        fd = access < 0
                 ? searchdir(dir, name)
                 : openat(dir, name, access | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        // Kept only where it is the very file looked at; a look that fails
        // says why.
        const int why = fd < 0                      ? 0
                        : fstat(fd, &now) < 0       ? errno
                        : now.st_dev != e.st.st_dev ? ENOENT
                        : now.st_ino != e.st.st_ino ? ENOENT
                                                    : 0;
        if (why) {
            close(fd);
            fd = -1;
            errno = why;
        }
    }
    const int why = errno;
    letgo(e);
    errno = why;
    return fd;
}

} // namespace posix
