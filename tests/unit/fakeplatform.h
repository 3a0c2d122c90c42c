// SPDX-License-Identifier: BSD-2-Clause
// An in-memory platform for the core's unit tests: files in a map, the
// console in a string, and an exit that jumps back to the test.
#ifndef ARCMEND_FAKEPLATFORM_H
#define ARCMEND_FAKEPLATFORM_H

#include "../../src/core/platform.h"

#include <algorithm>
#include <csetjmp>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class FakePlatform final : public arc::Platform {
  public:
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> environment;
    std::string out;
    std::set<std::string> twinned; // names that answer to two entries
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

    void console(const char* bytes, unsigned long count) override { out.append(bytes, count); }
    const char* env(const char* name) override {
        auto it = environment.find(name);
        return it == environment.end() ? nullptr : it->second.c_str();
    }
    int openself(const char*, int) override { return -1; }
    bool selfspans(int, arc::Spans&) override { return false; }
    int open(const char* path) override {
        if (seen) seen(path);
        if (!files.count(path)) return -1;
        return addHandle(path);
    }
    int create(const char* path) override {
        if (seen) seen(path);
        files[path].clear();
        return addHandle(path);
    }
    void inherit(int, int) override {}
    void discard(const char* path) override {
        discarded.push_back(path);
        files.erase(path);
    }
    // With ring set, the program reads into blocks of blocksize from a pool
    // of ring buffers in turn; a block handed to write is spoilt at once, as
    // a platform that reuses it would, so that no later use goes unseen.
    int ring = 0;
    unsigned long blocksize = 64;
    std::vector<std::vector<unsigned char>> pool;
    int nextblock = 0;
    // With defer set as well, the work on a block, and its write, are done
    // only when the program asks for a block again or syncs or closes the
    // file, as a platform that works on a thread of its own may do.
    bool defer = false;
    unsigned char* block(int, unsigned long* size) override {
        if (ring == 0) return nullptr;
        catchup();
        if (pool.empty()) pool.assign(ring, std::vector<unsigned char>(blocksize, 0xAA));
        *size = blocksize;
        return pool[nextblock++ % ring].data();
    }
    long read(int h, void* buffer, unsigned long count) override {
        if (reads++ == failReadAt) return -1;
        Handle& f = handles.at(h);
        const std::string& data = files[f.name];
        if (chunk && count > chunk) count = chunk;
        unsigned long n =
            f.pos >= data.size() ? 0 : std::min<unsigned long>(count, data.size() - f.pos);
        if (n) data.copy(static_cast<char*>(buffer), n, f.pos); // nothing past the end
        f.pos += n;
        return (long)n;
    }
    bool write(int h, unsigned char* buffer, unsigned long count, const arc::Work& work) override {
        if (writes++ == failWriteAt) return false;
        Handle& f = handles.at(h);
        bool pooled = false;
        for (auto& b : pool) pooled = pooled || b.data() == buffer;
        later.push_back({f.name, f.pos, buffer, count, work});
        f.pos += count;
        if (!defer || !pooled) catchup();
        return true;
    }
    bool seek(int h, unsigned long offset) override {
        handles.at(h).pos = offset;
        return true;
    }
    bool sync(int) override {
        catchup();
        return true;
    }
    bool close(int) override {
        catchup();
        openfiles--;
        return true;
    }
    bool exists(const char* path) override { return files.count(path) != 0; }
    bool twins(const char* path) override { return twinned.count(path) != 0; }
    bool remove(const char* path) override { return files.erase(path) != 0; }
    bool rename(const char* from, const char* to) override {
        if (seen) seen(from), seen(to);
        if (!files.count(from) || files.count(to)) return false;
        files[to] = files[from];
        files.erase(from);
        return true;
    }
    bool lock(const char*) override { return true; }
    void holdbreak() override {}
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

  private:
    struct Handle {
        std::string name;
        unsigned long pos;
    };
    // A write whose work, and the write itself, are still to be done; the
    // block is spoilt once written, as a platform that reuses it would, so
    // that no later use goes unseen.
    struct Later {
        std::string name;
        unsigned long pos;
        unsigned char* buffer;
        unsigned long count;
        arc::Work work;
    };
    std::vector<Later> later;
    void catchup() {
        for (Later& w : later) {
            w.work.run(w.buffer, w.count, w.work.with);
            std::string& data = files[w.name];
            if (data.size() < w.pos) data.resize(w.pos);
            data.replace(w.pos, w.count, reinterpret_cast<const char*>(w.buffer), w.count);
            for (auto& b : pool)
                if (b.data() == w.buffer) std::fill(b.begin(), b.end(), 0xEE);
        }
        later.clear();
    }
    std::vector<Handle> handles;
    int addHandle(const std::string& name) {
        mostopen = std::max(mostopen, ++openfiles);
        handles.push_back({name, 0});
        return (int)handles.size() - 1;
    }
};

#endif
