// SPDX-License-Identifier: BSD-2-Clause
// The one interface between the program and the machine it runs on.
//
// The core never touches the operating system itself: everything it needs
// from outside (the console, the environment, files, the multitasker query
// and the process exit) goes through this class.  The host build implements
// it over POSIX, the DOS build over INT 21h, and the unit tests over an
// in-memory fake.
//
// Paths are DOS texts as the program builds and prints them (D:\BBS\FILES\),
// code page 437; each implementation maps them to whatever its disk needs.
#ifndef ARCMEND_PLATFORM_H
#define ARCMEND_PLATFORM_H

namespace arc {

// Stretches of a file, as offsets from its start: start[k] up to end[k]
// (not included), in increasing order and not overlapping.  An end of
// wholefile stands for the end of the file, whatever its length.
struct Spans {
    static constexpr int most = 16;
    static constexpr unsigned long wholefile = ~0ul;
    unsigned long start[most];
    unsigned long end[most];
    int count;
};

// Work to be done on bytes before they are written: the rewrite's scan of a
// stretch that no unit of its rule runs into or out of.
struct Work {
    void (*run)(unsigned char* bytes, unsigned long count, void* with);
    void* with;
};

class Platform {
  public:
    // Bytes for the console, already with CR LF line ends.  Never fails as
    // far as the program is concerned: a console that cannot be written is
    // simply not written.
    virtual void console(const char* bytes, unsigned long count) = 0;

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

    // Creates a file for reading and writing, or empties an existing one.
    // Fails for a directory, a missing directory and a read-only file.
    // Until holdbreak, an interruption that ends the run removes the file.
    virtual int create(const char* path) = 0;

    // Gives the file made by create what the host keeps of the file open as
    // from (owner, group, permissions), as far as it can, and may set aside
    // room for as many bytes as from holds; the new file stays writable by
    // its owner.  Never fails: what cannot be kept is not kept.
    virtual void inherit(int to, int from) = 0;

    // Removes the file made by create at path, already closed, whatever its
    // attributes: for a run that ends before the file is complete.
    virtual void discard(const char* path) = 0;

    // Reads up to count bytes: the number read, 0 at the end of the file,
    // or -1 on a read error.
    virtual long read(int handle, void* buffer, unsigned long count) = 0;

    // A buffer of size bytes to read the next block of the file open for
    // writing as handle into, or a null pointer when the program is to use
    // its own.  A block handed to write belongs to the platform again; the
    // next call may give another one.
    virtual unsigned char* block(int handle, unsigned long* size) = 0;

    // Does the work on count bytes of buffer and writes them all, or reports
    // failure.  The platform may do both later, on threads of its own, but
    // in the order of the writes: a buffer from block is worked on and
    // written as it is, any other is free again at once.  All of it is done
    // by the next sync or close of the file, and what the work leaves in its
    // with is the program's only then.  A failure is reported by a later
    // write, sync or close of the same file.
    virtual bool write(int handle, unsigned char* buffer, unsigned long count,
                       const Work& work) = 0;

    // Positions the file at offset from its start; past the end is allowed.
    virtual bool seek(int handle, unsigned long offset) = 0;

    // Puts everything written so far on the disk itself.
    virtual bool sync(int handle) = 0;

    virtual bool close(int handle) = 0;

    // True for any existing name.
    virtual bool exists(const char* path) = 0;

    // True when the name answers to more than one entry of its directory,
    // as names that differ only in case can on some hosts.  DOS could see
    // only one of them, so the program uses neither.
    virtual bool twins(const char* path) = 0;

    // Deletes a file; fails for a missing or read-only file and a directory.
    virtual bool remove(const char* path) = 0;

    // Renames a file; never replaces an existing destination.
    virtual bool rename(const char* from, const char* to) = 0;

    // Takes the area's lock for the directory holding path, waiting a
    // bounded time for a run that holds it; kept until the process ends.
    virtual bool lock(const char* path) = 0;

    // Between hold and release, Ctrl-C, hang-up and termination wait.
    virtual void holdbreak() = 0;
    virtual void releasebreak() = 0;

    // The DESQview installation check: true when present, with its version.
    virtual bool desqview(unsigned char* major, unsigned char* minor) = 0;

    // Ends the process with the status (the DOS errorlevel).
    [[noreturn]] virtual void exit(int status) = 0;

  protected:
    ~Platform() {}
};

} // namespace arc

#endif
