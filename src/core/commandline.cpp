// SPDX-License-Identifier: BSD-2-Clause
// The command line: the area, the node, the target format and -NOBAK, as
// DOS read them, and the usage screen.
#include "commandline.h"

#include "names.h"
#include "print.h"
#include "report.h"
#include "variant.h"

namespace arc {

// Turns the argument vector into the run's choices: one scan collects area and node, two lookups
// find the backup switch and the target archive, and the usage screen is printed from the same
// name table the target is checked against. Each entry here is an index into names, so the screen
// starts ARJ, LZH, ZIP while the checking order stays untouched.
const int shown[10] = {0, 3, 1, 4, 8, 2, 5, 6, 7, 9};

namespace {

// Stops at the first byte that is no digit, so "12X" gives 12 and a text without leading digits
// gives 0.
int leadingnumber(const char* p) {
    int v = 0;
    for (; isdigit(*p); p++) {
        v = v * 10 + (*p - '0');
        if (v > 32767) v = 32767; // never wraps: such a number names no area or node
    }
    return v;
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
    // The last argument is left out: for "-A7 -N2 ZIP" argc is 4 and only arguments 1 and 2 are
    // scanned.
    for (int i = 1; i <= argc - 2; i++) {
        const char* p = argv[i];
        while (*p == '-' || *p == 'N' || *p == 'n') p++;
        // Zero doubles as "not found yet", so after "-N0" a later "-N3" still sets the node.
        if (isdigit(*p) && o.nodenumber == 0) {
            o.node.set(p);
            o.nodenumber = leadingnumber(p);
            o.nodearg = i;
        }
        // Starts again from the whole argument, as the node test moved p; a bare "5" passes both
        // tests and can set both numbers.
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
    // The first character may be anything, but must exist: in an empty argument, argv[i] + 1 would
    // point past the terminator.
    for (int i = 0; i < argc; i++)
        if (argv[i][0] && sametext(argv[i] + 1, "NOBAK")) nobak = 1;
    return nobak;
}

// Needs argc of at least 2, since it may read argv[argc - 2].
int findtarget(int argc, char** argv) {
    if (arccheck((const unsigned char*)argv[argc - 1])) return argc - 1;
    if (arccheck((const unsigned char*)argv[argc - 2])) return argc - 2;
    return 0;
}

} // namespace arc
