// SPDX-License-Identifier: BSD-2-Clause
// The program's platform on Windows, over the Win32 API.  Windows has the
// DOS semantics natively: drive letters and '\', names that ignore case,
// the read-only attribute, a rename that never replaces.  The file APIs
// take the program's texts in the OEM code page (437 on a US system), as
// DOS did.
#ifndef ARCMEND_WINPLATFORM_H
#define ARCMEND_WINPLATFORM_H

#include "../core/lockfiles.h"
#include "../core/platform.h"
#include "identity.h"

namespace win {

class WinPlatform final : public arc::Platform, public arc::LockFiles {
  public:
    WinPlatform();

    void console(const char* bytes, unsigned long count, bool outside) override;
    void diagnostic(const char* bytes, unsigned long count) override;
    const char* reason(long code) override;
    void hostpath(const char* path, arc::Text<arc::hostpathcap>& out) override;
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
    bool syncnames(const char*) override { return true; } // MoveFileEx writes through
    // DeleteFile waits for nothing.
    bool rename(const char* from, const char* to, Sync sync) override;
    // Windows has no exchange of two names (ReplaceFile is no single step).
    arc::Exchange exchange(const char*, const char*) override { return arc::Exchange::unsupported; }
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
    // Fills the failure's record from GetLastError; false, for the failure
    // branches.
    bool fails(const char* step, const char* path);

    bool onconsole_; // standard output is a console window, not a file or pipe

    // Which file each name led to when this run made it.
    Identity created_;            // the new listing
    void* createdheld_ = nullptr; // ... held open until the run ends, so that its number
                                  // (under Wine, an inode's) is not given out again
    char createdpath_[arc::hostpathcap] = {}; // ... and its path, as create was given it
    Identity lockdir_;                        // the area lock's directory
    Identity record_;                         // ... and its record
};

// A number for this run that no other run has: its start to the tick of
// the performance counter, its process and thread, and where its stack
// lies, mixed.
unsigned long long runtoken();

} // namespace win

#endif
