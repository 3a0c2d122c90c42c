// SPDX-License-Identifier: BSD-2-Clause
// The seam's plain POSIX forms, for a portable build: no rename that
// refuses to replace (the caller links and unlinks, or renames under the
// area's lock), no swap of two names, no write-back hints, no descriptor
// that names a file without opening it.
#include "hostcalls.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace posix {

int renamenoreplace(int, const char*, int, const char*) {
    errno = ENOSYS;
    return -1;
}

int exchangenames(int, const char*, int, const char*) {
    errno = ENOSYS;
    return -1;
}

int freshstat(int fd, struct stat* st) {
    return fstat(fd, st);
}

void setaside(int, off_t) {}

void startwriteout(int, off_t, off_t) {}

int openrunning() {
    return -1;
}

bool chance(void* bytes, size_t count) {
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st;
    const bool got =
        fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && read(fd, bytes, count) == (ssize_t)count;
    close(fd);
    return got;
}

// Those of the host's beyond POSIX's that end a process, where it has them.
const int hostsignals[] = {
    0, // so that the list is never empty
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};
const int hostsignalcount = (int)(sizeof hostsignals / sizeof hostsignals[0]);

namespace {

#ifdef O_SEARCH
constexpr int searching = O_SEARCH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int searching = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

} // namespace

// A link's text is read by its name, between two looks at the entry: a
// link never changes its text, so the same link both times is the one whose
// text was read.
int lookat(int dir, const char* name, Entry& e) {
    e.held = -1;
    if (fstatat(dir, name, &e.st, AT_SYMLINK_NOFOLLOW) < 0) return -1;
    if (!S_ISLNK(e.st.st_mode)) return 0;
    const ssize_t n = readlinkat(dir, name, e.target, sizeof e.target - 1);
    struct stat again;
    if (n <= 0 || fstatat(dir, name, &again, AT_SYMLINK_NOFOLLOW) < 0 ||
        again.st_dev != e.st.st_dev || again.st_ino != e.st.st_ino) {
        errno = ELOOP;
        return -1;
    }
    e.target[n] = 0;
    return 0;
}

// Nothing is held: the walk opens each entry by its name again.
int openheld(Entry&, int, int) {
    errno = ENOENT;
    return -1;
}

int enterheld(Entry&) {
    errno = ENOENT;
    return -1;
}

void letgo(Entry& e) {
    e.held = -1;
}

int searchdir(int at, const char* name) {
    return openat(at, name, searching);
}

int openroot() {
    return open("/", searching);
}

} // namespace posix
