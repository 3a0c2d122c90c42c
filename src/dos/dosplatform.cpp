// SPDX-License-Identifier: BSD-2-Clause
// The program's platform on real-mode DOS, over INT 21h, and the start-up
// that builds argc and argv from the PSP.  DOS itself gives the file
// results the program expects (create fails on a read-only file, rename
// never replaces), so most calls are passed straight through.
#include "../core/arcmend.h"

namespace {

// Registers for one INT 21h call; carry is the error flag.
struct Regs {
    unsigned ax, bx, cx, dx, di;
    bool carry;
};

void int21(Regs& r) {
    bool carry;
    unsigned ax = r.ax, bx = r.bx, cx = r.cx, dx = r.dx, di = r.di;
    asm volatile("int $0x21"
                 : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "+D"(di), "=@ccc"(carry)
                 :
                 : "memory", "esi");
    r.ax = ax & 0xFFFF;
    r.bx = bx & 0xFFFF;
    r.cx = cx & 0xFFFF;
    r.dx = dx & 0xFFFF;
    r.carry = carry;
}

unsigned offsetOf(const void* p) {
    return (unsigned)(unsigned long)p & 0xFFFF;
}

// The PSP, at offset 0 of the program's segment.  The address comes through
// an empty asm so that the compiler does not take it for a null pointer.
const unsigned char* psp() {
    const unsigned char* p;
    asm("xorl %0, %0" : "=r"(p));
    return p;
}

// One byte from another segment (the environment block).
unsigned char farbyte(unsigned segment, unsigned offset) {
    unsigned char v;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(v) : "r"(segment), "r"(offset));
    return v;
}

// The environment and the command line, copied into the program's segment.
char environment[4096];
char programpath[128];
char tail[128];
char* args[64];

// What the start-up's Ctrl-C handler acts on: during the swap it lets the
// run go on (breakhold); before it, it closes and deletes each file of the
// cleanup list (an entry's path 0 for none, its handle FFFFh once closed)
// and ends the run.
extern "C" volatile unsigned char breakhold;
struct Doomed {
    unsigned short handle;
    unsigned short path;
};
enum Cleanup { temporary, holder, lockdir, cleanups }; // as the start-up's list has
constexpr unsigned short directoryentry = 0xFFFE;
extern "C" volatile Doomed doomed[cleanups];

void removeonbreak(Cleanup what, unsigned handle, const char* path) {
    doomed[what].handle = (unsigned short)handle;
    doomed[what].path = (unsigned short)offsetOf(path);
}

void keeponbreak(Cleanup what) {
    doomed[what].path = 0;
}

// The DOS version, as the start-up asked it: the major number in the low
// byte, the minor in the high one.
extern "C" unsigned short dosversion;

// The handles one run holds at once: the listing and the temporary listing,
// and the program's own file or the configuration.
constexpr unsigned handlesneeded = 3;

class DosPlatform final : public arc::Platform {
  public:
    void console(const char* bytes, unsigned long count, bool) override {
        Regs r = {0x4000, 1, (unsigned)count, offsetOf(bytes), 0, false};
        int21(r); // a console that cannot be written is left unwritten
    }

    // The console is all a DOS sysop sees; the failure's record keeps the
    // DOS error code for whoever asks.
    void diagnostic(const char*, unsigned long) override {}
    const char* reason(long) override { return ""; }
    void hostpath(const char* path, arc::Text<arc::hostpathcap>& out) override { out.set(path); }

    const char* env(const char* name) override {
        for (const char* e = environment; *e;) {
            const char* n = name;
            const char* v = e;
            while (*n && *v == *n) n++, v++;
            if (!*n && *v == '=') return v + 1;
            while (*e) e++;
            e++;
        }
        return nullptr;
    }

    // The program's file, found through its path in the environment block,
    // checked whole.
    int openself(const char* argv0, int attempt) override {
        return attempt == 0 ? open(argv0) : -1;
    }

    bool selfspans(int, arc::Spans& spans) override {
        spans.start[0] = 0;
        spans.end[0] = arc::Spans::wholefile;
        spans.count = 1;
        return true;
    }

    int open(const char* path) override {
        Regs r = {0x3D00, 0, 0, offsetOf(path), 0, false};
        int21(r);
        return fails(r, "open", path) ? -1 : (int)r.ax;
    }

    // Always a new file, with normal attributes: a stale one, which another
    // program may hold open, is deleted first.  One that cannot be deleted
    // (read-only, a directory) makes the create fail.
    int create(const char* path) override {
        remove(path);
        Regs r = {0x5B00, 0, 0, offsetOf(path), 0, false}; // create a new file (DOS 3.0)
        int21(r);
        if (fails(r, "create", path)) return -1;
        created_ = path;
        removeonbreak(temporary, r.ax, path);
        return (int)r.ax;
    }

    bool room(int, const char*) override { return true; }      // DOS keeps no space apart
    bool unchanged(int, const char*) override { return true; } // DOS cannot tell cheaply

