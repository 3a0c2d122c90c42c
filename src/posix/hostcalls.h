// SPDX-License-Identifier: BSD-2-Clause
// The calls of the host beyond plain POSIX, behind one seam.  What Linux
// does better (a rename that never replaces, two names swapped at once,
// descriptors that hold a name without opening it, write-back hints) is in
// linuxcalls.cpp; a portable build takes plaincalls.cpp instead, whose
// plain POSIX forms do without.  unixcalls.cpp holds what every Unix has
// but POSIX does not name (flock, setgroups).  Everything else of the
// POSIX layer is plain POSIX.
#ifndef ARCMEND_HOSTCALLS_H
#define ARCMEND_HOSTCALLS_H

#include <sys/stat.h>
#include <sys/types.h>

namespace posix {

// -- names

// Renames without ever replacing, or swaps the two names at once: -1 with
// EINVAL or ENOSYS where the host or its file system cannot.
int renamenoreplace(int fromdir, const char* from, int todir, const char* to);
int exchangenames(int adir, const char* a, int bdir, const char* b);

// -- files

// As fstat, from the file system itself where it can be asked.  A network
// file system mounted through FUSE (sshfs, smbnetfs) or NFS keeps a file's
// size for a while: a listing that another host has just written may seem
// shorter here, and reads stop at the size the cache has.  Asking afresh
// also sets the cache right, so that reads that follow see the whole file.
int freshstat(int fd, struct stat* st);

// Sets blocks aside for a file that will grow to size, where the file
// system can without changing the file's size; nothing where it cannot.
void setaside(int fd, off_t size);

// Asks the disk to start writing bytes written so far, without waiting.
void startwriteout(int fd, off_t from, off_t count);

// The running program's own file, opened for reading, however it was
// started; -1 where the host cannot say (the caller then goes by argv[0]).
int openrunning();

// Fills bytes with chance from the host; false where it has none to give.
bool chance(void* bytes, size_t count);

// The signals that end a process on this host beyond those POSIX names.
extern const int hostsignals[];
extern const int hostsignalcount;

// -- the walk of host directories

// An entry of a directory as the walk found it, not followed: what it is,
// and for a symbolic link its text.  Where the host can, the entry is held
// by a descriptor that names it without opening it, so that what is opened
// next is that very file; else by its name, checked again when opened.
struct Entry {
    int held = -1;
    struct stat st;
    char target[4096]; // a link's text, ended by a zero
};

// Looks at name in dir; -1 with errno on failure (ELOOP: a link whose text
// cannot be read, or that changed as it was read).
int lookat(int dir, const char* name, Entry& e);

// Opens the very file that e holds, a regular file in the directory dir,
// for reading (O_RDONLY) or for reading and writing (O_RDWR), never
// waiting and never taking a terminal for the process's own: through
// /proc, or where that is not mounted, for a caller that may, through the
// file's handle.  -1 with
// ENOENT where the host cannot open what is held (nothing is, or neither
// way is open to it): the caller then opens it by its name again, and
// checks that it is the file looked at (hostwalk.cpp).
int openheld(Entry& e, int access, int dir);

// The directory that e holds, for searching, taken from e: -1 with ENOENT
// where nothing is held.
int enterheld(Entry& e);

// Lets e go, where it is still held.
void letgo(Entry& e);

// Opens the directory name in at (or "." for at itself) for searching
// only, a link there not followed: where the host can, without the right
// to read it.
int searchdir(int at, const char* name);

// The root directory as the kernel sees it.  An emulator that maps
// absolute paths into a tree of its own where they exist there (qemu-user's
// -L prefix) would hand back its tree for "/".
int openroot();

// -- beyond POSIX, on every Unix

// Takes the host's exclusive lock of the open directory or file without
// waiting: 0, or -1 with EWOULDBLOCK where another holds it.
int trylockhost(int fd);

// A user's rights: the uid, its primary group and its supplementary
// groups, as the host's user database gives them.
struct Credentials {
    uid_t uid;
    gid_t gid;
    gid_t groups[64];
    int count;
};

// Looks the user up; where the database knows no such user, the group is
// one nobody is in (65534) and there are no others.
void ownercredentials(uid_t uid, Credentials& owner);

// Becomes the user with those rights: for a process that root forks to act
// with that user's rights.  Only calls a child of a process with threads
// may make.
bool becomeowner(const Credentials& owner);

// The path with every link and "." or ".." resolved, into out (4096 bytes).
bool resolvedpath(const char* path, char* out);

} // namespace posix

#endif
