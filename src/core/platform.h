// SPDX-License-Identifier: BSD-2-Clause
// The one interface between the program and the machine it runs on.
//
// The core never touches the operating system itself: everything it needs
// from outside (the console, standard error, the environment, files,
// interruptions, the multitasker query and the process exit) goes through
// this class, and the few steps of the area's lock through LockFiles
// (lockfiles.h), which each platform implements beside it.  Three platforms implement it: POSIX
// (src/posix/), Windows over Win32 (src/win/) and real-mode DOS over
// INT 21h (src/dos/); the unit tests use an in-memory fake that behaves as
// they do.
//
// Paths are DOS texts as the program builds and prints them (D:\BBS\FILES\),
// code page 437; each implementation maps them to whatever its disk needs.
//
// The core is built for DOS too, as 16-bit freestanding code: no C or C++
// library, no heap, no exceptions or RTTI, no threads, static data only,
// and the whole program in about 44 KiB of one segment.  Whatever it needs
// beyond the language itself comes through here.
#ifndef ARCMEND_PLATFORM_H
#define ARCMEND_PLATFORM_H

#include "cleanup.h"
#include "text.h"

namespace arc {

// Room for a host path in a failure's record.  A DOS path has 128 bytes at
// most; a host one may be far longer, and is cut (lost) where it does not
// fit.
#ifndef ARC_HOSTPATH
#define ARC_HOSTPATH 1200ul
#endif
constexpr unsigned long hostpathcap = ARC_HOSTPATH;

// Why a platform call failed: the step, the host path it was tried on, and
// the system's code for the reason (errno, GetLastError, or the DOS error
// code in AX).  Where the code says nothing (a drive with no host
// directory), the platform's own words stand in reason.  The core prints
// the record on standard error beside its fixed message on the console.
struct Failure {
    const char* step = nullptr; // "open", "create", "rename", ...; none yet
    Text<hostpathcap> path;
    long code = 0;
    const char* reason = nullptr;
    bool missing = false; // the file, or a directory on the way to it, does not exist
};

// Stretches of a file, as offsets from its start: start[k] up to end[k]
// (not included), in increasing order and not overlapping.  An end of
// wholefile stands for the end of the file, whatever its length.
struct Spans {
    static constexpr int most = 16;
    static constexpr unsigned long wholefile = ~0ul;
    unsigned long start[most];
    unsigned long end[most];
    int count;

    // One span: the file from its first byte to its last.
    void whole() {
        start[0] = 0;
        end[0] = wholefile;
        count = 1;
    }
};

// Work to be done on bytes before they are written: the rewrite's scan of a
// stretch that no unit of its rule runs into or out of.
struct Work {
    void (*run)(unsigned char* bytes, unsigned long count, void* with);
    void* with;
};

// What exchange did.
enum class Exchange {
    done,
    unsupported, // nothing happened: rename the files one at a time instead
    failed,      // nothing happened: the failure's record says why
};

// What unchanged found of a file opened to be read.
enum class Kept {
    same,    // the very file that was opened, as it was
    changed, // another file has its name now, or its size has changed
    unsure,  // only its times changed, which a share's own bookkeeping may do:
             // its bytes alone can tell
};

class Platform {
  public:
    // Why the last call that failed did.  Each call that reports a failure
    // fills it first; a call that succeeds leaves it as it was.
    Failure failure;

    // Bytes for the console, already with CR LF line ends.  Never fails as
    // far as the program is concerned: a console that cannot be written is
    // simply not written.  Text from outside (a path from the configuration)
    // comes with outside set: where the console is a screen, not a file or a
    // pipe, its control bytes are shown as the DOS screen's glyphs, so that
    // they cannot move the cursor or make a line of their own.
    virtual void console(const char* bytes, unsigned long count, bool outside) = 0;

    // One line for standard error, ending in '\n', in the host's own line
    // ends.  DOS has no such stream the sysop would see: there the line is
    // dropped, and the console stays as it is.
    virtual void diagnostic(const char* bytes, unsigned long count) = 0;

    // The system's words for a failure's code (strerror, or the message for
    // GetLastError), without a line end; an empty text where it has none.
    virtual const char* reason(long code) = 0;

    // The path as the host names it, for a diagnostic: the host path the
    // DOS text leads to, or where it leads nowhere, as far as its text tells
    // (hostspelling).
    virtual void hostpath(const char* path, Text<hostpathcap>& out) = 0;

