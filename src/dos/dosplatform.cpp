// SPDX-License-Identifier: BSD-2-Clause
// The program's platform on real-mode DOS, over INT 21h, and the start-up
// that builds argc and argv from the PSP.  DOS itself gives the file
// results the program expects (create fails on a read-only file, rename
// never replaces), so most calls are passed straight through.
#include "../core/arcmend.h"
#include "commandtail.h"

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

// The carry of the last call: DOS's flag for a failure.
bool carried;

// One INT 21h call with AX, DX, CX and BX: AX after it.  Most calls need no
// more, and the DOS programs have little room for code.
__attribute__((regparm(3), noinline)) unsigned call(unsigned ax, unsigned dx, unsigned cx = 0,
                                                    unsigned bx = 0) {
    Regs r = {ax, bx, cx, dx, 0, false};
    int21(r);
    carried = r.carry;
    return r.ax;
}

unsigned call(unsigned ax, const void* dx, unsigned cx = 0, unsigned bx = 0) {
    return call(ax, offsetOf(dx), cx, bx);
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
char* args[dos::tailwords];

// What the start-up's Ctrl-C handler acts on: during the swap it lets the
// run go on (breakhold); while deferred (breakdefer) it notes the break
// (breakpending) for the deferral's end; else it closes and deletes each
// file of the cleanup list (an entry's path 0 for none, its handle FFFFh
// once closed) and ends the run.
extern "C" volatile unsigned char breakhold, breakdefer, breakpending;
struct Doomed {
    unsigned short handle;
    unsigned short path;
};
using arc::Cleanup;
constexpr unsigned short directoryentry = 0xFFFE;
extern "C" volatile Doomed doomed[ARC_CLEANUPS];

void removeonbreak(Cleanup what, unsigned handle, const char* path) {
    doomed[(int)what].handle = (unsigned short)handle;
    doomed[(int)what].path = (unsigned short)offsetOf(path);
}

void keeponbreak(Cleanup what) {
    doomed[(int)what].path = 0;
}

// The DOS version, as the start-up asked it: the major number in the low
// byte, the minor in the high one.
extern "C" unsigned short dosversion;

// The handles one run holds at once: the listing and the temporary listing,
// and the program's own file or the configuration.
constexpr unsigned handlesneeded = 3;

// What find-first tells of a file: enough, at DOS's two seconds, to see
// that a name leads to another file than before, or to a file changed
// since (appended to, written over, or another renamed in its place).
struct Stamp {
    unsigned short time, date;
    unsigned long size;
    bool known;
};

// The disk transfer area that find-first fills, the program's own.
unsigned char dta[43];

Stamp stampof(const char* path) {
    Stamp st = {0, 0, 0, false};
    call(0x4E00, path, 0x07); // find first: any file, read-only, hidden and system too
    if (carried) return st;
    st.time = (unsigned short)(dta[0x16] | dta[0x17] << 8);
    st.date = (unsigned short)(dta[0x18] | dta[0x19] << 8);
    st.size = dta[0x1A] | (unsigned long)dta[0x1B] << 8 | (unsigned long)dta[0x1C] << 16 |
              (unsigned long)dta[0x1D] << 24;
    st.known = true;
    return st;
}

bool samestamp(const Stamp& a, const Stamp& b) {
    return a.known && b.known && a.time == b.time && a.date == b.date && a.size == b.size;
}

// What each file opened to be read was when it was opened, by handle.
Stamp openedas[20];

// The last digits hex digits of v, in capitals.
void hex(char* at, unsigned long v, int digits) {
    while (digits--) at[digits] = "0123456789ABCDEF"[v & 15], v >>= 4;
}

// A 32-bit mix: every bit of its input reaches every bit of its output.
unsigned long mix(unsigned long v) {
    v = (v ^ (v >> 16)) * 0x45D9F3Bul;
    v = (v ^ (v >> 16)) * 0x45D9F3Bul;
    return v ^ (v >> 16);
}

// The timer chip's running count, which moves about 1.19 million times a
// second: the low bits of a moment that no other run shares.
unsigned timercount() {
    unsigned char low, high;
    asm volatile("movb $0, %%al\n\t"
                 "outb %%al, $0x43\n\t"
                 "inb $0x40, %%al\n\t"
                 "movb %%al, %0\n\t"
                 "inb $0x40, %%al\n\t"
                 "movb %%al, %1"
                 : "=q"(low), "=q"(high)
                 :
                 : "eax");
    return (unsigned)high << 8 | low;
}

class DosPlatform final : public arc::Platform, public arc::LockFiles {
  public:
    // The BIOS counts the day's ticks from midnight: 1800B0h of them.
    DosPlatform() {
        tickperiod = 0x1800B0ul * 55;
        knowsfiles = false;
        countsstops = false; // an emulator stopped, and its clock with it
    }

    void console(const char* bytes, unsigned long count, bool) override {
        call(0x4000, bytes, (unsigned)count,
             1); // a console that cannot be written is left unwritten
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
        spans.whole();
        return true;
    }

    int open(const char* path) override {
        const unsigned handle = call(0x3D00, path);
        if (fails(handle, "open", path)) return -1;
        if (handle < sizeof openedas / sizeof openedas[0]) openedas[handle] = stampof(path);
        return (int)handle;
    }

    // Always a new file, with normal attributes: a stale one, which another
    // program may hold open, is the core's to delete first.  One that
    // cannot be deleted (read-only, a directory) makes the create fail.
    int create(const char* path) override {
        const unsigned attributes = attributesof(path);
        if (!carried) {
            failed("create", path, attributes & 0x11 ? 5 : 80); // access denied; the file exists
            return attributes & 0x11 ? -1 : -2;
        }
        const unsigned handle = call(0x5B00, path); // create a new file (DOS 3.0)
        if (fails(handle, "create", path)) return -1;
        created_ = path;
        createdhandle_ = handle;
        made_.known = false;
        return (int)handle;
    }

    bool room(int, const char*) override { return true; } // DOS keeps no space apart

    arc::Kept unchanged(int handle, const char* path) override {
        if (handle < 0 || handle >= (int)(sizeof openedas / sizeof openedas[0]))
            return arc::Kept::same;
        const Stamp& was = openedas[handle];
        const Stamp now = stampof(path);
        if (!was.known || !now.known || now.size != was.size) return arc::Kept::changed;
        return samestamp(was, now) ? arc::Kept::same : arc::Kept::unsure;
    }

    void inherit(int, int) override {} // a DOS create gives normal attributes

    // Only the file this run made, as far as DOS can tell.
    void discard() override {
        if (created_ && ownfile(created_)) remove(created_);
        keeponbreak(Cleanup::temporary);
    }

    bool ownfile(const char* path) override { return samestamp(made_, stampof(path)); }

    bool kindred(const char*, const char*) override { return true; } // DOS keeps one name a file

    long read(int handle, void* buffer, unsigned long count) override {
        const unsigned got = call(0x3F00, buffer, (unsigned)count, (unsigned)handle);
        return fails(got, "read", nullptr) ? -1 : (long)got;
    }

    unsigned char* block(int, unsigned long*) override { return nullptr; } // the core's own buffer

    bool write(int handle, unsigned char* buffer, unsigned long count,
               const arc::Work& work) override {
        work.run(buffer, count, work.with);
        const unsigned done = call(0x4000, buffer, (unsigned)count, (unsigned)handle);
        if (fails(done, "write", nullptr)) return false;
        if (done == count) return true;
        failed("write", nullptr, 0x27); // fewer bytes written: the disk is full
        return false;
    }

    bool seek(int handle, unsigned long offset) override {
        const unsigned why =
            call(0x4200, (unsigned)(offset & 0xFFFF), (unsigned)(offset >> 16), (unsigned)handle);
        return !fails(why, "seek", nullptr);
    }

    bool sync(int handle) override {
        const unsigned why = call(0x6800, 0u, 0, (unsigned)handle); // commit file (DOS 3.3)
        return !carried || why == 1 || // an older DOS without the call has nothing to commit
               !fails(why, "sync", nullptr);
    }

    bool close(int handle) override {
        for (volatile Doomed& d : doomed)
            if (handle == d.handle) d.handle = 0xFFFF;
        // The new listing's size and time are in its entry once it is
        // closed: what tells it from another file of the name from then on.
        // The name may already lead to another's file, of another size, if
        // another node took the lock over meanwhile: the core finds that
        // out next, and then goes by this no more.
        unsigned long size = ~0ul;
        const bool made = created_ && (unsigned)handle == createdhandle_;
        if (made) {
            Regs r = {0x4202, (unsigned)handle, 0, 0, 0, false}; // to the end: DX:AX its size
            int21(r);
            if (!r.carry) size = (unsigned long)r.dx << 16 | r.ax;
            createdhandle_ = 0xFFFF;
        }
        const unsigned why = call(0x3E00, 0u, 0, (unsigned)handle);
        if (made) {
            made_ = stampof(created_);
            made_.known = made_.known && made_.size == size;
        }
        return !fails(why, "close", nullptr);
    }

    bool exists(const char* path) override {
        call(0x4300, path);
        return !carried;
    }

    bool twins(const char*) override { return false; } // DOS names have one case

    bool remove(const char* path, Sync = Sync::now) override {
        return !fails(call(0x4100, path), "remove", path);
    }

    // What DOS would refuse to delete: a read-only file, a directory.
    bool removable(const char* path) override {
        Regs r = {0x4300, 0, 0, offsetOf(path), 0, false}; // the attributes, in CX
        int21(r);
        carried = r.carry;
        if (fails(r.ax, "remove", path)) return false;
        if (!(r.cx & 0x11)) return true;
        failed("remove", path, 5); // access denied, as the deletion would say
        return false;
    }

    // DOS writes a directory's entries as it changes them.
    bool syncnames(const char*) override { return true; }

    bool rename(const char* from, const char* to, Sync = Sync::now) override {
        Regs r = {0x5600, 0, 0, offsetOf(from), offsetOf(to), false}; // ES = DS here
        int21(r);
        carried = r.carry;
        return !fails(r.ax, "rename", from);
    }

    arc::Exchange exchange(const char*, const char*) override { return arc::Exchange::unsupported; }

    // DOS has no lock of its own: the area's lock is the core's.
    arc::Lock hostlock(const char*) override { return arc::Lock::unavailable; }

    // DOS cannot say why a directory was not made (an existing one and a
    // full or read-only disk are both denied): the core looks.  A Ctrl-C
    // meanwhile waits for the core to have armed both files.
    arc::Made makelock(const char* dir, const char* record, const char* bytes,
                       unsigned long count) override {
        if (fails(call(0x3900, dir), "make", dir)) return arc::Made::refused;
        clear(record); // whatever stands there, the lock this run's now
        const unsigned handle = call(0x5B00, record);
        bool written = !fails(handle, "write", record);
        if (written) {
            written = call(0x4000, bytes, (unsigned)count, handle) == count && !carried;
            written = !fails(call(0x3E00, 0u, 0, handle), "write", record) && written;
            if (!written) remove(record);
        }
        if (written) return arc::Made::made;
        // A lock that no other run could see alive is no lock.
        call(0x3A00, dir);
        return arc::Made::unwritten;
    }

    // A record is a file: a directory of the name is none.  DOS keeps no
    // owners, and a file of the name cannot be a device.
    long readrecord(const char*, const char* path, char* bytes, unsigned long cap) override {
        const unsigned attributes = attributesof(path);
        if (carried) return attributes == 2 || attributes == 3 ? -1 : -2;
        if (attributes & 0x10) return -1;
        const unsigned handle = call(0x3D00, path);
        if (carried) return handle == 2 || handle == 3 ? -1 : -2;
        const unsigned got = call(0x3F00, bytes, (unsigned)cap, handle);
        const bool unread = carried;
        call(0x3E00, 0u, 0, handle);
        return unread ? -2 : (long)got;
    }

    // The compare and the write on one opening of the record: DOS can tell
    // one file from another by nothing else.
    arc::Renewed renew(const char* path, const char* was, unsigned long wascount, const char* bytes,
                       unsigned long count) override {
        static char now[300];
        const unsigned handle = call(0x3D02, path);
        if (carried) return handle == 2 || handle == 3 ? arc::Renewed::other : arc::Renewed::unread;
        const unsigned got = call(0x3F00, now, sizeof now, handle);
        arc::Renewed done = carried ? arc::Renewed::unread : arc::Renewed::done;
        if (done == arc::Renewed::done && got != wascount) done = arc::Renewed::other;
        for (unsigned k = 0; done == arc::Renewed::done && k < got; k++)
            if (now[k] != was[k]) done = arc::Renewed::other;
        if (done == arc::Renewed::done) {
            call(0x4200, 0u, 0, handle); // back to the start
            if (carried || call(0x4000, bytes, (unsigned)count, handle) != count || carried)
                done = arc::Renewed::unwritten;
        }
        call(0x3E00, 0u, 0, handle);
        return done;
    }

    // DOS cannot tell one directory from another: that one is there is all
    // it knows, and the core reads the record back beside it.
    arc::Owned ownsdir(const char* dir) override {
        const unsigned attributes = attributesof(dir);
        if (carried) return arc::Owned::unknown;
        return attributes & 0x10 ? arc::Owned::yes : arc::Owned::no;
    }

    // The handler deletes by path: the core disarms the lock first, so that
    // it can never remove a lock another run has made since.
    bool droplock(const char* dir, const char* record) override {
        const unsigned why = call(0x4100, record);
        if (carried && why != 2) return false;
        return clear(dir);
    }

    // A file (read-only, hidden or system too), or a directory with what
    // is in it, a few levels down.
    bool clear(const char* path) override { return clearat(path, 3); }

    bool keepalive(const arc::Task*, unsigned long) override { return false; } // no threads
    void exclusive(const arc::Task& task) override { task.run(task.with); }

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
            if (elapsed(start, ticks()) >= milliseconds) return;
            if (desqviewpresent_) {
                asm volatile("int $0x15" : : "a"(0x1000) : "memory");
            } else {
                asm volatile("int $0x28" : : : "memory");
            }
        }
    }

    // The PSP, and a token made anew for each lock the run makes: the BIOS
    // clock at the start and now, the date, the PSP, the timer chip's count
    // and how many have been made.  Two nodes started by one event, in the
    // same tick on the same PSP, make their locks at different moments:
    // one waits for the other.
    const char* whoami() override {
        static char who[] = "dos psp XXXX run XXXXXXXX";
        static unsigned long made = 0;
        const unsigned segment = pspsegment();
        Regs date = {0x2A00, 0, 0, 0, 0, false}; // CX the year, DH the month, DL the day
        int21(date);
        unsigned long v = mix(startticks ^ (unsigned long)segment << 16);
        v = mix(v ^ ticks() ^ (unsigned long)date.cx << 16 ^ date.dx);
        v = mix(v ^ timercount() ^ ++made << 20);
        hex(who + 8, segment, 4);
        hex(who + 17, v, 8);
        return who;
    }

    // The start-up's handler lets Ctrl-C wait during the swap; afterwards
    // it acts as DOS's own again (the one saved in the PSP at 0Eh).
    void holdbreak() override { breakhold = 1; }

    // The temporary is closed by the handler before it is deleted; the
    // record is closed by then, the lock a directory.
    void arm(Cleanup what, const char* path) override {
        removeonbreak(what,
                      what == Cleanup::temporary ? createdhandle_
                      : what == Cleanup::lock    ? directoryentry
                                                 : 0xFFFFu,
                      path);
    }

    void disarm(Cleanup what) override { keeponbreak(what); }

    // A Ctrl-C that came meanwhile acts at the deferral's end, through the
    // handler itself.
    void deferbreak() override {
        deferrals_++;
        breakdefer = 1;
    }

    void undeferbreak() override {
        if (deferrals_ == 0 || --deferrals_ > 0) return;
        breakdefer = 0;
        if (breakpending) {
            breakpending = 0;
            asm volatile("int $0x23" : : : "memory");
        }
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

    unsigned long startticks = 0; // the BIOS clock when the run began

  private:
    const char* created_ = nullptr; // the path the last create made
    unsigned createdhandle_ = 0xFFFF;
    unsigned deferrals_ = 0;
    Stamp made_ = {0, 0, 0, false}; // ... as it was when it was closed
    bool desqviewpresent_ = false;

    // The attributes of path (a directory: 10h), or with carry the DOS error.
    unsigned attributesof(const char* path) {
        Regs r = {0x4300, 0, 0, offsetOf(path), 0, false}; // in CX
        int21(r);
        carried = r.carry;
        return carried ? r.ax : r.cx;
    }

    // Removes whatever stands at path: a file whatever its attributes, or a
    // directory with what is in it, depth levels down at most.
    bool clearat(const char* path, int depth) {
        // A file goes at once.  The delete is asked for even where nothing
        // seems to be there: DOSBox then forgets a name it still keeps of
        // its host directory, which would make the create that follows fail.
        call(0x4100, path);
        const unsigned attributes = attributesof(path);
        if (carried) return attributes == 2 || attributes == 3;
        if (!(attributes & 0x10)) {
            call(0x4301, path, 0); // normal attributes: DOS deletes no read-only file
            const unsigned why = call(0x4100, path);
            return !carried || why == 2;
        }
        if (depth > 0) {
            char pattern[132];
            unsigned n = 0;
            while (path[n] && n + 14 < sizeof pattern) pattern[n] = path[n], n++;
            if (path[n]) return false;
            pattern[n++] = '\\';
            unsigned char found[43]; // a disk transfer area of this level's own
            call(0x1A00, found);
            const char all[] = "*.*";
            for (unsigned k = 0; k <= 3; k++) pattern[n + k] = all[k];
            for (unsigned next = 0x4E00;; next = 0x4F00) {
                call(next, pattern, 0x16); // hidden, system and directories too
                if (carried) break;
                const char* name = (const char*)found + 0x1E;
                if (name[0] == '.') continue;
                unsigned k = 0;
                for (; name[k] && k < 13; k++) pattern[n + k] = name[k];
                pattern[n + k] = 0;
                const bool gone = clearat(pattern, depth - 1);
                call(0x1A00, found); // the level below used its own
                for (k = 0; k <= 3; k++) pattern[n + k] = all[k];
                if (!gone) break;
            }
            call(0x1A00, dta);
        }
        const unsigned why = call(0x3A00, path);
        return !carried || why == 3;
    }

    static unsigned pspsegment() {
        unsigned short segment;
        asm("movw %%cs, %0" : "=r"(segment));
        return segment;
    }

    // After a call that gave ax: true when DOS reported failure (carry),
    // with its error code in the failure's record.
    bool fails(unsigned ax, const char* step, const char* path) {
        if (carried) failed(step, path, (long)ax, ax == 2 || ax == 3);
        return carried;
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
    call(0x6700, 0u, 0,
         size + handlesneeded - free); // without it, the step that finds no handle reports it
}

extern "C" int dosmain() {
    readEnvironment();
    enoughhandles();
    const int argc = dos::splittail(psp() + 0x80, tail, sizeof tail, programpath, args,
                                    sizeof args / sizeof args[0]);
    call(0x1A00, dta); // the tail is copied: find-first may use its own
    DosPlatform platform;
    platform.startticks = platform.ticks();
    return arc::main(platform, platform, argc, args);
}
