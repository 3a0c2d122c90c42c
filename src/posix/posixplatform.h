// SPDX-License-Identifier: BSD-2-Clause
// The program's platform on a Linux/POSIX host, with the results DOS gives.
#ifndef ARCMEND_POSIXPLATFORM_H
#define ARCMEND_POSIXPLATFORM_H

#include "../core/lockfiles.h"
#include "../core/platform.h"
#include "dospath.h"

namespace posix {

class PosixPlatform final : public arc::Platform, public arc::LockFiles {
  public:
    // Makes sure descriptors 0 to 2 are open (so no file the program opens
    // can become its console), and sets the signals the run depends on.
    PosixPlatform();

    void console(const char* bytes, unsigned long count, bool outside) override;
    void diagnostic(const char* bytes, unsigned long count) override;
    const char* reason(long code) override;
    void hostpath(const char* path, arc::Text<arc::hostpathcap>& out) override;
    bool hostspelling(const char* path, arc::Text<arc::hostpathcap>& out) override;
    const char* env(const char* name) override;
    int openself(const char* argv0, int attempt) override;
    bool selfspans(int handle, arc::Spans& spans) override;
    int open(const char* path) override;
    int create(const char* path) override;
    bool room(int from, const char* path) override;
    arc::Kept unchanged(int handle, const char* path) override;
    void inherit(int to, int from) override;
    void discard() override;
    long read(int handle, void* buffer, unsigned long count) override;
    unsigned char* block(int handle, unsigned long* size) override;
    bool write(int handle, unsigned char* buffer, unsigned long count,
               const arc::Work& work) override;
    bool seek(int handle, unsigned long offset) override;
    bool sync(int handle) override;
    bool close(int handle) override;
    bool exists(const char* path) override;
    bool twins(const char* path) override;
    bool remove(const char* path, Sync sync) override;
    bool removable(const char* path) override;
    bool syncnames(const char* path) override;
    bool rename(const char* from, const char* to, Sync sync) override;
    arc::Exchange exchange(const char* a, const char* b) override;
    unsigned long ticks() override;
    void pause(unsigned long milliseconds) override;
    bool ownfile(const char* path) override;
    bool kindred(const char* path, const char* like) override;
    void holdbreak() override;
    void releasebreak() override;
    void arm(arc::Cleanup what, const char* path) override;
    void disarm(arc::Cleanup what) override;
    void deferbreak() override;
    void undeferbreak() override;
    bool desqview(unsigned char* major, unsigned char* minor) override;
    [[noreturn]] void exit(int status) override;

    // The area's lock (lockfiles.cpp, lock.cpp, keepalive.cpp).
    arc::Lock hostlock(const char* path) override;
    arc::Made makelock(const char* dir, const char* record, const char* bytes,
                       unsigned long count) override;
    long readrecord(const char* dir, const char* path, char* bytes, unsigned long cap) override;
    arc::Renewed renew(const char* path, const char* was, unsigned long wascount, const char* bytes,
                       unsigned long count) override;
    arc::Owned ownsdir(const char* dir) override;
    bool droplock(const char* dir, const char* record) override;
    bool clear(const char* path) override;
    bool keepalive(const arc::Task* task, unsigned long interval) override;
    void exclusive(const arc::Task& task) override;
    const char* whoami() override;

  private:
    // Fill the failure's record from errno (the path a null pointer where
    // the file's own goes in); false, for the failure branches.
    bool unresolvable(const char* step, const char* path);
    bool fails(const char* step, const char* path);

    bool plainrename(const Resolved& src, const Resolved& dst, const char* from, const char* to);
    bool ladder(const Resolved& src, const Resolved& dst, const char* from, const char* to);
    bool move(const char* from, const char* to, Resolved& dst);
    // Deletes a file as DOS would (never a directory or a read-only file),
    // leaving r where it was; with probe, only says whether it would.
    bool unlinkfile(const char* path, Resolved& r, bool probe = false);

    bool unicode_;              // the console is a UTF-8 terminal: show code page 437 as Unicode
    bool flockheld_ = false;    // the host's flock of the area is this run's
    bool arealockheld_ = false; // the area's own lock, which spans the hosts, is this run's

    // A file this run made, as it knows it: where, and which file.
    struct Mine {
        int dir = -1;
        char name[256];
        unsigned long long dev = 0, ino = 0;
        bool there = false;
    };
    Mine created_; // the new listing
    int createdfd_ =
        -1;           // ... held open until the run ends, so that its number is not given out again
    Mine lockdir_;    // the area lock's directory
    int lockfd_ = -1; // ... held open while the lock is the run's, for the same reason
    Mine record_;     // ... and its record, which is not held open (a share would then refuse
                      // another host's removal of it)
    char recordpath_[arc::hostpathcap] = {}; // the record's DOS path, as makelock was given it
    char lockpath_[arc::hostpathcap] = {};   // ... and the directory's
    // Notes the file just made as name in dir, open as fd (or, with -1, as
    // the name leads to it); true.
    static bool note(Mine& m, int dir, const char* name, int fd);
    static void forget(Mine& m) { m.there = false; }
    // Closes what the lock holds open, and forgets its places.
    void letgolock();
    // Where src is the new listing, lets go of the descriptor that holds it
    // open: true where there was one to let go.
    bool letgocreated(const Resolved& src);
};

// A number for this run that no other run has: its start to the
// nanosecond, its process and bytes of chance, mixed.
unsigned long long runtoken();

// The file descriptors a run may hold at once: the three standard ones, the
// directories it works in and the streams it lists them by, its files, and
// room to spare.
constexpr int descriptorsneeded = 32;

// Raises the soft limit on file descriptors to what a run needs; false, with
// the hard limit in *hard, where that does not allow it.
bool enoughdescriptors(unsigned long* hard);

// True when standard output is a terminal whose locale is UTF-8.
bool utf8terminal();

} // namespace posix

#endif