    void inherit(int, int) override {} // a DOS create gives normal attributes

    void discard() override {
        if (created_) remove(created_);
        keeponbreak(temporary);
    }

    long read(int handle, void* buffer, unsigned long count) override {
        Regs r = {0x3F00, (unsigned)handle, (unsigned)count, offsetOf(buffer), 0, false};
        int21(r);
        return fails(r, "read", nullptr) ? -1 : (long)r.ax;
    }

    unsigned char* block(int, unsigned long*) override { return nullptr; } // the core's own buffer

    bool write(int handle, unsigned char* buffer, unsigned long count,
               const arc::Work& work) override {
        work.run(buffer, count, work.with);
        Regs r = {0x4000, (unsigned)handle, (unsigned)count, offsetOf(buffer), 0, false};
        int21(r);
        if (fails(r, "write", nullptr)) return false;
        if (r.ax == count) return true;
        failed("write", nullptr, 0x27); // fewer bytes written: the disk is full
        return false;
    }

    bool seek(int handle, unsigned long offset) override {
        Regs r = {
            0x4200, (unsigned)handle, (unsigned)(offset >> 16), (unsigned)(offset & 0xFFFF), 0,
            false};
        int21(r);
        return !fails(r, "seek", nullptr);
    }

    bool sync(int handle) override {
        Regs r = {0x6800, (unsigned)handle, 0, 0, 0, false}; // commit file (DOS 3.3)
        int21(r);
        return !r.carry || r.ax == 1 || // an older DOS without the call has nothing to commit
               !fails(r, "sync", nullptr);
    }

    bool close(int handle) override {
        for (volatile Doomed& d : doomed)
            if (handle == d.handle) d.handle = 0xFFFF;
        Regs r = {0x3E00, (unsigned)handle, 0, 0, 0, false};
        int21(r);
        return !fails(r, "close", nullptr);
    }

    bool exists(const char* path) override {
        Regs r = {0x4300, 0, 0, offsetOf(path), 0, false};
        int21(r);
        return !r.carry;
    }

    bool twins(const char*) override { return false; } // DOS names have one case

    bool remove(const char* path) override {
        Regs r = {0x4100, 0, 0, offsetOf(path), 0, false};
        int21(r);
        return !fails(r, "remove", path);
    }

    bool removeunsynced(const char* path) override { return remove(path); }

    // DOS writes a directory's entries as it changes them.
    bool syncnames(const char*) override { return true; }

    bool rename(const char* from, const char* to) override {
        Regs r = {0x5600, 0, 0, offsetOf(from), offsetOf(to), false}; // ES = DS here
        int21(r);
        return !fails(r, "rename", from);
    }

    bool renameunsynced(const char* from, const char* to) override { return rename(from, to); }

    arc::Exchange exchange(const char*, const char*) override { return arc::Exchange::unsupported; }

    // DOS has no lock of its own: the area's lock is the core's.
    arc::Lock lock(const char*) override { return arc::Lock::unavailable; }

    bool makedir(const char* path) override {
        Regs r = {0x3900, 0, 0, offsetOf(path), 0, false};
        int21(r);
        return !fails(r, "make", path);
    }

    bool removedir(const char* path) override {
        Regs r = {0x3A00, 0, 0, offsetOf(path), 0, false};
        int21(r);
        return !fails(r, "remove", path);
    }

    // Delete, create new, write and close: the file holds exactly what was
    // given, for every node to read once it is closed.
    bool putfile(const char* path, const char* bytes, unsigned long count) override {
        remove(path);
        Regs r = {0x5B00, 0, 0, offsetOf(path), 0, false};
        int21(r);
        if (fails(r, "write", path)) return false;
        const unsigned handle = r.ax;
        Regs w = {0x4000, handle, (unsigned)count, offsetOf(bytes), 0, false};
        int21(w);
        const bool written = !w.carry && w.ax == count;
        Regs e = {0x3E00, handle, 0, 0, 0, false};
        int21(e);
        return written && !e.carry;
    }

    // The BIOS's count of timer ticks since midnight, 18.2 a second.
    unsigned long ticks() override {
        unsigned long count;
        asm volatile("pushw %%es\n\t"
                     "movw $0x40, %%ax\n\t"
                     "movw %%ax, %%es\n\t"
                     "movl %%es:0x6C, %0\n\t"
                     "popw %%es"
                     : "=r"(count)
                     :
                     : "eax", "memory");
        return count * 55;
    }

    // Under DESQview each wait gives up the time slice, so other windows
    // run; elsewhere it idles (INT 28h lets resident programs work).
    void pause(unsigned long milliseconds) override {
        const unsigned long start = ticks();
        for (;;) {
            const unsigned long now = ticks();
            if (now < start || now - start >= milliseconds) return;
            if (desqviewpresent_) {
                asm volatile("int $0x15" : : "a"(0x1000) : "memory");
            } else {
                asm volatile("int $0x28" : : : "memory");
            }
        }
    }

