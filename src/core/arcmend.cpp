// SPDX-License-Identifier: BSD-2-Clause
// Arcmend: converts the listing of one Tarvel file area to another archive
// format.  One straight pass from the banner to the exit status; every
// failure is reported where it is met and ends the run at once.
#include "arcmend.h"

#include "arealock.h"
#include "names.h"
#include "print.h"
#include "recovery.h"
#include "scan.h"
#include "validcrc.h"
#include "variant.h"

namespace arc {

namespace {

unsigned char iobuf[ARC_IOBUF]; // the listing and the self-check stream through this

AreaLock* heldlock; // the area's lock while this run holds it, given back at every end

// The order in which the usage screen shows the archive names.
const int shown[10] = {0, 3, 1, 4, 8, 2, 5, 6, 7, 9};

// A byte DOS accepts in a file name.
bool dosnamechar(char c) {
    if ((unsigned char)c <= ' ') return false;
    for (const char* bad = "\"*+,./:;<=>?[\\]|"; *bad; bad++)
        if (c == *bad) return false;
    return true;
}

bool dosname(const char* s, unsigned long longest) {
    unsigned long n = 0;
    for (; s[n]; n++)
        if (!dosnamechar(s[n])) return false;
    return n <= longest;
}

int leadingnumber(const char* p) {
    int v = 0;
    for (; isdigit(*p); p++) {
        v = v * 10 + (*p - '0');
        if (v > 32767) v = 32767; // never wraps: such a number names no area or node
    }
    return v;
}

// Reads up to count bytes, as many as can be read.
unsigned long readfull(Platform& sys, int handle, void* buffer, unsigned long count) {
    unsigned long done = 0;
    while (done < count) {
        long got = sys.read(handle, (char*)buffer + done, count - done);
        if (got <= 0) break;
        done += got;
    }
    return done;
}

// A path cut short names no file: it is never handed to the disk, and the
// failure's record says why.
template <unsigned long N>
void cutshort(Platform& sys, const char* step, const Text<N>& path,
              const char* reason = "the path is too long") {
    sys.failure = Failure();
    sys.failure.step = step;
    sys.hostspelling(path.s, sys.failure.path);
    sys.failure.reason = reason;
    sys.failure.missing = true;
}

template <unsigned long N>
int openpath(Platform& sys, const Text<N>& path, const char* reason = "the path is too long") {
    if (!path.lost) return sys.open(path.s);
    cutshort(sys, "open", path, reason);
    return -1;
}

int DV(Platform& sys) {
    unsigned char major = 0, minor = 0;
    if (sys.desqview(&major, &minor))
        say(sys, "Running under DESQview %u.%u", (unsigned)major, (unsigned)minor);
    return 0;
}

// Ends the run with status, the area's lock given back; the platform's exit
// does not return.
[[noreturn]] void quit(Platform& sys, int status) {
    AreaLock* lock = heldlock;
    heldlock = nullptr;
    if (lock) releaselock(sys, *lock);
    sys.exit(status);
    __builtin_unreachable();
}

// The line on standard error beside a console message: what failed, on
// which host path (the file's own, path, where the record has none), and
// the system's reason.
void explain(Platform& sys, const Failure& failure, const char* path) {
    if (!diagnostics || !failure.step) return;
    Text<hostpathcap> own;
    if (!failure.path.n) sys.hostpath(path, own);
    const char* where = failure.path.n ? failure.path.s : own.s;
    const char* why = failure.reason ? failure.reason : sys.reason(failure.code);
    if (*why)
        note(sys, "%s: cannot %s %s: %s\n", variant::command, failure.step, where, why);
    else
        note(sys, "%s: cannot %s %s\n", variant::command, failure.step, where);
}

void explain(Platform& sys, const char* path) {
    explain(sys, sys.failure, path);
}

// A line on standard error about the file at the DOS path: what, a format
// for the program's name and the file's host path.
void noteabout(Platform& sys, const char* path, const char* what) {
    if (!diagnostics) return;
    Text<hostpathcap> where;
    sys.hostpath(path, where);
    note(sys, what, variant::command, where.s);
}

// The scan of a block, for the platform to do as it writes it.  A block
// ends where no unit runs out of it, so each is scanned as the end of the
// listing: a dot with fewer than three bytes after it can only be the
// listing's last.
void scanwork(unsigned char* bytes, unsigned long count, void* with) {
    Counts& counts = *(Counts*)with;
    Tally tally;
    scan(bytes, 0, count, true, counts.replacement, tally);
    counts.processed += tally.dots;
    counts.converted += tally.names;
}

bool dotfree(const unsigned char* three) {
    return three[0] != '.' && three[1] != '.' && three[2] != '.';
}

// Where the block's last whole unit ends: at the dot whose three bytes are
// not all in it (that dot waits, with them, for the next block), else at its
// end.  The block starts at a unit, and so does any place with no dot among
// the three bytes before it: only the dots after the last such place decide,
// and there is nearly always one among the last few bytes.
unsigned long wholeunits(const unsigned char* block, unsigned long length) {
    unsigned long at = length;
    while (at >= 3 && !dotfree(block + at - 3)) at--;
    if (at < 3) at = 0;
    for (; at < length; at++) {
        if (block[at] != '.') continue;
        if (at + 3 >= length) return at;
        at += 3;
    }
    return length;
}

} // namespace

int arccheck(const unsigned char* str) {
    int n = 0;
    for (const char* name : names) n += sametext(name, (const char*)str);
    return n;
}

void usage(Platform& sys) {
    say(sys, "\n\xFE Command line Parameters:\n");
    say(sys, "\n%s -A<Filearea 1..400> [-N<Node>] <Archive format to> [<-NOBAK>] \n",
        variant::progname);
    say(sys, "<Archive format> equals <...%s,%s,%s,%s,%s,%s,%s,%s,%s,%s...>\n\n", names[shown[0]],
        names[shown[1]], names[shown[2]], names[shown[3]], names[shown[4]], names[shown[5]],
        names[shown[6]], names[shown[7]], names[shown[8]], names[shown[9]]);
    say(sys, "\xFE Examples:\n\n");
    say(sys, variant::example1); // the program's own text, with line ends
    say(sys, variant::example2);
}

void error(Platform& sys, int errorlevel) {
    usage(sys);
    quit(sys, errorlevel);
}

void scanoptions(int argc, char** argv, Options& o) {
    for (int i = 1; i <= argc - 2; i++) {
        const char* p = argv[i];
        while (*p == '-' || *p == 'N' || *p == 'n') p++;
        if (isdigit(*p) && o.nodenumber == 0) {
            o.node.set(p);
            o.nodenumber = leadingnumber(p);
            o.nodearg = i;
        }
        p = argv[i];
        while (*p == '-' || *p == 'A' || *p == 'a') p++;
        if (isdigit(*p) && o.areanumber == 0) {
            o.area.set(p);
            o.areanumber = leadingnumber(p);
            o.areaarg = i;
        }
    }
}

void foldargs(int argc, char** argv) {
    for (int i = 0; i < argc; i++)
        for (char* p = argv[i]; *p; p++) *p = upcase(*p);
}

int findnobak(int argc, char** argv) {
    int nobak = 0;
    for (int i = 0; i < argc; i++)
        if (argv[i][0] && sametext(argv[i] + 1, "NOBAK")) nobak = 1;
    return nobak;
}

int findtarget(int argc, char** argv) {
    if (arccheck((const unsigned char*)argv[argc - 1])) return argc - 1;
    if (arccheck((const unsigned char*)argv[argc - 2])) return argc - 2;
    return 0;
}

void listingname(int areanumber, const char* areatext, Text<16>& filen) {
    filen.set("FILE");
    if (areanumber < 100) filen.add("0");
    if (areanumber < 10) filen.add("0");
    filen.add(areatext);
    // The name must be a DOS 8.3 name, or DOS would cut it to another one.
    if (textlen(areatext) > 3 || !dosname(filen.s, 8)) filen.lost = true;
    filen.add(".BBS");
}

const char* areadirectory(int areanumber) {
    if (areanumber < 1) return nullptr;
    if (areanumber <= 100) return "AREA1\\";
    if (areanumber <= 200) return "AREA2\\";
    if (areanumber <= 300) return "AREA3\\";
    if (areanumber <= 400) return "AREA4\\";
    return nullptr;
}

void splitpath(const char* path, PathParts& parts) {
    parts.drive.clear();
    parts.dir.clear();
    parts.file.clear();
    parts.ext.clear();
    const char* p = path;
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') {
        parts.drive.addc(p[0]);
        parts.drive.addc(':');
        p += 2;
    }
    const char* name = p;
    for (const char* q = p; *q; q++)
        if (*q == '\\' || *q == '/') name = q + 1;
    const char* dot = nullptr;
    for (const char* q = name; *q; q++)
        if (*q == '.') dot = q;
    for (const char* q = p; q < name; q++) parts.dir.addc(*q);
    for (const char* q = name; *q && q != dot; q++) parts.file.addc(*q);
    if (dot) parts.ext.add(dot);
}

