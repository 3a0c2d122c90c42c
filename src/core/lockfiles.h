// SPDX-License-Identifier: BSD-2-Clause
// The few file steps of the area's lock that each platform takes its own
// way: the lock's directory and its record made, another run's record read
// without opening what is no record, the run's own rewritten in place, the
// directory's identity, and the keepalive's pace.  The protocol over them
// (take, beat, prove, take over, give back) is the core's, once for every
// platform (arealock.h).
//
// None of these calls fills the platform's failure record but makelock:
// the others may be called on the keepalive thread.
#ifndef ARCMEND_LOCKFILES_H
#define ARCMEND_LOCKFILES_H

namespace arc {

// How long a run waits for another run that holds the area's lock.
constexpr int lockwaitseconds = 30;

// Work the platform does for the core, maybe on a thread of its own.
struct Task {
    void (*run)(void* with);
    void* with;
};

// What a lock call found.
enum class Lock {
    taken,      // held by this run until the process ends
    busy,       // another run held it for the whole bound
    failed,     // the lock could not be asked for: the failure's record says why
    unavailable // this platform, or this directory, offers none: the run goes on without
};

// What makelock did.
enum class Made {
    made,      // the lock's directory and its record: this run's now
    there,     // nothing: the directory is there already (another run's lock)
    refused,   // nothing: the directory could not be made (DOS cannot tell this from there)
    unwritten, // nothing left: the directory was made, but its record could not be written
};

// What a compare-then-write of the run's own record found.
enum class Renewed {
    done,      // it held what the run last wrote, and now holds the new bytes
    other,     // it holds anything else, or nothing: the lock is no longer the run's
    unread,    // it could not be read: nothing is known, and nothing was written
    unwritten, // it held the run's bytes, but the write failed: it may hold either, or a part
};

// Whether a name still leads to what the run made there.
enum class Owned {
    yes,
    no,     // another's, or nothing at all
    unknown // it could not be told (a call failed, or the name is gone for a moment)
};

class LockFiles {
  public:
    // Takes the host's own lock of the area for the directory holding path
    // (a flock, a named mutex), waiting up to lockwaitseconds for a run that
    // holds it; kept until the process ends.  Runs of other platforms do not
    // see it: the area's lock that every platform takes is the core's.
    virtual Lock hostlock(const char* path) = 0;

    // Makes the directory dir in one step that no other run, on this
    // machine or another, can come between; then, the lock this run's,
    // removes whatever stood at the record's name and makes the record
    // there, a new file holding bytes for other runs to read once it
    // returns.  Neither waits for the disk: a lock that a power cut leaves
    // is taken over whether or not its record reached the disk.  The
    // failure's record says why nothing was made; unwritten leaves nothing.
    virtual Made makelock(const char* dir, const char* record, const char* bytes,
                          unsigned long count) = 0;

    // Reads the record at path, a run's or another's: the number of bytes
    // (at most cap), -1 where no record is there (nothing, or anything but
    // a regular file of one name owned as the directory dir is), -2 where it
    // cannot be read.  Nothing that could be a FIFO or a device is ever
    // opened.
    virtual long readrecord(const char* dir, const char* path, char* bytes, unsigned long cap) = 0;

    // Rewrites the run's own record at path, a compare-then-write on one
    // opening: where it holds exactly was, it then holds bytes, which are
    // never fewer.
    virtual Renewed renew(const char* path, const char* was, unsigned long wascount,
                          const char* bytes, unsigned long count) = 0;

    // Whether dir still names the directory the last makelock made, as far
    // as the platform can tell one directory from another (DOS: that one is
    // there).
    virtual Owned ownsdir(const char* dir) = 0;

    // Gives the lock back, the core having just read the record as the
    // run's own: the record removed, and the directory where it is still the
    // one made.  False, the lock left, where a call failed.
    virtual bool droplock(const char* dir, const char* record) = 0;

    // Removes whatever stands at path: a file or a link (never what it
    // leads to), or a directory with everything in it.  For the names only
    // the lock uses ($$FILES.OLD, a record in the way), under the lock.
    // True where nothing is there any more.
    virtual bool clear(const char* path) = 0;

    // Runs task about every interval milliseconds on a thread of its own,
    // from now until keepalive(nullptr, 0), which waits for a run of it
    // under way.  False where the platform has no threads (DOS): the core
    // then does the work in its own loops.
    virtual bool keepalive(const Task* task, unsigned long interval) = 0;

    // Runs task at once on the caller's thread, never while the keepalive
    // thread runs its own.
    virtual void exclusive(const Task& task) = 0;

    // Who this run is, for the lock's record: the platform, what tells this
    // process from another of it (a process number, a PSP segment), and a
    // token that no other run has, for a holder to know its own record.
    virtual const char* whoami() = 0;

  protected:
    ~LockFiles() {}
};

} // namespace arc

#endif
