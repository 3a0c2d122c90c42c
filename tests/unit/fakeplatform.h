// SPDX-License-Identifier: BSD-2-Clause
// An in-memory platform for the core's unit tests: files in a map, the
// console and standard error in strings, and an exit that jumps back to
// the test.  It gives the results the real platforms give: create makes a
// new file (a reader of the old one keeps reading it), read-only files
// cannot be replaced, removed or renamed over, a rename never replaces.
// Any call can be made to fail.
#ifndef ARCMEND_FAKEPLATFORM_H
#define ARCMEND_FAKEPLATFORM_H

#include "../../src/core/lockfiles.h"
#include "../../src/core/platform.h"

#include <algorithm>
#include <csetjmp>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class FakePlatform final : public arc::Platform, public arc::LockFiles {
  public:
    std::map<std::string, std::string> files;
    std::set<std::string> readonly; // files with the read-only attribute
    std::map<std::string, std::string> environment;
    std::string out;
    std::string err; // standard error
    // The calls that fail, by name ("open", "rename", ...) and by their
    // number among the calls of that name, counted from 0.
    std::map<std::string, std::set<long>, std::less<>> fail;
    std::map<std::string, long, std::less<>> calls;
    arc::Lock locked = arc::Lock::taken; // what lock answers
    bool full = false;                   // room says there is none
    std::set<std::string> changed;       // files that unchanged says changed
    std::set<std::string> retimed;       // ... whose times alone it says changed
    std::set<std::string> twinned;       // names that answer to two entries
    std::vector<std::string> discarded;
    bool dvPresent = false;
    unsigned char dvMajor = 0, dvMinor = 0;
    unsigned long chunk = 0; // most bytes one read returns; 0 for no limit
    long failReadAt = -1;    // the read call (counted from 0) that fails
    long failWriteAt = -1;   // the write call (counted from 0) that fails
    long reads = 0, writes = 0;
    int openfiles = 0, mostopen = 0; // files open now, and at most at once
    int status = -1;
    std::jmp_buf* ended = nullptr;
    // Called with every path the program hands to the platform.
    std::function<void(const char*)> seen;
    // Called as each of the run's steps on names begins, with its name
    // ("room", "create", "ownfile", "exchange", "rename", "remove", and
    // "console" with the bytes for its path) and path: for another run to
    // act just then, as if this one had been stopped there.
    std::function<void(FakePlatform&, const std::string& step, const std::string& path)> before;
    void step(const char* name, const char* path) {
        if (before) before(*this, name, path);
    }

    void console(const char* bytes, unsigned long count, bool) override {
        step("console", std::string(bytes, count).c_str());
        out.append(bytes, count);
    }
    void diagnostic(const char* bytes, unsigned long count) override { err.append(bytes, count); }
    const char* reason(long code) override { return code == 5 ? "Access denied" : ""; }
    void hostpath(const char* path, arc::Text<arc::hostpathcap>& to) override {
        to.set("/host/");
        to.add(path);
    }
    const char* env(const char* name) override {
        auto it = environment.find(name);
        return it == environment.end() ? nullptr : it->second.c_str();
    }
    int openself(const char*, int) override { return -1; }
    bool selfspans(int, arc::Spans&) override { return false; }
    int open(const char* path) override {
        if (seen) seen(path);
        if (failing("open", path)) return -1;
        if (!files.count(path)) return failed("open", path, 2, true), -1;
        return addHandle(path);
    }
    int create(const char* path) override {
        step("create", path);
        if (seen) seen(path);
        if (failing("create", path)) return -1;
        if (files.count(path) && readonly.count(path)) return failed("create", path, 5), -1;
        if (files.count(path)) return -2; // the core removes it first
        ++creates;
        plant(path, "");
        createdinode = inode[path];
        created = path;
        return addHandle(path);
    }
    bool room(int, const char* path) override {
        step("room", path);
        if (!full) return true;
        failed("create", path, 28, false, "the disk is full");
        return false;
    }
    arc::Kept unchanged(int, const char* path) override {
        return changed.count(path)   ? arc::Kept::changed
               : retimed.count(path) ? arc::Kept::unsure
                                     : arc::Kept::same;
    }
    void inherit(int, int) override {}
    void discard() override {
        cleanups.push_back("discard");
        discarded.push_back(created);
        if (!ownfile(created.c_str())) return; // its name leads to another's file now
        files.erase(created);
        inode.erase(created);
    }
    // With ring set, the program reads into blocks of blocksize from a pool
    // of ring buffers in turn; a block handed to write is spoilt at once, as
    // a platform that reuses it would, so that no later use goes unseen.
    int ring = 0;
    unsigned long blocksize = 64;
    std::vector<unsigned char> pool; // the ring's blocks, one after another
    bool inpool(const unsigned char* p) const {
        return !pool.empty() && p >= pool.data() && p < pool.data() + pool.size();
    }
    int nextblock = 0;
    // With defer set as well, the work on a block, and its write, are done
    // only when the program asks for a block again or syncs or closes the
    // file, as a platform that works on a thread of its own may do.
    bool defer = false;
    unsigned char* block(int, unsigned long* size) override {
        if (ring == 0) return nullptr;
        catchup();
        if (pool.empty()) pool.assign(ring * blocksize, 0xAA);
        *size = blocksize;
        return pool.data() + nextblock++ % ring * blocksize;
    }
    long read(int h, void* buffer, unsigned long count) override {
        if (reads++ == failReadAt || failing("read", nullptr))
            return failed("read", nullptr, 5), -1;
        if (readms) advance(readms);
        if (onread) onread(*this);
        Handle& f = handles.at(h);
        const std::string& data = f.orphaned ? f.orphan : *f.data;
        if (chunk && count > chunk) count = chunk;
        unsigned long n =
            f.pos >= data.size() ? 0 : std::min<unsigned long>(count, data.size() - f.pos);
        if (n) data.copy(static_cast<char*>(buffer), n, f.pos); // nothing past the end
        f.pos += n;
        return (long)n;
    }
    bool write(int h, unsigned char* buffer, unsigned long count, const arc::Work& work) override {
        if (writes++ == failWriteAt || failing("write", nullptr))
            return failed("write", nullptr, 5), false;
        Handle& f = handles.at(h);
        const bool pooled = inpool(buffer);
        if (later.empty()) later.reserve(ring + 1);
        // A file whose name was removed is still written, with no name.
        later.push_back({f.orphaned ? &f.orphan : f.data, f.pos, buffer, count, work});
        f.pos += count;
        if (!defer || !pooled) catchup();
        return true;
    }
    bool seek(int h, unsigned long offset) override {
        handles.at(h).pos = offset;
        return true;
    }
    std::function<void(FakePlatform&)> onsync; // what other runs do while the new listing is synced
    bool sync(int) override {
        catchup();
        if (onsync) onsync(*this);
        return !failing("sync", nullptr);
    }
    bool close(int) override {
        catchup();
        openfiles--;
        return !failing("close", nullptr);
    }
    // A directory is there while a file or directory is in it.
    bool exists(const char* path) override {
        if (files.count(path) || dirs.count(path)) return true;
        const std::string in = std::string(path) + "\\";
        for (const auto& f : files)
            if (f.first.compare(0, in.size(), in) == 0) return true;
        return false;
    }
    bool twins(const char* path) override { return twinned.count(path) != 0; }
    bool remove(const char* path, Sync = Sync::now) override {
        step("remove", path);
        if (failing("remove", path)) return false;
        if (!files.count(path)) return failed("remove", path, 2, true), false;
        return unlink(path, "remove");
    }
    bool removable(const char* path) override {
        if (failing("removable", path)) return false;
        if (!files.count(path)) return failed("remove", path, 2, true), false;
        if (readonly.count(path)) return failed("remove", path, 5), false;
        return true;
    }
    bool syncnames(const char* path) override { return !failing("syncnames", path); }
    bool rename(const char* from, const char* to, Sync = Sync::now) override {
        step("rename", from);
        if (seen) seen(from), seen(to);
        if (failing("rename", from)) return false;
        if (dirs.count(from)) {
            if (exists(to)) return failed("rename to", to, 80), false;
            dirs.erase(from);
            dirs.insert(to);
            if (inode.count(from)) inode[to] = inode[from], inode.erase(from);
            return true;
        }
        if (!files.count(from)) return failed("rename", from, 2, true), false;
        if (files.count(to)) return failed("rename to", to, 80), false;
        catchup();
        files[to] = files[from];
        follow(&files[from], &files[to]);
        files.erase(from);
        if (inode.count(from)) inode[to] = inode[from], inode.erase(from);
        if (readonly.erase(from)) readonly.insert(to);
        return true;
    }
    // An open file keeps its contents when its name changes.
    void follow(std::string* from, std::string* to) {
        for (Handle& h : handles)
            if (h.data == from && !h.orphaned) h.data = to;
    }
    bool exchanges = false; // the file system can swap two names in one step
    arc::Exchange exchange(const char* a, const char* b) override {
        step("exchange", a);
        if (seen) seen(a), seen(b);
        if (!exchanges) return arc::Exchange::unsupported;
        if (failing("exchange", a)) return arc::Exchange::failed;
        if (!files.count(a) || !files.count(b))
            return failed("rename", a, 2, true), arc::Exchange::failed;
        catchup();
        std::swap(files[a], files[b]);
        std::string* const na = &files[a];
        std::string* const nb = &files[b];
        for (Handle& h : handles)
            if (!h.orphaned) h.data = h.data == na ? nb : h.data == nb ? na : h.data;
        std::swap(inode[a], inode[b]);
        const bool ra = readonly.erase(a), rb = readonly.erase(b);
        if (ra) readonly.insert(b);
        if (rb) readonly.insert(a);
        return arc::Exchange::done;
    }
    arc::Lock hostlock(const char* path) override {
        if (locked == arc::Lock::failed) failed("lock", path, 5);
        return locked;
    }
    std::set<std::string> dirs;
    // Which file a name leads to: a number given to each file made, kept
    // through a rename, as an inode is.  Files a test puts in files itself
    // have none until it plants them.
    std::map<std::string, long> inode;
    long nextinode = 1;
    void plant(const std::string& path, const std::string& text) {
        files[path] = text;
        inode[path] = nextinode++;
    }
    std::string guarded;       // the lock's record that an interruption would remove
    std::string lockdir;       // ... and its directory
    long recordinode = 0;      // the record makelock made
    long lockdirinode = 0;     // ... and its directory
    std::string whom = "fake"; // what whoami says
    // makelock says refused where the directory is there, as DOS does
    bool makelockRefused = false;
    int vanishing = 0; // makelock calls that meet a lock its holder gives back at once
    arc::Made makelock(const char* dir, const char* record, const char* bytes,
                       unsigned long count) override {
        if (seen) seen(dir);
        if (failing("makelock", dir)) {
            failure.step = "make"; // as the real platforms name the step
            return arc::Made::refused;
        }
        if (vanishing > 0 && !dirs.count(dir)) {
            vanishing--;
            failed("make", dir, 183);
            return makelockRefused ? arc::Made::refused : arc::Made::there;
        }
        if (dirs.count(dir) || files.count(dir)) {
            failed("make", dir, 183);
            return makelockRefused ? arc::Made::refused : arc::Made::there;
        }
        dirs.insert(dir);
        inode[dir] = lockdirinode = nextinode++;
        if (failing("record", record)) {
            dirs.erase(dir);
            return arc::Made::unwritten;
        }
        plant(record, std::string(bytes, count));
        recordinode = inode[record];
        guarded = record;
        lockdir = dir;
        return arc::Made::made;
    }
    long readrecord(const char*, const char* path, char* bytes, unsigned long cap) override {
        if (failing("getfile", path)) return -2;
        auto it = files.find(path);
        if (it == files.end() || strangers.count(path)) return -1;
        const unsigned long n = std::min<unsigned long>(cap, it->second.size());
        it->second.copy(bytes, n);
        return (long)n;
    }
    arc::Renewed renew(const char* path, const char* was, unsigned long wascount, const char* bytes,
                       unsigned long count) override {
        if (failing("renew", path)) return arc::Renewed::unread;
        if (!files.count(path) || files[path] != std::string(was, wascount) ||
            (knowsfiles && inode[path] != recordinode))
            return arc::Renewed::other;
        if (failing("rewrite", path)) return arc::Renewed::unwritten;
        files[path] = std::string(bytes, count);
        renewed.push_back(clock);
        return arc::Renewed::done;
    }
    // The lock's directory is the one made while the name has its number;
    // where the name is gone, another run may be taking the lock over.
    arc::Owned ownsdir(const char* dir) override {
        if (failing("ownsdir", dir)) return arc::Owned::unknown;
        if (!dirs.count(dir)) return arc::Owned::unknown;
        return !knowsfiles || inode[dir] == lockdirinode ? arc::Owned::yes : arc::Owned::no;
    }
    std::vector<unsigned long> renewed; // when each sign of life was written
    bool droplock(const char* dir, const char* record) override {
        if (failing("droplock", dir)) return false;
        guarded.clear();
        lockdir.clear();
        // The record goes (the core has just read it back as this run's);
        // the directory with it, where it is the one made.
        files.erase(record), inode.erase(record);
        if (!knowsfiles || inode[dir] == lockdirinode) dirs.erase(dir), inode.erase(dir);
        return true;
    }
    // Whatever stands at the name: a file, or a directory and what is in it.
    std::vector<std::string> cleared;
    bool clear(const char* path) override {
        if (failing("clear", path)) return false;
        cleared.push_back(path);
        const std::string in = std::string(path) + "\\";
        for (auto it = files.begin(); it != files.end();)
            it = it->first == path || it->first.compare(0, in.size(), in) == 0 ? files.erase(it)
                                                                               : ++it;
        for (auto it = dirs.begin(); it != dirs.end();)
            it = *it == path || it->compare(0, in.size(), in) == 0 ? dirs.erase(it) : ++it;
        inode.erase(path);
        return true;
    }
    // With threads, keepalive's task runs as the clock passes each
    // interval, as a thread of its own would; without, the core beats.
    bool threads = false;
    const arc::Task* keeping = nullptr; // the task, as kept in kept
    arc::Task kept = {};
    unsigned long interval = 0, due = 0;
    bool keepalive(const arc::Task* task, unsigned long every) override {
        if (!threads) return false;
        kept = task ? *task : arc::Task{};
        keeping = task ? &kept : nullptr;
        interval = every;
        due = clock + every;
        return true;
    }
    void exclusive(const arc::Task& task) override { task.run(task.with); }
    bool removedir(const char* path) {
        if (!dirs.erase(path)) return failed("remove", path, 2, true), false;
        inode.erase(path);
        return true;
    }
    unsigned long clock = 0;                    // milliseconds; pause and slow reads move it on
    std::function<void(FakePlatform&)> onpause; // what other runs do meanwhile
    unsigned long readms = 0;                   // how long each read takes
    std::function<void(FakePlatform&)> onread;  // what other runs do meanwhile
    unsigned long long advanced = 0; // milliseconds the clock has moved on, whatever it shows
    void advance(unsigned long milliseconds) {
        advanced += milliseconds;
        for (unsigned long left = milliseconds; left;) {
            const unsigned long step = keeping && due - clock < left ? due - clock : left;
            clock += step;
            if (tickperiod) clock %= tickperiod;
            left -= step;
            if (keeping && clock == due) {
                due += interval;
                if (tickperiod) due %= tickperiod;
                keeping->run(keeping->with);
            }
        }
    }
    unsigned long ticks() override { return clock; }
    // A run that waits longer than any bound of its own would is hung: it
    // ends with status 99.
    void pause(unsigned long milliseconds) override {
        advance(milliseconds);
        if (advanced > 600000) exit(99);
        if (onpause) onpause(*this);
    }
    std::set<std::string> strangers; // files that are no run's: links to another's, say
    bool kindred(const char* path, const char*) override { return !strangers.count(path); }
    bool ownfile(const char* path) override {
        step("ownfile", path);
        auto it = inode.find(path);
        return it != inode.end() && it->second == createdinode;
    }
    const char* whoami() override { return whom.c_str(); }
    // What the run armed and disarmed for an interruption, and held, in
    // order: "arm temporary PATH", "disarm holder", "hold", "discard"; an
    // arm or a disarm outside a deferral, before the hold, starts with
    // "undeferred".
    std::vector<std::string> cleanups;
    int deferrals = 0;
    static const char* cleanupname(arc::Cleanup what) {
        return what == arc::Cleanup::temporary ? "temporary"
               : what == arc::Cleanup::holder  ? "holder"
                                               : "lock";
    }
    void arm(arc::Cleanup what, const char* path) override {
        cleanups.push_back(std::string(deferrals ? "" : "undeferred ") + "arm " +
                           cleanupname(what) + " " + path);
    }
    void disarm(arc::Cleanup what) override {
        cleanups.push_back(std::string(deferrals || held ? "" : "undeferred ") + "disarm " +
                           cleanupname(what));
    }
    void deferbreak() override { deferrals++; }
    void undeferbreak() override { deferrals--; }
    long creates = 0; // new listings made
    bool held = false;
    void holdbreak() override {
        cleanups.push_back("hold");
        held = true;
    }
    void releasebreak() override {}
    bool desqview(unsigned char* major, unsigned char* minor) override {
        *major = dvMajor;
        *minor = dvMinor;
        return dvPresent;
    }
    [[noreturn]] void exit(int s) override {
        status = s;
        std::longjmp(*ended, 1);
    }

    // The files opened so far are all closed and forgotten, and the ring
    // starts again at its first block: for the program to run once more on
    // the same files, as it would in a process of its own.
    void again() {
        catchup();
        handles.clear();
        nextblock = 0;
    }

  private:
    std::string created; // the file the last create made
    long createdinode = -1;
    struct Handle {
        std::string* data; // in files: a name removed is orphaned first
        unsigned long pos;
        bool orphaned = false; // its name was removed: it reads what it had
        std::string orphan;
    };
    // Looked up without making a string of op, and not at all when nothing
    // is to fail (a test sets fail before the run): the fuzzers call this
    // for every read of a listing.
    bool failing(const char* op, const char* path) {
        if (fail.empty()) return false;
        auto called = calls.find(op);
        if (called == calls.end()) called = calls.emplace(op, 0).first;
        const long at = called->second++;
        const auto failures = fail.find(op);
        if (failures == fail.end() || !failures->second.count(at)) return false;
        failed(op, path, 5);
        return true;
    }
    // Removes a file's name, as a DOS delete does: not a read-only file.
    // Whoever holds the file open keeps it.
    bool unlink(const std::string& path, const char* op) {
        if (!files.count(path)) return true;
        catchup(); // no write still to be done may lose its file
        if (readonly.count(path)) return failed(op, path.c_str(), 5), false;
        for (Handle& h : handles)
            if (h.data == &files[path] && !h.orphaned) h.orphaned = true, h.orphan = *h.data;
        files.erase(path);
        inode.erase(path);
        return true;
    }
    // A write whose work, and the write itself, are still to be done; the
    // block is spoilt once written, as a platform that reuses it would, so
    // that no later use goes unseen.
    struct Later {
        std::string* data;
        unsigned long pos;
        unsigned char* buffer;
        unsigned long count;
        arc::Work work;
    };
    std::vector<Later> later;
    void catchup() {
        for (Later& w : later) {
            w.work.run(w.buffer, w.count, w.work.with);
            std::string& data = *w.data;
            if (data.size() < w.pos) data.resize(w.pos);
            data.replace(w.pos, w.count, reinterpret_cast<const char*>(w.buffer), w.count);
            if (inpool(w.buffer) && (w.buffer - pool.data()) % blocksize == 0)
                std::fill(w.buffer, w.buffer + blocksize, 0xEE);
        }
        later.clear();
    }
    std::vector<Handle> handles;
    int addHandle(const std::string& name) {
        mostopen = std::max(mostopen, ++openfiles);
        if (handles.empty()) handles.reserve(4);
        handles.push_back({&files[name], 0, false, {}});
        return (int)handles.size() - 1;
    }
};

#endif