int rewrite(Platform& sys, int from, int to, const char* target, Counts& counts, unsigned char* own,
            unsigned long ownsize) {
    counts.replacement = packed(target);
    unsigned char carry[3]; // a dot and the bytes after it that the last block ended with
    unsigned long carried = 0;
    for (;;) {
        // The platform may hand out blocks of its own, one after another,
        // that it scans and writes while the next is read; else the one
        // buffer serves.
        unsigned long size = 0;
        unsigned char* block = sys.block(to, &size);
        if (!block || size < 4) block = own, size = ownsize;
        for (unsigned long k = 0; k < carried; k++) block[k] = carry[k];
        unsigned long length = carried;
        bool last = false;
        while (length < size) {
            const long got = sys.read(from, block + length, size - length);
            if (got <= 0) {
                if (got < 0) return 1;
                last = true;
                break;
            }
            length += (unsigned long)got;
        }
        // Everything before ready is final; a dot whose three bytes are not
        // all in yet goes on, with them, to the next block.
        const unsigned long ready = last ? length : wholeunits(block, length);
        carried = length - ready;
        for (unsigned long k = 0; k < carried; k++) carry[k] = block[ready + k];
        const Work work = {scanwork, &counts};
        if (ready && !sys.write(to, block, ready, work)) return 2;
        if (counts.alive) alive(sys, *counts.alive);
        if (last) return 0;
    }
}

