// SPDX-License-Identifier: BSD-2-Clause
#include "hostwalk.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

bool entry(int dir, const char* name) {
    struct stat st;
    return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {

// A symbolic link is followed only when it belongs to root, to the user
// running the program, or to the owner of the directory or file it leads
// to: a link that the BBS user made to something of root's or of another
// user's leads nowhere, so a run as root cannot be sent there.
bool followable(const struct stat& link, int target) {
    struct stat st;
    if (link.st_uid == 0 || link.st_uid == geteuid()) return true;
    return fstat(target, &st) == 0 && st.st_uid == link.st_uid;
}

} // namespace

// Opens the directory name in the directory at, for searching only.  A
// symbolic link there is opened itself and its text followed part by part,
// so no name is looked up twice and nothing can be slipped in between.
int enter(int at, const char* name, int* links) {
    const int fd = openat(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0) return -1;
    if (fstat(fd, &st) < 0) {
        const int why = errno;
        close(fd);
        errno = why;
        return -1;
    }
    if (S_ISDIR(st.st_mode)) return fd;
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

namespace {

// The root directory as the kernel sees it.  An emulator that maps
// absolute paths into a tree of its own where they exist there (qemu-user's
// -L prefix) would hand back its tree for "/".
int openroot() {
    const int fd = open("/proc/self/root", searchonly);
    return fd >= 0 ? fd : open("/", searchonly);
}

} // namespace

int openfile(int dir, const char* name, int* links) {
    constexpr int reading = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    const int fd = openat(dir, name, reading);
    if (fd >= 0 || errno != ELOOP) return fd;
    const int link = openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link < 0) return -1;
    struct stat st;
    char target[4096];
    ssize_t n = -1;
    if (fstat(link, &st) == 0 && S_ISLNK(st.st_mode) && ++*links <= 40)
        n = readlinkat(link, "", target, sizeof target - 1);
    close(link);
    if (n <= 0) {
        errno = ELOOP;
        return -1;
    }
    target[n] = 0;
    // The directory part of the text is walked as any directory is; the
    // last part is opened by the same rules.
    char* slash = strrchr(target, '/');
    const char* leaf = slash ? slash + 1 : target;
    int in = dir;
    if (slash) {
        if (slash == target) {
            in = hostwalk(dir, "/", links);
        } else {
            *slash = 0;
            in = hostwalk(dir, target, links);
        }
        if (in < 0) return -1;
    }
    const int file = *leaf ? openfile(in, leaf, links) : (errno = EISDIR, -1);
    const int why = errno;
    if (in != dir) close(in);
    errno = why;
    if (file >= 0 && !followable(st, file)) {
        close(file);
        errno = ENOENT;
        return -1;
    }
    return file;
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

} // namespace posix
