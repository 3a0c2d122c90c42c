// SPDX-License-Identifier: BSD-2-Clause
#include "hostwalk.h"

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

// What a walk of another user's link reached, as that user's process saw
// it.
struct Reached {
    int theirs; // the link led to something of the link's owner
    struct stat st;
};

constexpr int vetmilliseconds = 5000;

// Whether another user's link (st, its text target, in the directory at)
// leads to something of that user's: found out by walking the text with
// that user's own rights, in a process of its own.  Nothing the link names
// is looked at with the run's rights first: a refusal tells the user
// nothing they could not learn by themselves, a device it names is never
// opened (the walk opens for searching only), and a target on a mount that
// never answers holds up only that process, which is given up after a few
// seconds.
bool vetted(int at, const char* target, const struct stat& link, bool file, struct stat* reached) {
    int fds[2];
    if (pipe(fds) < 0) return false;
    // Only this thread starts processes: the descriptors cannot leak into
    // another's before they are marked.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = fork();
    if (pid == 0) {
        // None of the run's handlers, which would remove the run's files.
        for (int s = 1; s <= SIGRTMAX; s++) signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        Reached r = {};
        if (becomeuser(link.st_uid, link.st_gid)) {
            int links = 0;
            const int fd =
                file ? openfile(at, target, &links, &r.st, true) : hostwalk(at, target, &links);
            r.theirs = (file ? fd == notopened : fd >= 0 && fstat(fd, &r.st) == 0) &&
                       r.st.st_uid == link.st_uid;
        }
        (void)!write(fds[1], &r, sizeof r);
        _exit(0);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    close(fds[1]);
    Reached r = {};
    bool got = false;
    if (pid > 0) {
        struct pollfd p = {fds[0], POLLIN, 0};
        int ready;
        while ((ready = poll(&p, 1, vetmilliseconds)) < 0 && errno == EINTR) {
        }
        got = ready > 0 && read(fds[0], &r, sizeof r) == (ssize_t)sizeof r;
        if (!got) kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    close(fds[0]);
    if (!got || !r.theirs) return false;
    *reached = r.st;
    return true;
}

// A symbolic link is followed only when it belongs to root, to the user
// running the program, or to the owner of the directory or file it leads
// to: a link that the BBS user made to something of root's or of another
// user's leads nowhere, so a run as root cannot be sent there.  As root, a
// link of another user's is vetted before anything it names is looked at,
// and must then lead to the very file that user's walk reached.
bool mayfollow(int at, const char* target, const struct stat& link, bool file, struct stat* expect,
               bool* vet) {
    *vet = false;
    if (link.st_uid == 0 || link.st_uid == geteuid() || geteuid() != 0) return true;
    *vet = true;
    return vetted(at, target, link, file, expect);
}

bool followable(const struct stat& link, const struct stat& st, bool vet,
                const struct stat& expect) {
    if (vet) return st.st_dev == expect.st_dev && st.st_ino == expect.st_ino;
    return link.st_uid == 0 || link.st_uid == geteuid() || st.st_uid == link.st_uid;
}

// The directory e for searching, or with reading the regular file e for
// reading.
int openentry(int dir, const char* name, Entry& e, bool reading) {
    return openlooked(dir, name, e, reading ? O_RDONLY : -1);
}

// The text of the link e, once it is counted among the links followed: a
// walk that follows more than 40 is taken for a loop.
const char* linktext(Entry& e, int* links) {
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
    const char* target = linktext(e, links);
    if (!target) return -1;
    letgo(e);
    struct stat expect;
    bool vet;
    if (!mayfollow(at, target, e.st, false, &expect, &vet)) {
        errno = ENOENT; // as if nothing were there: a refused link tells nothing
        return -1;
    }
    const int dir = hostwalk(at, target, links);
    struct stat st;
    if (dir >= 0 && (fstat(dir, &st) != 0 || !followable(e.st, st, vet, expect))) {
        close(dir);
        errno = ENOENT;
        return -1;
    }
    if (dir < 0 && vet) errno = ENOENT;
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
    const char* target = linktext(e, links);
    if (!target) return -1;
    letgo(e);
    struct stat expect;
    bool vet;
    if (!mayfollow(dir, target, e.st, true, &expect, &vet)) {
        errno = ENOENT; // as if nothing were there: a refused link tells nothing
        return -1;
    }
    // The directory part of the text is walked as any directory is; the
    // last part is opened by the same rules.
    char* slash = strrchr(e.target, '/');
    const char* leaf = slash ? slash + 1 : e.target;
    int in = dir;
    if (slash) {
        if (slash == e.target) {
            in = hostwalk(dir, "/", links);
        } else {
            *slash = 0;
            in = hostwalk(dir, e.target, links);
        }
        if (in < 0) {
            if (vet) errno = ENOENT;
            return -1;
        }
    }
    const int file = *leaf ? openfile(in, leaf, links, st, pathonly) : (errno = EISDIR, -1);
    const int why = vet && file == -1 ? ENOENT : errno;
    if (in != dir) close(in);
    errno = why;
    if (file != -1 && !followable(e.st, *st, vet, expect)) {
        if (file >= 0) close(file);
        errno = ENOENT;
        return -1;
    }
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

int openlooked(int dir, const char* name, Entry& e, int access) {
    int fd = access < 0 ? enterheld(e) : openheld(e, access);
    struct stat now;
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