namespace {

// The run record: what one step of the run hands to the next.
struct Run {
    Options o;
    int nobak = 0;
    Text<confcap> conf, conf1;
    int config = -1;
    int b = 0;
    char base[256];
    bool cut = false; // the configuration ends before its file base directory does
    Text<pathcap> filename;
    Text<16> filen;
    const char* areadir = nullptr;
    PathParts parts;
    Text<pathcap> filbak, tmp;
    Text<pathcap> aside; // the old backup, while it gives way
    int from = -1, to = -1;
    Text<16> archive; // the target format
    Counts counts;
    const char* configname = nullptr; // the configuration that was read
    AreaLock area;
};

void banner(Platform& sys) {
    say(sys, "%s Filebase Archive Convertion utility v %d.%s %s\n", variant::progname,
        variant::vmaj, variant::vmin, variant::maker);
}

void selfcheck(Platform& sys, const char* argv0) {
    // A part of the buffer will do: the memory a run first touches costs
    // more than the reads.
    constexpr unsigned long part = sizeof iobuf < 16384 ? sizeof iobuf : 16384;
    if (!variant::selfcheck || validcrc(sys, argv0, iobuf, part)) return;
    say(sys, "%s has been modified, CRC is invalid possible virus infection\n", "Arcmend");
    note(sys, "%s: the program file fails its self-check: it cannot be read, or is not as built\n",
         variant::command);
    quit(sys, 3);
}

// The configuration: the node's own, the default one, then the one in the
// current directory.  A node text that cannot be a DOS extension names no
// file.  Of the three failures the first that is not a missing file tells
// most (one that cannot be read), else the default one's.
void openconfiguration(Platform& sys, Run& run) {
    const char* trv = sys.env("TRV");
    run.conf.set(trv ? trv : "");
    run.conf.add("\\CONFIG.");
    run.conf.add(run.o.node);
    if (!dosname(run.o.node.s, 3)) run.conf.lost = true;
    run.conf1.set(trv ? trv : "");
    run.conf1.add("\\CONFIG.TRV");
    Failure telling;
    if (!run.conf.lost) {
        run.config = openpath(sys, run.conf);
        run.configname = run.conf.s;
        if (run.config >= 0) return;
        if (!sys.failure.missing) telling = sys.failure;
    }
    run.config = openpath(sys, run.conf1);
    run.configname = run.conf1.s;
    if (run.config >= 0) return;
    const Failure fallback = sys.failure;
    if (!telling.step && !sys.failure.missing) telling = sys.failure;
    run.configname = "CONFIG.TRV";
    run.config = sys.open(run.configname);
    if (run.config >= 0) return;
    if (!telling.step) telling = sys.failure.missing ? fallback : sys.failure;
    say(sys, "Error opening Tarvel configuration file %s\n", run.conf.s);
    say(sys, "Please make sure the SET TRV environment argument is set\n");
    if (!trv) note(sys, "%s: TRV is not set: it names the Tarvel directory\n", variant::command);
    explain(sys, telling, run.conf1.s);
    quit(sys, 3);
}

// The file base directory: a length byte at 513, then the text.  Nothing
// else is read from the configuration, so its handle goes back at once: a
// DOS process has few.
void readbase(Platform& sys, Run& run) {
    unsigned char length = 0;
    const bool counted = sys.seek(run.config, 513) && readfull(sys, run.config, &length, 1) == 1;
    if (counted) run.b = length;
    const unsigned long got = readfull(sys, run.config, run.base, run.b);
    run.base[got] = 0;
    run.cut = !counted || got < (unsigned long)run.b;
    sys.close(run.config);
    run.config = -1;
}

// The listing's path, and the backup's and the temporary's beside it.
void locate(Run& run) {
    listingname(run.o.areanumber, run.o.area.s, run.filen);
    run.areadir = areadirectory(run.o.areanumber);
    run.filename.set(run.base);
    if (run.areadir) run.filename.add(run.areadir);
    run.filename.add(run.filen);
    if (!run.areadir) run.filename.lost = true;

    splitpath(run.filename.s, run.parts);
    run.filbak.add(run.parts.drive);
    run.filbak.add(run.parts.dir);
    run.filbak.add(run.parts.file);
    run.filbak.add(".BAK");
    run.tmp.add(run.parts.drive);
    run.tmp.add(run.parts.dir);
    run.tmp.add("$$FILES.B!S");
    run.aside.add(run.parts.drive);
    run.aside.add(run.parts.dir);
    run.aside.add("$$FILES.BAK");
}

[[noreturn]] void busy(Platform& sys, Run& run, Lock lock) {
    say(sys, "Error creating %s\n", run.tmp.s);
    if (lock == Lock::failed) {
        explain(sys, run.filename.s);
    } else {
        noteabout(sys, run.filename.s, "%s: %s: another run held the area's lock for 30 s\n");
        static_assert(lockwaitseconds == 30, "the line says how long the run waited");
    }
    quit(sys, 2);
}

// Another run on the same area waits here until that one is done, for a
// bounded time in all: first for the host's own lock, then for the one
// every build takes.  A host lock that fails rather than waits (a share
// that keeps none) leaves the area's lock, which spans the hosts, to keep
// the runs apart.
void lockarea(Platform& sys, Run& run) {
    // An area with none of its listing's files has nothing to convert, and
    // takes no lock: its directory may well be missing, and a failed MD
    // where the parent is missing spoils what DOSBox's image drives read
    // until it starts again.
    if (run.filename.lost || run.filbak.lost || run.tmp.lost ||
        !(sys.exists(run.filename.s) || sys.exists(run.filbak.s) || sys.exists(run.tmp.s)))
        return;
    const unsigned long start = sys.ticks();
    const Lock host = sys.lock(run.filename.s);
    if (host == Lock::busy) busy(sys, run, host);
    if (host == Lock::failed) {
        const Failure why = sys.failure;
        noteabout(
            sys, run.filename.s,
            "%s: %s: the host's own lock cannot be taken; the area's lock keeps the runs apart\n");
        explain(sys, why, run.filename.s);
    }
    Text<hostpathcap> prefix;
    prefix.add(run.parts.drive);
    prefix.add(run.parts.dir);
    Text<200> who;
    Text<24> node;
    decimal((unsigned)run.o.nodenumber, node);
    who.set(sys.whoami());
    who.add(" node ");
    who.add(node);
    who.add(" config ");
    who.add(run.configname);
    namelock(run.area, prefix.s, who.s);
    bool refused = false;
    const Lock area = takelock(sys, run.area, start, &refused);
    if (area == Lock::busy || area == Lock::failed) busy(sys, run, area);
    if (area == Lock::taken) heldlock = &run.area;
    if (refused) {
        const Failure why = sys.failure;
        noteabout(sys, run.area.dir.s,
                  "%s: %s: no lock can be made here; the run goes on without one\n");
        explain(sys, why, run.area.dir.s);
    }
    run.counts.alive = &run.area;
}

// Before a step that acts on the area's names: the lock is still this
// run's.  One that another run took over (this one was stopped past the
// stale bound) is left to it, with everything else: the run ends having
// changed nothing, and removes nothing it cannot prove its own.
void stillours(Platform& sys, Run& run) {
    if (stillheld(sys, run.area)) return;
    sys.failure = Failure();
    if (run.to >= 0) sys.close(run.to);
    run.to = -1;
    // Its new listing, whole by now, goes only where the record reads back
    // as its own after all (a read that failed once): else the name may lead
    // to the taker's by now, and the next run replaces a stale one.
    heldlock = nullptr;
    if (releaselock(sys, run.area)) sys.discard();
    say(sys, "Error creating %s\n", run.tmp.s);
    noteabout(sys, run.filename.s,
              run.area.unreadable
                  ? "%s: %s: the area's lock record could not be read; nothing was changed\n"
                  : "%s: %s: the area's lock record changed during the run; nothing was changed\n");
    quit(sys, 2);
}

// Why a listing's path names no file, where it does not.
const char* nolisting(const Run& run) {
    if (!run.areadir) return "areas are numbered 1 to 400";
    if (run.filen.lost) return "the area's number makes no DOS file name";
    return "the path is too long";
}

// A swap that a power loss or a kill cut short, between its two renames,
// left no listing: the old one is the backup and the new one the
// temporary.  When the temporary is a whole conversion of the backup, the
// swap is finished here, under the area's lock, and the run goes on.
void finishrenames(Platform& sys, Run& run) {
    if (run.filename.lost || run.tmp.lost || sys.exists(run.filename.s) ||
        !sys.exists(run.filbak.s) || !sys.exists(run.tmp.s) ||
        !sys.kindred(run.tmp.s, run.filbak.s))
        return;
    if (!wholeconversion(sys, run.filbak.s, run.tmp.s, iobuf, sizeof iobuf, &run.area)) return;
    stillours(sys, run);
    if (!sys.rename(run.tmp.s, run.filename.s)) return; // reported as a missing listing
    say(sys, "Completing the interrupted conversion of %s\n", run.filename.s);
}

// A swap cut short may have left the old backup set aside: it goes back
// where the backup's name is free, and goes where the old listing has
// taken that name since.
void restoreaside(Platform& sys, Run& run) {
    if (run.aside.lost || run.filbak.lost || !sys.exists(run.aside.s)) return;
    stillours(sys, run);
    if (sys.exists(run.filbak.s))
        sys.remove(run.aside.s);
    else
        sys.rename(run.aside.s, run.filbak.s);
}

void completeswap(Platform& sys, Run& run) {
    finishrenames(sys, run);
    restoreaside(sys, run);
}

// A listing missing because of the configuration, not the area: one that
// names no file base directory, or one that is not there.  Said beside the
// failure, so that a job tells a night that cannot succeed from an area
// with no listing yet.
void notebase(Platform& sys, Run& run) {
    if (!diagnostics) return;
    Text<hostpathcap> config;
    sys.hostpath(run.configname, config);
    if (run.cut) {
        note(sys,
             "%s: %s ends before the file base directory it should name: the area was looked "
             "for in the current directory\n",
             variant::command, config.s);
        return;
    }
    Text<pathcap> base;
    base.set(run.base);
    while (base.n && (base.s[base.n - 1] == '\\' || base.s[base.n - 1] == '/'))
        base.s[--base.n] = 0;
    const bool root = base.n == 0 || (base.n == 2 && base.s[1] == ':');
    if (root || base.lost || sys.exists(base.s)) return;
    Text<hostpathcap> where;
    sys.hostpath(base.s, where);
    note(sys, "%s: the file base directory %s, which %s names, %s\n", variant::command, where.s,
         config.s,
         sys.hostspelling(base.s, where) ? "does not exist"
                                         : "is on a drive with no host directory");
}

void openlisting(Platform& sys, Run& run) {
    run.from = openpath(sys, run.filename, nolisting(run));
    const bool opened = run.from >= 0;
    const char* twin = !opened                     ? nullptr
                       : sys.twins(run.filename.s) ? run.filename.s
                       : sys.twins(run.filbak.s)   ? run.filbak.s
                       : sys.twins(run.tmp.s)      ? run.tmp.s
                                                   : nullptr;
    if (opened && !twin) return;
    say(sys, "ERROR accessing area number %d \n", run.o.areanumber);
    if (twin) {
        noteabout(
            sys, twin,
            "%s: %s: more than one entry answers to this name, which DOS cannot tell apart\n");
    } else {
        const bool missing = sys.failure.missing;
        explain(sys, run.filename.s);
        if (missing) notebase(sys, run);
        // A listing lost beside its backup is no empty area: say where the
        // old one is, so that a job tells the two apart.
        if (missing && !run.filbak.lost && sys.exists(run.filbak.s))
            noteabout(sys, run.filbak.s,
                      "%s: the listing is missing, but its backup %s is there: rename the "
                      "backup to the listing's name to put the old listing back\n");
    }
    error(sys, 1);
}

void choosetarget(Platform& sys, int argc, char** argv, Run& run) {
    foldargs(argc, argv);
    run.nobak = findnobak(argc, argv);
    const int target = findtarget(argc, argv);
    if (!target) {
        say(sys, "Invalid Archive name\n");
        // The format is the last argument, or the one before -NOBAK.
        const bool nobaklast = argv[argc - 1][0] && sametext(argv[argc - 1] + 1, "NOBAK");
        const int given = nobaklast ? argc - 2 : argc - 1;
        Text<80> which;
        if (given == run.o.areaarg || given == run.o.nodearg || given < 1) {
            which.set("no archive format is given:");
        } else {
            which.set("the archive format ");
            which.add(argv[given]);
            which.add(" is");
        }
        note(sys, "%s: %s%s none of %s %s %s %s %s %s %s %s %s %s\n", variant::command, which.s,
             which.lost ? "..." : "", names[shown[0]], names[shown[1]], names[shown[2]],
             names[shown[3]], names[shown[4]], names[shown[5]], names[shown[6]], names[shown[7]],
             names[shown[8]], names[shown[9]]);
        error(sys, 1);
    }
    run.archive.set(argv[target]);
    // What the command line takes no notice of, as DOS did: said on the
    // hosts, so that a typing error (-NOBKA) is not taken for a choice.
    for (int i = 1; diagnostics && i < argc; i++) {
        const bool nobak = argv[i][0] && sametext(argv[i] + 1, "NOBAK");
        if (i != run.o.areaarg && i != run.o.nodearg && i != target && !nobak)
            note(sys, "%s: warning: the argument %s is ignored\n", variant::command, argv[i]);
    }
}

// A run that ends before the new listing is whole leaves none of it behind.
[[noreturn]] void dropnew(Platform& sys, Run& run, int status) {
    const Failure why = sys.failure;
    if (run.to >= 0) sys.close(run.to);
    // Where the platform cannot tell files apart, the name is the run's
    // only while its lock is.
    if (sys.knowsfiles || stillheld(sys, run.area)) sys.discard();
    if (status == 1)
        say(sys, "Error reading %s file\n", run.filename.s);
    else
        say(sys, "Error creating %s\n", run.tmp.s);
    explain(sys, why, status == 1 ? run.filename.s : run.tmp.s);
    quit(sys, status);
}

// An old backup gives way to the old listing, but is kept, under
// $$FILES.BAK, until the old listing has its name: a swap that fails before
// that puts it back.  One that could not be deleted (read-only, a
// directory) stays where it is, is reported where report says, and the
// rename then fails.  True when it was set aside.
bool setaside(Platform& sys, Run& run, bool report) {
    if (run.aside.lost || !sys.exists(run.filbak.s)) return false;
    if (sys.removable(run.filbak.s) && sys.renameunsynced(run.filbak.s, run.aside.s)) return true;
    if (report) {
        say(sys, "Error deleting %s", run.filbak.s);
        explain(sys, run.filbak.s);
    }
    return false;
}

void putback(Platform& sys, Run& run, bool aside) {
    if (aside) sys.rename(run.aside.s, run.filbak.s);
}

// The old backup has given way for good, once the swap is on the disk: its
// removal goes there with the next change, or else the next run removes it.
void dropaside(Platform& sys, Run& run, bool aside) {
    if (aside) sys.removeunsynced(run.aside.s);
}

// A swap cut short after its exchange left the new listing in place and
// the old one under the temporary's name.  When the listing is a whole
// conversion of it, the old one becomes the backup (or goes, under
// -NOBAK) here, under the area's lock, rather than be deleted as a
// leftover.
void keepinterrupted(Platform& sys, Run& run) {
    if (run.tmp.lost || run.filbak.lost || !sys.exists(run.tmp.s) ||
        !sys.kindred(run.tmp.s, run.filename.s))
        return;
    if (!wholeconversion(sys, run.tmp.s, run.filename.s, iobuf, sizeof iobuf, &run.area)) return;
    stillours(sys, run);
    // Under -NOBAK it goes; one that cannot (it is read-only) becomes the
    // backup, as it would have at the end of that run.
    if (!run.nobak || !sys.remove(run.tmp.s)) {
        const bool aside = setaside(sys, run, false);
        if (sys.exists(run.filbak.s) || !sys.rename(run.tmp.s, run.filbak.s)) {
            putback(sys, run, aside);
            return; // left for the create to report
        }
        dropaside(sys, run, aside);
    }
    say(sys, "Completing the interrupted conversion of %s\n", run.filename.s);
}

// The new listing, whole on the disk before it may replace the old.
void convert(Platform& sys, Run& run) {
    if (!run.tmp.lost && !sys.room(run.from, run.tmp.s)) {
        say(sys, "Error creating %s\n", run.tmp.s);
        explain(sys, run.tmp.s);
        quit(sys, 2);
    }
    run.to = run.tmp.lost ? -1 : sys.create(run.tmp.s);
    if (run.to < 0) {
        say(sys, "Error creating %s\n", run.tmp.s);
        if (run.tmp.lost) cutshort(sys, "create", run.tmp);
        explain(sys, run.tmp.s);
        quit(sys, 2);
    }
    sys.inherit(run.to, run.from);
    say(sys, "Converting %s to %s\n", run.filename.s, run.archive.s);
    const int result =
        rewrite(sys, run.from, run.to, run.archive.s, run.counts, iobuf, sizeof iobuf);
    if (result != 0) dropnew(sys, run, result);
    if (!sys.sync(run.to)) dropnew(sys, run, 2);
    alive(sys, run.area);
    const bool closed = sys.close(run.to);
    run.to = -1;
    if (!closed) dropnew(sys, run, 2);
    // A run that was stopped long enough for another to take the lock over
    // finds the listing changed too: the lock tells why.
    stillours(sys, run);
    // A listing changed meanwhile (an upload appended to it, or another
    // listing renamed in) would lose the change: it stays, and the next run
    // converts it.  Where only its times moved (a share's bookkeeping moves
    // them alone), what it holds now decides: the new listing must still be
    // a whole conversion of it.
    const Kept kept = sys.unchanged(run.from, run.filename.s);
    sys.close(run.from);
    const bool same = kept == Kept::same ||
                      (kept == Kept::unsure && wholeconversion(sys, run.filename.s, run.tmp.s,
                                                               iobuf, sizeof iobuf, &run.area));
    if (!same) {
        sys.failure = Failure();
        sys.discard();
        say(sys, "Error creating %s\n", run.tmp.s);
        noteabout(sys, run.filename.s,
                  "%s: %s: the listing changed during the conversion; it is left as it is\n");
        quit(sys, 2);
    }
}

// Says where the old and the new listing are when neither could be put back
// under the listing's name.
void stranded(Platform& sys, Run& run) {
    if (!diagnostics) return;
    Text<hostpathcap> old, made;
    sys.hostpath(run.filbak.s, old);
    sys.hostpath(run.tmp.s, made);
    note(sys,
         "%s: the area has no listing: the old one is %s and the new one %s; rename either to %s\n",
         variant::command, old.s, made.s, run.filen.s);
}

// The old listing, at path, goes under -NOBAK.  One that cannot (it is
// read-only) stays, as the backup.
void dropbackup(Platform& sys, Run& run, const char* path) {
    if (sys.remove(path)) {
        say(sys, "Removing %s", run.filbak.s);
        return;
    }
    say(sys, "Error removing original %s file\n", run.filename.s);
    explain(sys, path);
    const char* left = path == run.filbak.s || sys.rename(path, run.filbak.s) ? run.filbak.s : path;
    noteabout(sys, left, "%s: the old listing is left as %s\n");
}

// The new listing into the listing's place, where its name still leads to
// the file this run made.
bool renamenew(Platform& sys, Run& run) {
    if (sys.ownfile(run.tmp.s)) return sys.rename(run.tmp.s, run.filename.s);
    sys.failure = Failure();
    sys.failure.step = "rename";
    sys.hostpath(run.tmp.s, sys.failure.path);
    sys.failure.reason = diagnostics ? "it is no longer the file this run made" : nullptr;
    return false;
}

// Where the file system cannot exchange two names: the old listing becomes
// the backup and the new one the listing, in two renames, once the new
// listing's name is on the disk.  The first rename's directory sync puts
// the old backup's setting aside on the disk with it, before the second
// rename relies on both: a power loss leaves either listing under its
// name, or the old one as the backup and the new one in the temporary.
void renameboth(Platform& sys, Run& run) {
    if (!sys.syncnames(run.tmp.s)) {
        say(sys, "Error creating %s\n", run.tmp.s);
        explain(sys, run.tmp.s);
        sys.remove(run.tmp.s);
        quit(sys, 2);
    }
    const bool aside = setaside(sys, run, true);
    if (!sys.rename(run.filename.s, run.filbak.s)) {
        say(sys, "Error renaming %s to %s\n", run.filename.s, run.filbak.s);
        explain(sys, run.filename.s);
        putback(sys, run, aside);
        quit(sys, 3);
    }
    say(sys, "Creating %s\n", run.filbak.s);
    if (!renamenew(sys, run)) {
        say(sys, "\nError renaming temporary %s to %s\n", run.tmp.s, run.filename.s);
        explain(sys, run.tmp.s);
        if (sys.rename(run.filbak.s, run.filename.s)) {
            putback(sys, run, aside);
        } else {
            explain(sys, run.filbak.s);
            stranded(sys, run);
        }
        quit(sys, 4);
    }
    say(sys, "Creating converted %s\n", run.filename.s);
    if (run.nobak) dropbackup(sys, run, run.filbak.s);
    dropaside(sys, run, aside);
}

// After the exchange the new listing is in place and the old one under the
// temporary's name.  An old backup gives way to it, and it becomes the
// backup (or goes, under -NOBAK), in the step whose directory sync puts all
// of it on the disk.  Should it find no place, the exchange is undone and
// the old backup put back, so that the run ends as one whose first rename
// failed: the listing and the backup untouched, the new one in the
// temporary.
void keepold(Platform& sys, Run& run) {
    const bool aside = setaside(sys, run, true);
    if ((!run.nobak || sys.exists(run.filbak.s)) && !sys.rename(run.tmp.s, run.filbak.s)) {
        const Failure why = sys.failure;
        say(sys, "Error renaming %s to %s\n", run.filename.s, run.filbak.s);
        explain(sys, why, run.tmp.s);
        if (sys.exchange(run.tmp.s, run.filename.s) != Exchange::done) {
            explain(sys, run.filename.s);
            noteabout(sys, run.tmp.s,
                      "%s: the new listing is in place, and the old one is %s; the next run makes "
                      "it the backup\n");
        }
        putback(sys, run, aside);
        quit(sys, 3);
    }
    say(sys, "Creating %s\n", run.filbak.s);
    say(sys, "Creating converted %s\n", run.filename.s);
    if (run.nobak) dropbackup(sys, run, run.tmp.s);
    dropaside(sys, run, aside);
}

// The new listing takes the old one's place, and the old one becomes the
// backup.  From the first step to the last an interruption waits.  Where
// the file system can, the first step is an exchange of the two names, so
// that the area is never without its listing.  The lock was found still
// this run's as the conversion ended, just before.
void swap(Platform& sys, Run& run) {
    if (!sys.ownfile(run.tmp.s)) {
        sys.failure = Failure();
        say(sys, "Error creating %s\n", run.tmp.s);
        noteabout(sys, run.tmp.s,
                  "%s: %s: the new listing was replaced during the run; nothing was changed\n");
        quit(sys, 2);
    }
    sys.holdbreak();
    const Exchange exchanged = sys.exchange(run.tmp.s, run.filename.s);
    if (exchanged == Exchange::failed) {
        say(sys, "Error renaming %s to %s\n", run.filename.s, run.filbak.s);
        explain(sys, run.filename.s);
        quit(sys, 3);
    }
    if (exchanged == Exchange::done)
        keepold(sys, run);
    else
        renameboth(sys, run);
    if (heldlock) releaselock(sys, *heldlock);
    heldlock = nullptr;
    sys.releasebreak();
}

} // namespace

