// SPDX-License-Identifier: BSD-2-Clause
// Arcmend: converts the listing of one Tarvel file area to another archive
// format.  One straight pass from the banner to the exit status; every
// failure is reported where it is met and ends the run at once.
#include "arcmend.h"

#include "arealock.h"
#include "names.h"
#include "print.h"
#include "recovery.h"
#include "report.h"
#include "run.h"
#include "swap.h"
#include "validcrc.h"
#include "variant.h"

namespace arc {

unsigned char iobuf[ARC_IOBUF];

namespace {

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

int DV(Platform& sys) {
    unsigned char major = 0, minor = 0;
    if (sys.desqview(&major, &minor))
        say(sys, "Running under DESQview %u.%u", (unsigned)major, (unsigned)minor);
    return 0;
}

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
void lockarea(Platform& sys, LockFiles& files, Run& run) {
    // An area with none of its listing's files has nothing to convert, and
    // takes no lock: its directory may well be missing, and a failed MD
    // where the parent is missing spoils what DOSBox's image drives read
    // until it starts again.
    if (run.filename.lost || run.filbak.lost || run.tmp.lost ||
        !(sys.exists(run.filename.s) || sys.exists(run.filbak.s) || sys.exists(run.tmp.s)))
        return;
    const unsigned long start = sys.ticks();
    const Lock host = files.hostlock(run.filename.s);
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
    Text<200> whose;
    Text<24> node;
    decimal((unsigned)run.o.nodenumber, node);
    whose.set("node ");
    whose.add(node);
    whose.add(" config ");
    whose.add(run.configname);
    namelock(run.area, prefix.s, whose.s);
    bool refused = false;
    const Lock area = takelock(sys, files, run.area, start, &refused);
    if (area == Lock::busy || area == Lock::failed) busy(sys, run, area);
    if (refused) {
        const Failure why = sys.failure;
        noteabout(sys, run.area.dir.s,
                  "%s: %s: no lock can be made here; the run goes on without one\n");
        explain(sys, why, run.area.dir.s);
    }
    run.counts.alive = &run.area;
}

// Why a listing's path names no file, where it does not.
const char* nolisting(const Run& run) {
    if (!run.areadir) return "areas are numbered 1 to 400";
    if (run.filen.lost) return "the area's number makes no DOS file name";
    return "the path is too long";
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
    usage(sys);
    quit(sys, run.area, 1);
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
        usage(sys);
        quit(sys, run.area, 1);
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

// The new listing, whole on the disk before it may replace the old.
void convert(Platform& sys, Run& run) {
    if (!run.tmp.lost && !sys.room(run.from, run.tmp.s)) {
        say(sys, "Error creating %s\n", run.tmp.s);
        explain(sys, run.tmp.s);
        quit(sys, run.area, 2);
    }
    run.to = run.tmp.lost ? -1 : createnew(sys, run);
    if (run.to < 0) {
        say(sys, "Error creating %s\n", run.tmp.s);
        if (run.tmp.lost) cutshort(sys, "create", run.tmp);
        explain(sys, run.tmp.s);
        quit(sys, run.area, 2);
    }
    sys.inherit(run.to, run.from);
    say(sys, "Converting %s to %s\n", run.filename.s, run.archive.s);
    const int result =
        rewrite(sys, run.from, run.to, run.archive.s, run.counts, iobuf, sizeof iobuf);
    if (result == 3) stillours(sys, run); // another run has the lock: it ends here
    if (result != 0) dropnew(sys, run, result);
    if (!sys.sync(run.to)) dropnew(sys, run, 2);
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
        quit(sys, run.area, 2);
    }
}

} // namespace

int main(Platform& sys, LockFiles& files, int argc, char** argv) {
    Run run;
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
    lockarea(sys, files, run);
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