    // The host path the DOS text names as far as the text alone tells,
    // nothing looked up: for a path that is never used.  Where DOS paths
    // are the host's own, the text itself.  False, with the text itself,
    // where it names no host path at all (a drive with no host directory).
    virtual bool hostspelling(const char* path, Text<hostpathcap>& out) {
        out.set(path);
        return true;
    }

    // Value of an environment variable, or a null pointer when it is unset.
    virtual const char* env(const char* name) = 0;

    // Opens the program's own executable for reading; argv0 is the path it
    // was started by.  A platform with more than one way of finding it tries
    // the next with each attempt (0, 1, ...).  Returns a handle, or -1 when
    // this attempt finds nothing.
    virtual int openself(const char* argv0, int attempt) = 0;

    // What the self-check covers of the executable open as handle: the
    // stretches that are loaded and run.  False when the file holds bytes
    // that belong to no part of it (bytes appended), or cannot be read as an
    // executable of this platform.
    virtual bool selfspans(int handle, Spans& spans) = 0;

    // Opens an existing file for reading in byte mode.  Fails for a missing
    // file or directory and for a directory.  Returns a handle, or -1.
    virtual int open(const char* path) = 0;

    // Makes a new file for reading and writing, where the name is free.
    // Returns a handle; -2, with nothing done, where a file a run may
    // replace is in the way (a stale one, which someone may still hold
    // open: the core removes it, once it has proved its lock, and asks
    // again, so nothing written here can reach it); -1 where the call
    // fails, as it does for what DOS would not let go (a read-only file, a
    // directory) and a missing directory.  The core arms
    // Cleanup::temporary with it.
    virtual int create(const char* path) = 0;

    // True when the disk that holds path has room, for an ordinary user, for
    // as many bytes as the file open as from holds: the space a file
    // system keeps for root is not the run's to fill.  A platform that
    // cannot tell says true.
    virtual bool room(int from, const char* path) = 0;

    // Whether the file open as handle is still the one that path names, as
    // it was when it was opened: the same file, of the same size, its times
    // unchanged since.  A platform that cannot tell says same.
    virtual Kept unchanged(int handle, const char* path) = 0;

    // Gives the file made by create what the host keeps of the file open as
    // from (owner, group, permissions), as far as it can, and may set aside
    // room for as many bytes as from holds; the new file stays writable by
    // its owner.  Never fails: what cannot be kept is not kept.
    virtual void inherit(int to, int from) = 0;

    // Removes the file the last create made, already closed, whatever its
    // attributes, and disarms Cleanup::temporary: for a run that ends before
    // the file is complete.  The file itself is removed, not whatever its
    // name may by now lead to.
    virtual void discard() = 0;

    // Reads up to count bytes: the number read, 0 at the end of the file,
    // or -1 on a read error.
    virtual long read(int handle, void* buffer, unsigned long count) = 0;

    // A buffer of size bytes to read the next block of the file open for
    // writing as handle into, or a null pointer when the program is to use
    // its own.  A block handed to write belongs to the platform again; the
    // next call may give another one.
    virtual unsigned char* block(int handle, unsigned long* size) = 0;

    // Does the work on count bytes of buffer and writes them all, or reports
    // failure (a short write, as on a full disk, is one).  The platform may
    // do both later, on threads of its own, but in the order of the writes:
    // a buffer from block is worked on and written as it is, any other is
    // free again at once.  All of it is done by the next sync or close of
    // the file, and what the work leaves in its with is the program's only
    // then.  A failure is reported by a later write, sync or close of the
    // same file.
    virtual bool write(int handle, unsigned char* buffer, unsigned long count,
                       const Work& work) = 0;

    // Positions the file at offset from its start; past the end is allowed.
    virtual bool seek(int handle, unsigned long offset) = 0;

    // Puts everything written so far on the disk itself, and a file made by
    // create with its name.
    virtual bool sync(int handle) = 0;

    virtual bool close(int handle) = 0;

    // True for any existing name.
    virtual bool exists(const char* path) = 0;

    // True when the name answers to more than one entry of its directory,
    // as names that differ only in case can on some hosts.  DOS could see
    // only one of them, so the program uses neither.
    virtual bool twins(const char* path) = 0;

    // When a change of names is on the disk: once the call returns (now),
    // or with the next change in the directory that is (withnext), for a
    // step the run relies on only after that one: a dead lock's record, an
    // old backup that has given way, the old listing becoming the backup
    // just before the new one takes its name.  A platform whose changes
    // write through makes no difference.
    enum class Sync { now, withnext };