int main(Platform& sys, int argc, char** argv) {
    Run run;
    heldlock = nullptr; // a run before this one in the process (the tests') ended without exit
    banner(sys);
    // A host's tools answer these two with success; DOS's never did.
    if (diagnostics && argc == 2 && sametext(argv[1], "--version")) quit(sys, 0);
    if (diagnostics && argc == 2 && sametext(argv[1], "--help")) {
        usage(sys);
        quit(sys, 0);
    }
    DV(sys);
    selfcheck(sys, argc > 0 ? argv[0] : "");
    if (argc < 3) error(sys, 1);
    scanoptions(argc, argv, run.o);
    if (run.o.areanumber == 0) error(sys, 3);
    openconfiguration(sys, run);
    readbase(sys, run);
    locate(run);
    lockarea(sys, run);
    completeswap(sys, run);
    openlisting(sys, run);
    choosetarget(sys, argc, argv, run);
    keepinterrupted(sys, run);
    convert(sys, run);
    swap(sys, run);
    if (variant::counters) {
        Text<24> processed, converted;
        decimal(run.counts.processed, processed);
        decimal(run.counts.converted, converted);
        say(sys, "\n\xFE Processed %s Files Converted %s Filenames", processed.s, converted.s);
    }
    return 0;
}

} // namespace arc