    const char* whoami() override {
        static char who[] = "dos psp XXXX";
        const unsigned segment = pspsegment();
        for (int k = 0; k < 4; k++) who[8 + k] = "0123456789ABCDEF"[(segment >> (12 - 4 * k)) & 15];
        return who;
    }

    void guardlock(const char* holderpath, const char* dir) override {
        if (!holderpath || !dir) {
            keeponbreak(holder);
            keeponbreak(lockdir);
            return;
        }
        removeonbreak(holder, 0xFFFF, holderpath);
        removeonbreak(lockdir, directoryentry, dir);
    }

    // The start-up's handler lets Ctrl-C wait during the swap; afterwards
    // it acts as DOS's own again (the one saved in the PSP at 0Eh).
    void holdbreak() override {
        breakhold = 1;
        keeponbreak(temporary);
    }

    void releasebreak() override {
        const unsigned offset = psp()[0x0E] | psp()[0x0F] << 8;
        const unsigned segment = psp()[0x10] | psp()[0x11] << 8;
        asm volatile("pushw %%ds\n\t"
                     "movw %w0, %%ds\n\t"
                     "movw $0x2523, %%ax\n\t"
                     "int $0x21\n\t"
                     "popw %%ds"
                     :
                     : "b"(segment), "d"(offset)
                     : "eax", "memory");
    }

    bool desqview(unsigned char* major, unsigned char* minor) override {
        Regs r = {0x2B01, 0, 0x4445, 0x5351, 0, false}; // set date to an impossible one
        int21(r);
        if ((r.ax & 0xFF) == 0xFF) return false; // DOS rejected the date: no DESQview
        *major = (unsigned char)(r.bx >> 8);
        *minor = (unsigned char)r.bx;
        desqviewpresent_ = true;
        return true;
    }

    [[noreturn]] void exit(int status) override {
        Regs r = {0x4C00u | (unsigned)(status & 0xFF), 0, 0, 0, 0, false};
        int21(r);
        __builtin_unreachable();
    }

  private:
    const char* created_ = nullptr; // the path the last create made
    bool desqviewpresent_ = false;

    static unsigned pspsegment() {
        unsigned short segment;
        asm("movw %%cs, %0" : "=r"(segment));
        return segment;
    }

    // After a call: true when DOS reported failure (carry), with its error
    // code in the failure's record.
    bool fails(const Regs& r, const char* step, const char* path) {
        if (r.carry) failed(step, path, (long)r.ax, r.ax == 2 || r.ax == 3);
        return r.carry;
    }
};

// The environment block and, after it, the program's own path.
void readEnvironment() {
    const unsigned segment = psp()[0x2C] | psp()[0x2D] << 8;
    unsigned at = 0;
    unsigned n = 0;
    for (;;) {
        const unsigned char c = farbyte(segment, at++);
        if (n + 2 < sizeof environment) environment[n++] = (char)c;
        if (c == 0 && farbyte(segment, at) == 0) break;
        if (at > 0x7FFF) break;
    }
    environment[n] = 0;
    at++;    // the second zero
    at += 2; // the count of strings that follow
    unsigned k = 0;
    for (char c; (c = (char)farbyte(segment, at++)) != 0 && k + 1 < sizeof programpath;)
        programpath[k++] = c;
    programpath[k] = 0;
}

// The command tail, split at spaces and tabs as DOS programs split it.
int splitTail() {
    const unsigned length = psp()[0x80];
    for (unsigned i = 0; i < length && i < sizeof tail - 1; i++) tail[i] = (char)psp()[0x81 + i];
    tail[length < sizeof tail ? length : sizeof tail - 1] = 0;
    int argc = 0;
    args[argc++] = programpath;
    char* p = tail;
    while (*p && argc < (int)(sizeof args / sizeof args[0]) - 1) {
        while (*p == ' ' || *p == '\t' || *p == '\r') *p++ = 0;
        if (!*p) break;
        args[argc++] = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r') p++;
    }
    args[argc] = nullptr;
    return argc;
}

} // namespace

// A shell or a resident program may hold many of the 20 handles a process
// starts with.  Where fewer are free than a run needs, DOS 3.3 and later can
// give the program a larger table (from the memory the start-up gave back).
void enoughhandles() {
    const unsigned size = psp()[0x32] | psp()[0x33] << 8;
    const unsigned offset = psp()[0x34] | psp()[0x35] << 8;
    const unsigned segment = psp()[0x36] | psp()[0x37] << 8;
    unsigned free = 0;
    for (unsigned k = 0; k < size; k++) free += farbyte(segment, offset + k) == 0xFF;
    if (free >= handlesneeded) return;
    if (((dosversion & 0xFF) << 8 | dosversion >> 8) < 0x031E) return; // before DOS 3.30
    Regs r = {0x6700, size + handlesneeded - free, 0, 0, 0, false};
    int21(r); // without it the step that finds no handle reports it
}

extern "C" int dosmain() {
    readEnvironment();
    enoughhandles();
    const int argc = splitTail();
    DosPlatform platform;
    return arc::main(platform, argc, args);
}