    // Deletes a file; fails for a missing or read-only file and a directory.
    virtual bool remove(const char* path, Sync sync = Sync::now) = 0;

    // True when remove would delete the file, which stays: false, with the
    // failure's record saying why, where it would fail.
    virtual bool removable(const char* path) = 0;

    // Puts the names in the directory of path on the disk: the new
    // listing's, before the renames that follow it.  A platform whose
    // renames write through does nothing.
    virtual bool syncnames(const char* path) = 0;

    // Renames a file; never replaces an existing destination.
    virtual bool rename(const char* from, const char* to, Sync sync = Sync::now) = 0;

    // Swaps the names of two existing files in one step, so that neither
    // name is ever absent, without waiting for the disk (the next rename or
    // remove in the directory makes it last, with the names made before it);
    // unsupported where the system or the file system cannot (DOS,
    // Windows, FAT, older kernels).
    virtual Exchange exchange(const char* a, const char* b) = 0;

    // A clock in milliseconds that only this run reads: it may start
    // anywhere, and counts up to where it wraps, past the largest unsigned
    // long or, where tickperiod is set, at tickperiod (DOS's at midnight).
    // Another machine's means nothing here; elapsed() counts across the
    // wrap.
    virtual unsigned long ticks() = 0;
    unsigned long tickperiod = 0;
    unsigned long elapsed(unsigned long since, unsigned long now) const {
        if (tickperiod && now < since) return now + (tickperiod - since);
        return now - since;
    }

    // Whether the clock counts a time the run was stopped for (DOSBox's,
    // which an emulator stopped stops too, does not): the area's lock then
    // trusts it to tell how long ago it was proved.
    bool countsstops = true;

    // Waits about milliseconds, giving the time to other programs (under a
    // multitasker, its other windows).
    virtual void pause(unsigned long milliseconds) = 0;

    // True while path leads to the file that the last create made, under
    // whatever name it has now, as far as the platform can tell (POSIX and
    // Windows: checked against the file the run still holds open, so that a
    // file made since on a number the system gave out again is never taken
    // for it; DOS: its size, date and time as the run saw them when it
    // closed it, which tell only once the run has proved its lock still its
    // own after that).
    virtual bool ownfile(const char* path) = 0;
    // Whether the platform tells one file from another of the same name
    // whatever happened meanwhile (DOS cannot).
    bool knowsfiles = true;

    // True when path could be a file a run made beside like: a regular file
    // of one name, with like's owner, where the platform keeps such things.
    // Anything else there (a link to a file of another's) is no run's.
    virtual bool kindred(const char* path, const char* like) = 0;

    // What an interruption that ends the run removes first (cleanup.h):
    // from arm on, the file or, for the lock, the empty directory at path,
    // while it is still the one there at the arming; until disarm.  From
    // deferbreak to undeferbreak an interruption waits, then acts as it
    // would have: the core makes each file and arms it in one such
    // deferral, and disarms each and gives it up in another.  They nest.
    virtual void arm(Cleanup what, const char* path) = 0;
    virtual void disarm(Cleanup what) = 0;
    virtual void deferbreak() = 0;
    virtual void undeferbreak() = 0;

    // Before hold, an interruption (Ctrl-C, a hang-up, a termination)
    // ends the run at once, doing what is armed first.  From hold it
    // waits: the swap is never cut short.  After release the run goes on to
    // its end; whether a break that waited then ends it at once is the
    // platform's (POSIX and Windows let the run end with its own status,
    // DOS's own Ctrl-C handler takes over again).
    virtual void holdbreak() = 0;
    virtual void releasebreak() = 0;

    // The DESQview installation check: true when present, with its version.
    virtual bool desqview(unsigned char* major, unsigned char* minor) = 0;

    // Ends the process with the status (the DOS errorlevel).
    [[noreturn]] virtual void exit(int status) = 0;

  protected:
    ~Platform() {}

    // Fills the failure's record, for the platforms' failure branches.  A
    // null path stands for the file a handle is open on, which the core
    // names itself.
    void failed(const char* step, const char* path, long code, bool missing = false,
                const char* reason = nullptr) {
        failure.step = step;
        if (path)
            hostpath(path, failure.path);
        else
            failure.path.clear();
        failure.code = code;
        failure.missing = missing;
        failure.reason = reason;
    }
};

} // namespace arc

#endif
