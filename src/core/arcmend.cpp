// SPDX-License-Identifier: BSD-2-Clause
// Arcmend: converts the listing of one Tarvel file area to another archive
// format.  One straight pass from the banner to the exit status; every
// failure is reported where it is met and ends the run at once.
#include "arcmend.h"

#include "names.h"
#include "print.h"
#include "scan.h"
#include "validcrc.h"
#include "variant.h"

namespace arc {

namespace {

Platform* sys; // the platform of this run, for error()

unsigned char iobuf[ARC_IOBUF]; // the listing and the self-check stream through this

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
unsigned long readfull(int handle, void* buffer, unsigned long count) {
    unsigned long done = 0;
    while (done < count) {
        long got = sys->read(handle, (char*)buffer + done, count - done);
        if (got <= 0) break;
        done += got;
    }
    return done;
}

template <unsigned long N> int openpath(const Text<N>& path) {
    return path.lost ? -1 : sys->open(path.s);
}

int DV() {
    unsigned char major = 0, minor = 0;
    if (sys->desqview(&major, &minor))
        say(*sys, "Running under DESQview %u.%u", (unsigned)major, (unsigned)minor);
    return 0;
}

// Ends the run with status; the platform's exit does not return.
[[noreturn]] void quit(int status) {
    sys->exit(status);
    __builtin_unreachable();
}

[[noreturn]] void failcreate(const char* tmp) {
    say(*sys, "Error creating %s\n", tmp);
    quit(2);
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

// A run that ends before the new listing is whole leaves none of it behind.
// to is the open temporary listing, or -1 once it is closed.
void dropnew(int to, const char* tmp) {
    if (to >= 0) sys->close(to);
    sys->discard(tmp);
}

} // namespace

int arccheck(const unsigned char* str) {
    int n = 0;
    for (const char* name : names) n += sametext(name, (const char*)str);
    return n;
}

void error(int errorlevel) {
    say(*sys, "\n\xFE Command line Parameters:\n");
    say(*sys, "\n%s -A<Filearea 1..400> [-N<Node>] <Archive format to> [<-NOBAK>] \n",
        variant::progname);
    say(*sys, "<Archive format> equals <...%s,%s,%s,%s,%s,%s,%s,%s,%s,%s...>\n\n", names[shown[0]],
        names[shown[1]], names[shown[2]], names[shown[3]], names[shown[4]], names[shown[5]],
        names[shown[6]], names[shown[7]], names[shown[8]], names[shown[9]]);
    say(*sys, "\xFE Examples:\n\n");
    say(*sys, "%s", variant::example1);
    say(*sys, "%s", variant::example2);
    quit(errorlevel);
}

void scanoptions(int argc, char** argv, Options& o) {
    for (int i = 1; i <= argc - 2; i++) {
        const char* p = argv[i];
        while (*p == '-' || *p == 'N' || *p == 'n') p++;
        if (isdigit(*p) && o.nodenumber == 0) {
            o.node.set(p);
            o.nodenumber = leadingnumber(p);
        }
        p = argv[i];
        while (*p == '-' || *p == 'A' || *p == 'a') p++;
        if (isdigit(*p) && o.areanumber == 0) {
            o.archive.set(p);
            o.areanumber = leadingnumber(p);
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
            if (got < 0) return 1;
            if (got == 0) {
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
        if (last) return 0;
    }
}

int main(Platform& platform, int argc, char** argv) {
    sys = &platform;
    Options o;
    int nobak = 0;
    Text<confcap> conf, conf1;
    int config = -1;
    int b = 0;
    Text<pathcap> filename;
    Text<16> filen;
    const char* areadir = nullptr;
    PathParts parts;
    Text<pathcap> filbak, tmp;
    int from = -1, to = -1;
    Counts counts;

    say(platform, "%s Filebase Archive Convertion utility v %d.%s %s\n", variant::progname,
        variant::vmaj, variant::vmin, variant::maker);
    DV();
    if (variant::selfcheck && !validcrc(platform, argc > 0 ? argv[0] : "", iobuf, sizeof iobuf)) {
        say(platform, "%s has been modified, CRC is invalid possible virus infection\n", "Arcmend");
        quit(3);
    }
    if (argc < 3) error(1);
    scanoptions(argc, argv, o);
    if (o.areanumber == 0) error(3);

    // The configuration: the node's own, the default one, then the one in
    // the current directory.  A node text that cannot be a DOS extension
    // names no file.
    const char* trv = platform.env("TRV");
    if (!trv) trv = "";
    conf.set(trv);
    conf.add("\\CONFIG.");
    conf.add(o.node);
    if (!dosname(o.node.s, 3)) conf.lost = true;
    conf1.set(trv);
    conf1.add("\\CONFIG.TRV");
    config = openpath(conf);
    if (config < 0) config = openpath(conf1);
    if (config < 0) config = platform.open("CONFIG.TRV");
    if (config < 0) {
        say(platform, "Error opening Tarvel configuration file %s\n", conf.s);
        say(platform, "Please make sure the SET TRV environment argument is set\n");
        quit(3);
    }

    // The file base directory: a length byte at 513, then the text.  Nothing
    // else is read from the configuration, so its handle goes back at once:
    // a DOS process has few.
    unsigned char length = 0;
    if (platform.seek(config, 513) && readfull(config, &length, 1) == 1) b = length;
    char base[256];
    base[readfull(config, base, b)] = 0;
    platform.close(config);

    listingname(o.areanumber, o.archive.s, filen);
    areadir = areadirectory(o.areanumber);
    filename.set(base);
    if (areadir) filename.add(areadir);
    filename.add(filen);
    if (!areadir) filename.lost = true;

    splitpath(filename.s, parts);
    filbak.add(parts.drive);
    filbak.add(parts.dir);
    filbak.add(parts.file);
    filbak.add(".BAK");
    tmp.add(parts.drive);
    tmp.add(parts.dir);
    tmp.add("$$FILES.B!S");

    // Another run on the same area waits here until that one is done, for a
    // bounded time.
    if (!filename.lost && !platform.lock(filename.s)) failcreate(tmp.s);
    from = openpath(filename);
    if (from < 0 || platform.twins(filename.s) || platform.twins(filbak.s) ||
        platform.twins(tmp.s)) {
        say(platform, "ERROR accessing area number %d \n", o.areanumber);
        error(1);
    }

    foldargs(argc, argv);
    nobak = findnobak(argc, argv);
    const int target = findtarget(argc, argv);
    if (!target) {
        say(platform, "Invalid Archive name\n");
        error(1);
    }
    o.archive.set(argv[target]);

    to = tmp.lost ? -1 : platform.create(tmp.s);
    if (to < 0) failcreate(tmp.s);
    platform.inherit(to, from);
    say(platform, "Converting %s to %s\n", filename.s, o.archive.s);
    const int result = rewrite(platform, from, to, o.archive.s, counts, iobuf, sizeof iobuf);
    if (result == 1) {
        dropnew(to, tmp.s);
        say(platform, "Error reading %s file\n", filename.s);
        quit(1);
    }
    // The new listing must be whole on the disk before it replaces the old.
    if (result == 2 || !platform.sync(to)) {
        dropnew(to, tmp.s);
        failcreate(tmp.s);
    }
    platform.close(from);
    if (!platform.close(to)) {
        dropnew(-1, tmp.s);
        failcreate(tmp.s);
    }

    // From here to the end of the swap an interruption waits, so that it
    // never leaves the area without its listing.
    platform.holdbreak();
    if (platform.exists(filbak.s) && !platform.remove(filbak.s))
        say(platform, "Error deleting %s", filbak.s);
    if (!platform.rename(filename.s, filbak.s)) {
        say(platform, "Error renaming %s to %s\n", filename.s, filbak.s);
        quit(3);
    }
    say(platform, "Creating %s\n", filbak.s);
    if (!platform.rename(tmp.s, filename.s)) {
        say(platform, "\nError renaming temporary %s to %s\n", tmp.s, filename.s);
        platform.rename(filbak.s, filename.s);
        quit(4);
    }
    say(platform, "Creating converted %s\n", filename.s);
    if (nobak) {
        if (!platform.remove(filbak.s))
            say(platform, "Error removing original %s file\n", filename.s);
        else
            say(platform, "Removing %s", filbak.s);
    }
    platform.releasebreak();

    if (variant::counters)
        say(platform, "\n\xFE Processed %lu Files Converted %lu Filenames", counts.processed,
            counts.converted);
    return 0;
}

} // namespace arc
