// SPDX-License-Identifier: BSD-2-Clause
#include "../../src/core/arcmend.h"
#include "../../src/core/recovery.h"
#include "../../src/core/scan.h"
#include "../../src/core/validcrc.h"
#include "fakeplatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Runs the whole program on the fake platform; returns its status.
int run(FakePlatform& sys, std::vector<std::string> args) {
    std::vector<std::vector<char>> store;
    std::vector<char*> argv;
    args.insert(args.begin(), "ARCMEND.EXE");
    for (auto& a : args) store.emplace_back(a.begin(), a.end()), store.back().push_back(0);
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::jmp_buf ended;
    sys.ended = &ended;
    if (setjmp(ended) == 0) sys.status = arc::main(sys, sys, (int)args.size(), argv.data());
    return sys.status;
}

struct Argv {
    std::vector<std::vector<char>> store;
    std::vector<char*> ptrs;
    explicit Argv(std::vector<std::string> args) {
        for (auto& a : args) store.emplace_back(a.begin(), a.end()), store.back().push_back(0);
        for (auto& s : store) ptrs.push_back(s.data());
    }
    int argc() const { return (int)ptrs.size(); }
    char** argv() { return ptrs.data(); }
};

TEST(ArcCheck, WholeTextCaseSensitive) {
    struct Case {
        const char* text;
        int expected;
    } cases[] = {
        {"ARJ", 1},  {"ZIP", 1}, {"SDN", 1}, {"LZH", 1}, {"ARC", 1},  {"PAK", 1},  {"SQZ", 1},
        {"ICE", 1},  {"ZOO", 1}, {"LHA", 1}, {"zip", 0}, {"Zip", 0},  {"ZIPX", 0}, {"ZI", 0},
        {" ZIP", 0}, {"", 0},    {"RAR", 0}, {"LHZ", 0}, {"ZIP ", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(arc::arccheck((const unsigned char*)c.text), c.expected) << c.text;
}

TEST(ScanOptions, AreaAndNodeRules) {
    struct Case {
        std::vector<std::string> args; // after the program path
        int area, node;
        const char* areatext;
        const char* nodetext;
    } cases[] = {
        {{"-A2", "ZIP"}, 2, 0, "2", ""},
        {{"A2", "ZIP"}, 2, 0, "2", ""},
        {{"-a2", "ZIP"}, 2, 0, "2", ""},
        {{"--A2", "ZIP"}, 2, 0, "2", ""},
        {{"-aA-a2", "ZIP"}, 2, 0, "2", ""},
        {{"ZIP", "-A2"}, 0, 0, "", ""},         // the last argument is never scanned
        {{"-A2", "ZIP", "-N3"}, 2, 0, "2", ""}, // nor is a node there
        {{"-a102", "-N2", "ARJ"}, 102, 2, "102", "2"},
        {{"-n2", "-A7", "ZIP"}, 7, 2, "7", "2"},
        {{"5", "ZIP"}, 5, 5, "5", "5"}, // a bare number is both
        {{"-5", "ZIP"}, 5, 5, "5", "5"},
        {{"-A0", "-A7", "ZIP"}, 7, 0, "7", ""}, // zero counts as not given
        {{"-N0", "-N4", "-A1", "ZIP"}, 1, 4, "1", "4"},
        {{"-A7X", "ZIP"}, 7, 0, "7X", ""},      // the text is kept as typed
        {{"-A3", "-A9", "ZIP"}, 3, 0, "3", ""}, // the first one wins
        {{"-B2", "ZIP"}, 0, 0, "", ""},
        {{"-NA2", "ZIP"}, 0, 0, "", ""},             // neither rule skips the other's letter
        {{"-A99999", "ZIP"}, 32767, 0, "99999", ""}, // too large: no valid area, never wraps
        {{"-A65536", "ZIP"}, 32767, 0, "65536", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> all = c.args;
        all.insert(all.begin(), "ARCMEND");
        Argv a(all);
        arc::Options o;
        arc::scanoptions(a.argc(), a.argv(), o);
        std::string label = "case starting " + c.args[0];
        EXPECT_EQ(o.areanumber, c.area) << label;
        EXPECT_EQ(o.nodenumber, c.node) << label;
        EXPECT_STREQ(o.area.s, c.areatext) << label;
        EXPECT_STREQ(o.node.s, c.nodetext) << label;
    }
}

TEST(FoldAndNobak, Rules) {
    struct Case {
        std::vector<std::string> args;
        int nobak;
        int target; // index, 0 for none
    } cases[] = {
        {{"arcmend", "-A2", "zip", "-nobak"}, 1, 2},
        {{"arcmend", "-A2", "ZIP", "/NOBAK"}, 1, 2},
        {{"arcmend", "-A2", "ZIP", "xnobak"}, 1, 2},
        {{"arcmend", "-A2", "ZIP", "-NOBAKX"}, 0, 2},
        {{"arcmend", "-A2", "ZIP", "NOBAK"}, 0, 2}, // from the second character on
        {{"arcmend", "-A2", "ZIP", ""}, 0, 2},
        {{"arcmend", "-A2", "arj"}, 0, 2},
        {{"arcmend", "-A2", "ZIP", "-N3"}, 0, 2},
        {{"arcmend", "-A2", "LZH", "ZOO"}, 0, 3}, // the last one first
        {{"arcmend", "-A2", "-N3"}, 0, 0},
        {{"arcmend", "-A2", "ZIPX"}, 0, 0},
        {{"arcmend", "-A2", ".ZIP"}, 0, 0},
        {{"arcmend", "-A2", "ZIP", "-NOBAK", "X"}, 1, 0},
    };
    for (const Case& c : cases) {
        Argv a(c.args);
        arc::foldargs(a.argc(), a.argv());
        for (int i = 0; i < a.argc(); i++)
            for (const char* p = a.argv()[i]; *p; p++) EXPECT_FALSE(*p >= 'a' && *p <= 'z');
        EXPECT_EQ(arc::findnobak(a.argc(), a.argv()), c.nobak) << c.args.back();
        EXPECT_EQ(arc::findtarget(a.argc(), a.argv()), c.target) << c.args.back();
    }
}

TEST(Location, ListingNameAndBands) {
    struct Case {
        int area;
        const char* text;
        const char* name;
        bool usable;
        const char* dir;
    } cases[] = {
        {7, "7", "FILE007.BBS", true, "AREA1\\"},
        {45, "45", "FILE045.BBS", true, "AREA1\\"},
        {100, "100", "FILE100.BBS", true, "AREA1\\"},
        {101, "101", "FILE101.BBS", true, "AREA2\\"},
        {200, "200", "FILE200.BBS", true, "AREA2\\"},
        {201, "201", "FILE201.BBS", true, "AREA3\\"},
        {300, "300", "FILE300.BBS", true, "AREA3\\"},
        {301, "301", "FILE301.BBS", true, "AREA4\\"},
        {400, "400", "FILE400.BBS", true, "AREA4\\"},
        {401, "401", "FILE401.BBS", true, nullptr},
        {7, "7X", "FILE007X.BBS", true, "AREA1\\"},
        {7, "07", "FILE0007.BBS", true, "AREA1\\"},
        {7, "0007", "", false, "AREA1\\"}, // more than three characters
        {7, "7XY", "", false, "AREA1\\"},  // FILE007XY is no 8.3 name
        {7, "7\\", "", false, "AREA1\\"},  // no separators in a name
        {7, "7/", "", false, "AREA1\\"},
        {7, "7.", "", false, "AREA1\\"},
    };
    for (const Case& c : cases) {
        arc::Text<16> filen;
        arc::listingname(c.area, c.text, filen);
        EXPECT_EQ(!filen.lost, c.usable) << c.text;
        if (c.usable) {
            EXPECT_STREQ(filen.s, c.name) << c.text;
        }
        const char* dir = arc::areadirectory(c.area);
        if (c.dir) {
            EXPECT_STREQ(dir, c.dir) << c.area;
        } else {
            EXPECT_EQ(dir, nullptr) << c.area;
        }
    }
}

TEST(Location, SplitPath) {
    struct Case {
        const char* path;
        const char* drive;
        const char* dir;
        const char* file;
        const char* ext;
    } cases[] = {
        {"D:\\BBS\\FILES\\AREA2\\FILE102.BBS", "D:", "\\BBS\\FILES\\AREA2\\", "FILE102", ".BBS"},
        {"AREA1\\FILE007.BBS", "", "AREA1\\", "FILE007", ".BBS"},
        {"c:files/AREA1/FILE007.BBS", "c:", "files/AREA1/", "FILE007", ".BBS"},
        {"\\X.Y\\AREA1\\FILE007.BBS", "", "\\X.Y\\AREA1\\", "FILE007", ".BBS"},
        {"FILE", "", "", "FILE", ""},
    };
    for (const Case& c : cases) {
        arc::PathParts p;
        arc::splitpath(c.path, p);
        EXPECT_STREQ(p.drive.s, c.drive) << c.path;
        EXPECT_STREQ(p.dir.s, c.dir) << c.path;
        EXPECT_STREQ(p.file.s, c.file) << c.path;
        EXPECT_STREQ(p.ext.s, c.ext) << c.path;
    }
}

TEST(Text, NeverWritesPastItsEnd) {
    arc::Text<8> t;
    t.set("1234567");
    EXPECT_FALSE(t.lost);
    t.addc('8');
    EXPECT_TRUE(t.lost);
    EXPECT_STREQ(t.s, "1234567");
}

// The rule, one byte at a time, as plainly as it can be said.
std::string model(const std::string& in, const char* target, unsigned long* dots,
                  unsigned long* names) {
    static const char* known[] = {"ARJ", "ZIP", "SDN", "LZH", "ARC",
                                  "PAK", "SQZ", "ICE", "ZOO", "LHA"};
    std::string out;
    *dots = *names = 0;
    for (size_t i = 0; i < in.size(); i++) {
        out += in[i];
        if (in[i] != '.') continue;
        ++*dots;
        std::string three = in.substr(i + 1, 3);
        bool name = false;
        for (const char* k : known) name = name || three == k;
        if (name) ++*names;
        out += name ? std::string(target) : three;
        i += three.size();
    }
    return out;
}

std::string rewriteWith(const std::string& in, unsigned long chunk, unsigned long bufsize,
                        arc::Counts& counts) {
    FakePlatform sys;
    sys.files["IN"] = in;
    sys.chunk = chunk;
    int from = sys.open("IN");
    int to = sys.create("OUT");
    std::vector<unsigned char> buffer(bufsize);
    EXPECT_EQ(arc::rewrite(sys, from, to, "ZIP", counts, buffer.data(), buffer.size()), 0);
    return sys.files["OUT"];
}

// A listing past 4 GiB passes 2^32 names: the counts go on past it, on a
// 32-bit host too, and print whole.
TEST(Rewrite, CountsPassTwoToTheThirtyTwo) {
    arc::Counts counts;
    counts.processed = counts.converted = 0xFFFFFFFFul;
    rewriteWith("A.ARJ B.TXT C.LZH", 64, 64, counts);
    EXPECT_EQ(counts.processed, 0x100000002ull);
    EXPECT_EQ(counts.converted, 0x100000001ull);
    arc::Text<24> shown;
    arc::decimal(counts.processed, shown);
    EXPECT_STREQ(shown.s, "4294967298");
}

TEST(Rewrite, DotRules) {
    struct Case {
        const char* in;
        const char* out;
        unsigned long dots, names;
    } cases[] = {
        {"FOO.ARJ rest", "FOO.ZIP rest", 1, 1},
        {"README.TXT", "README.TXT", 1, 0},
        {"foo.arj", "foo.arj", 1, 0},
        {"see NEWS.LZH.", "see NEWS.ZIP.", 2, 1},
        {"FOO.ARJX", "FOO.ZIPX", 1, 1},
        {"A..ZIP", "A..ZIP", 1, 0},
        {"A.ZIP", "A.ZIP", 1, 1},
        {"END.", "END.", 1, 0},
        {"END.A", "END.A", 1, 0},
        {"END.AR", "END.AR", 1, 0},
        {"", "", 0, 0},
        {"X.LHA\r\nY.LZH\r\n\x1a", "X.ZIP\r\nY.ZIP\r\n\x1a", 2, 2},
        {"....", "....", 1, 0},
        {".....ARJ", ".....ZIP", 2, 1},
    };
    for (const Case& c : cases) {
        for (unsigned long chunk : {0ul, 1ul, 2ul, 3ul}) {
            arc::Counts counts;
            EXPECT_EQ(rewriteWith(c.in, chunk, 4096, counts), c.out) << c.in << " chunk " << chunk;
            EXPECT_EQ(counts.processed, c.dots) << c.in;
            EXPECT_EQ(counts.converted, c.names) << c.in;
        }
    }
}

// Up to longest bytes drawn from alphabet.
template <size_t N>
std::string randomtext(std::mt19937& random, unsigned longest, const char (&alphabet)[N]) {
    std::string text(random() % longest, ' ');
    for (char& c : text) c = alphabet[random() % (N - 1)];
    return text;
}

TEST(Rewrite, MatchesTheRuleWhateverTheBlocks) {
    std::mt19937 random(12345);
    const char alphabet[] = "..AZIPRJLHOSQDNKCEzip\r\n ";
    for (int round = 0; round < 400; round++) {
        const std::string in = randomtext(random, 300, alphabet);
        unsigned long bufsize = 4 + random() % 40;
        unsigned long chunk = random() % 7;
        unsigned long dots, names;
        std::string expected = model(in, "ZIP", &dots, &names);
        arc::Counts counts;
        ASSERT_EQ(rewriteWith(in, chunk, bufsize, counts), expected) << in;
        ASSERT_EQ(counts.processed, dots);
        ASSERT_EQ(counts.converted, names);
    }
}

// The platform's own ring of blocks: each block is spoilt once written, so
// the carry of a dot across blocks must not read it again; and a platform
// may do the scan and the write of a block later, so the program must not
// count on either until the file is closed.
TEST(Rewrite, BlocksOfThePlatformRing) {
    std::mt19937 random(777);
    const char alphabet[] = "...ARJZIPLHA\r\n x";
    for (int round = 0; round < 300; round++) {
        const std::string in = randomtext(random, 2000, alphabet);
        FakePlatform sys;
        sys.ring = 1 + random() % 4;
        sys.blocksize = 4 + random() % 200;
        sys.chunk = random() % 50;
        sys.defer = random() % 2;
        sys.files["IN"] = in;
        arc::Counts counts;
        unsigned char own[8];
        const int to = sys.create("OUT");
        ASSERT_EQ(arc::rewrite(sys, sys.open("IN"), to, "ZIP", counts, own, sizeof own), 0);
        sys.close(to);
        unsigned long dots, names;
        ASSERT_EQ(sys.files["OUT"], model(in, "ZIP", &dots, &names)) << in;
        ASSERT_EQ(counts.processed, dots);
        ASSERT_EQ(counts.converted, names);
    }
}

// Every scan this processor has gives what the portable one gives: dots at
// every offset of a 64-byte stretch and across the ends of blocks, names
// running into the next stretch, and dots in the bytes after a dot.
TEST(Scan, EveryVariantMatchesThePortableOne) {
    std::vector<std::string> blocks;
    for (int at = 0; at < 140; at++) {
        for (const char* unit : {".ARJ", ".ZI", ".", "..ZIP", ".LHA.LZH", ".arj"}) {
            std::string b(200, 'x');
            b.replace(at, std::min(strlen(unit), b.size() - at), unit,
                      std::min(strlen(unit), b.size() - at));
            blocks.push_back(b);
        }
    }
    std::mt19937 random(99);
    for (int k = 0; k < 300; k++) {
        blocks.push_back(randomtext(random, 600, ".ARJZIPLHSDN"));
    }
    for (const char* const* name = arc::scannames; *name; name++) {
        if (!arc::choosescan(*name)) continue; // this processor lacks it
        for (const std::string& b : blocks) {
            for (unsigned long size : {(unsigned long)b.size(), 64ul, 68ul, 129ul, 7ul}) {
                arc::Counts counts;
                const std::string got = rewriteWith(b, 0, std::max(4ul, size), counts);
                unsigned long dots, names;
                ASSERT_EQ(got, model(b, "ZIP", &dots, &names))
                    << *name << " block " << b << " size " << size;
                ASSERT_EQ(counts.processed, dots) << *name;
                ASSERT_EQ(counts.converted, names) << *name;
            }
        }
    }
    arc::choosescan(nullptr);
}

TEST(Rewrite, ReportsReadAndWriteFailures) {
    FakePlatform sys;
    sys.files["IN"] = std::string(10000, 'x') + ".ARJ";
    sys.chunk = 1000;
    std::vector<unsigned char> buffer(512);
    arc::Counts counts;
    sys.failReadAt = 3;
    EXPECT_EQ(arc::rewrite(sys, sys.open("IN"), sys.create("OUT"), "ZIP", counts, buffer.data(),
                           buffer.size()),
              1);
    FakePlatform sys2;
    sys2.files["IN"] = sys.files["IN"];
    sys2.failWriteAt = 2;
    EXPECT_EQ(arc::rewrite(sys2, sys2.open("IN"), sys2.create("OUT"), "ZIP", counts, buffer.data(),
                           buffer.size()),
              2);
}

// A run that fails after creating the temporary listing removes it; one
// that meets a name in two cases creates nothing.
TEST(Run, FailuresLeaveNoPartialListing) {
    const std::string config = std::string(513, '\0') + "\x06" + "FILES\\";
    const char* listing = "FILES\\AREA1\\FILE002.BBS";
    const char* tmp = "FILES\\AREA1\\$$FILES.B!S";
    struct Case {
        const char* what;
        long failRead, failWrite;
        const char* twin;
        int status;
    } cases[] = {
        {"read error", 2, -1, nullptr,
         1}, // the listing's first read, after the configuration's two
        {"write error", -1, 0, nullptr, 2},
        {"listing in two cases", -1, -1, listing, 1},
        {"backup in two cases", -1, -1, "FILES\\AREA1\\FILE002.BAK", 1},
        {"temporary in two cases", -1, -1, tmp, 1},
    };
    for (const Case& c : cases) {
        FakePlatform sys;
        sys.files["CONFIG.TRV"] = config;
        sys.files[listing] = "A.ARJ";
        sys.failReadAt = c.failRead;
        sys.failWriteAt = c.failWrite;
        if (c.twin) sys.twinned.insert(c.twin);
        EXPECT_EQ(run(sys, {"-A2", "ZIP"}), c.status) << c.what;
        EXPECT_EQ(sys.files.count(tmp), 0u) << c.what;
        EXPECT_EQ(sys.files[listing], "A.ARJ") << c.what;
        EXPECT_EQ(sys.discarded.size(), c.twin ? 0u : 1u) << c.what;
    }
}

// A DOS process has few file handles: the configuration goes back before
// the listing is opened, so a run never holds more than two files.
TEST(Run, HoldsAtMostTwoFilesAtOnce) {
    FakePlatform sys;
    sys.files["CONFIG.TRV"] = std::string(513, '\0') + "\x06" + "FILES\\";
    sys.files["FILES\\AREA1\\FILE002.BBS"] = "A.ARJ";
    EXPECT_EQ(run(sys, {"-A2", "ZIP"}), 0);
    EXPECT_EQ(sys.files["FILES\\AREA1\\FILE002.BBS"], "A.ZIP");
    EXPECT_EQ(sys.mostopen, 2);
    EXPECT_EQ(sys.openfiles, 0);
}

// Every way the swap can fail: the console's message and status, the files
// left, and the lines on standard error that say what failed and where the
// listings are.  An old backup is never lost: it is set aside until the old
// listing has its name, and put back whenever the run fails.  Without the
// exchange, the renames are the old backup aside (where there is one), the
// listing to the backup, the new listing into place and the old one back;
// with it, the old backup aside and the old listing to the backup.
// Each file an interruption must remove is armed in the deferral that makes
// it, and disarmed in the one that gives it up, in the list's order; a
// whole temporary is left to an interruption from the hold on.
TEST(Run, CleanupArmedAndDisarmedWithEachFile) {
    const std::string lock = "arm lock F\\AREA1\\$$FILES.LCK";
    const std::string record = "arm holder F\\AREA1\\$$FILES.HLD";
    const std::string tmp = "arm temporary F\\AREA1\\$$FILES.B!S";
    const std::vector<std::string> release = {"disarm holder", "disarm lock"};
    struct Case {
        const char* what;
        const char* op; // the call that fails, if any
        std::vector<std::string> cleanups;
    } cases[] = {
        {"a whole run", "", {lock, record, tmp, "hold", "disarm temporary"}},
        {"the create fails", "create", {lock, record}},
        {"the new listing's sync fails", "sync", {lock, record, tmp, "discard"}},
    };
    for (const Case& c : cases) {
        FakePlatform sys;
        sys.files["CONFIG.TRV"] = std::string(513, '\0') + "\x02" + "F\\";
        sys.files["F\\AREA1\\FILE002.BBS"] = "A.ARJ";
        if (*c.op) sys.fail[c.op] = {0};
        run(sys, {"-A2", "ZIP"});
        std::vector<std::string> expected = c.cleanups;
        expected.insert(expected.end(), release.begin(), release.end());
        EXPECT_EQ(sys.cleanups, expected) << c.what;
        EXPECT_EQ(sys.deferrals, 0) << c.what;
    }
}

TEST(Run, SwapFailures) {
    const char* listing = "F\\AREA1\\FILE002.BBS";
    const char* backup = "F\\AREA1\\FILE002.BAK";
    const char* tmp = "F\\AREA1\\$$FILES.B!S";
    const std::string head = "Converting F\\AREA1\\FILE002.BBS to ZIP\r\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* op;
        std::set<long> at;
        bool oldbackup;
        int status;
        std::string out; // after the banner and the conversion's first line
        std::map<std::string, std::string> left;
        std::string err;
        bool exchanges = false; // the file system can exchange two names
        bool readonly = false;  // the old backup
    } cases[] = {
        {"old backup cannot be deleted",
         {"-A2", "ZIP"},
         "nothing",
         {},
         true,
         3,
         "Error deleting F\\AREA1\\FILE002.BAKError renaming F\\AREA1\\FILE002.BBS to "
         "F\\AREA1\\FILE002.BAK\r\n",
         {{listing, "A.ARJ"}, {backup, "OLD"}, {tmp, "A.ZIP"}},
         "arcm286: cannot remove /host/F\\AREA1\\FILE002.BAK: Access denied\n"
         "arcm286: cannot rename to /host/F\\AREA1\\FILE002.BAK\n",
         false,
         true},
        {"the old backup cannot be set aside",
         {"-A2", "ZIP"},
         "rename",
         {0},
         true,
         3,
         "Error deleting F\\AREA1\\FILE002.BAKError renaming F\\AREA1\\FILE002.BBS to "
         "F\\AREA1\\FILE002.BAK\r\n",
         {{listing, "A.ARJ"}, {backup, "OLD"}, {tmp, "A.ZIP"}},
         "arcm286: cannot rename /host/F\\AREA1\\FILE002.BAK: Access denied\n"
         "arcm286: cannot rename to /host/F\\AREA1\\FILE002.BAK\n"},
        {"listing to backup, the old backup kept",
         {"-A2", "ZIP"},
         "rename",
         {1},
         true,
         3,
         "Error renaming F\\AREA1\\FILE002.BBS to F\\AREA1\\FILE002.BAK\r\n",
         {{listing, "A.ARJ"}, {backup, "OLD"}, {tmp, "A.ZIP"}},
         "arcm286: cannot rename /host/F\\AREA1\\FILE002.BBS: Access denied\n"},
        {"new listing into place, the old one and the old backup back",
         {"-A2", "ZIP", "-NOBAK"},
         "rename",
         {2},
         true,
         4,
         "Creating F\\AREA1\\FILE002.BAK\r\n\r\nError renaming temporary F\\AREA1\\$$FILES.B!S "
         "to F\\AREA1\\FILE002.BBS\r\n",
         {{listing, "A.ARJ"}, {backup, "OLD"}, {tmp, "A.ZIP"}},
         "arcm286: cannot rename /host/F\\AREA1\\$$FILES.B!S: Access denied\n"},
        {"exchanged, old listing to backup: the exchange undone, the old backup kept",
         {"-A2", "ZIP"},
         "rename",
         {1},
         true,
         3,
         "Error renaming F\\AREA1\\FILE002.BBS to F\\AREA1\\FILE002.BAK\r\n",
         {{listing, "A.ARJ"}, {backup, "OLD"}, {tmp, "A.ZIP"}},
         "arcm286: cannot rename /host/F\\AREA1\\$$FILES.B!S: Access denied\n",
         true},
        {"listing to backup",
         {"-A2", "ZIP"},
         "rename",
         {0},
         false,
         3,
         "Error renaming F\\AREA1\\FILE002.BBS to F\\AREA1\\FILE002.BAK\r\n",
         {{listing, "A.ARJ"}, {tmp, "A.ZIP"}},
         "arcm286: cannot rename /host/F\\AREA1\\FILE002.BBS: Access denied\n"},
        {"new listing into place, old one back",
         {"-A2", "ZIP"},
         "rename",
         {1},
         false,
         4,
         "Creating F\\AREA1\\FILE002.BAK\r\n\r\nError renaming temporary F\\AREA1\\$$FILES.B!S "
         "to F\\AREA1\\FILE002.BBS\r\n",
         {{listing, "A.ARJ"}, {tmp, "A.ZIP"}},
         "arcm286: cannot rename /host/F\\AREA1\\$$FILES.B!S: Access denied\n"},
        {"neither into place",
         {"-A2", "ZIP", "-NOBAK"},
         "rename",
         {1, 2},
         false,
         4,
         "Creating F\\AREA1\\FILE002.BAK\r\n\r\nError renaming temporary F\\AREA1\\$$FILES.B!S "
         "to F\\AREA1\\FILE002.BBS\r\n",
         {{backup, "A.ARJ"}, {tmp, "A.ZIP"}},
         "arcm286: cannot rename /host/F\\AREA1\\$$FILES.B!S: Access denied\n"
         "arcm286: cannot rename /host/F\\AREA1\\FILE002.BAK: Access denied\n"
         "arcm286: the area has no listing: the old one is /host/F\\AREA1\\FILE002.BAK and the new "
         "one /host/F\\AREA1\\$$FILES.B!S; rename either to FILE002.BBS\n"},
        {"backup kept under -NOBAK",
         {"-A2", "ZIP", "-NOBAK"},
         "remove",
         {0},
         false,
         0,
         "Creating F\\AREA1\\FILE002.BAK\r\nCreating converted F\\AREA1\\FILE002.BBS\r\n"
         "Error removing original F\\AREA1\\FILE002.BBS file\r\n",
         {{listing, "A.ZIP"}, {backup, "A.ARJ"}},
         "arcm286: cannot remove /host/F\\AREA1\\FILE002.BAK: Access denied\n"
         "arcm286: the old listing is left as /host/F\\AREA1\\FILE002.BAK\n"},
        {"exchanged, nothing fails",
         {"-A2", "ZIP"},
         "nothing",
         {},
         true,
         0,
         "Creating F\\AREA1\\FILE002.BAK\r\nCreating converted F\\AREA1\\FILE002.BBS\r\n",
         {{listing, "A.ZIP"}, {backup, "A.ARJ"}},
         "",
         true},
        {"the exchange",
         {"-A2", "ZIP"},
         "exchange",
         {0},
         false,
         3,
         "Error renaming F\\AREA1\\FILE002.BBS to F\\AREA1\\FILE002.BAK\r\n",
         {{listing, "A.ARJ"}, {tmp, "A.ZIP"}},
         "arcm286: cannot exchange /host/F\\AREA1\\$$FILES.B!S: Access denied\n",
         true},
        {"exchanged, old listing to backup: the exchange undone",
         {"-A2", "ZIP"},
         "rename",
         {0},
         false,
         3,
         "Error renaming F\\AREA1\\FILE002.BBS to F\\AREA1\\FILE002.BAK\r\n",
         {{listing, "A.ARJ"}, {tmp, "A.ZIP"}},
         "arcm286: cannot rename /host/F\\AREA1\\$$FILES.B!S: Access denied\n",
         true},
        {"exchanged, old listing kept under -NOBAK",
         {"-A2", "ZIP", "-NOBAK"},
         "remove",
         {0},
         false,
         0,
         "Creating F\\AREA1\\FILE002.BAK\r\nCreating converted F\\AREA1\\FILE002.BBS\r\n"
         "Error removing original F\\AREA1\\FILE002.BBS file\r\n",
         {{listing, "A.ZIP"}, {backup, "A.ARJ"}},
         "arcm286: cannot remove /host/F\\AREA1\\$$FILES.B!S: Access denied\n"
         "arcm286: the old listing is left as /host/F\\AREA1\\FILE002.BAK\n",
         true},
    };
    for (const Case& c : cases) {
        FakePlatform sys;
        sys.files["CONFIG.TRV"] = std::string(513, '\0') + "\x02" + "F\\";
        sys.files[listing] = "A.ARJ";
        if (c.oldbackup) sys.files[backup] = "OLD";
        if (c.readonly) sys.readonly.insert(backup);
        sys.fail[c.op] = c.at;
        sys.exchanges = c.exchanges;
        EXPECT_EQ(run(sys, c.args), c.status) << c.what;
        const std::string::size_type at = sys.out.find(head);
        ASSERT_NE(at, std::string::npos) << c.what;
        EXPECT_EQ(sys.out.substr(at + head.size()), c.out) << c.what;
        sys.files.erase("CONFIG.TRV");
        EXPECT_EQ(sys.files, c.left) << c.what;
        EXPECT_EQ(sys.err, c.err) << c.what;
    }
}

// A swap cut short after its exchange: the new listing is in place and the
// old one under the temporary's name.  It becomes the backup (or goes,
// under -NOBAK, unless it is read-only) when the listing is a whole
// conversion of it; anything else there is a leftover, which the new
// temporary replaces.  A read-only backup then stops the run as always.
TEST(Run, OldListingLeftUnderTheTemporarysName) {
    const char* listing = "F\\AREA1\\FILE002.BBS";
    const char* backup = "F\\AREA1\\FILE002.BAK";
    const char* tmp = "F\\AREA1\\$$FILES.B!S";
    const std::string completed =
        "Completing the interrupted conversion of F\\AREA1\\FILE002.BBS\r\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* left; // in the temporary before the run
        bool completes;
        std::map<std::string, std::string> after;
        bool readonly = false; // the old listing
        int status = 0;
    } cases[] = {
        {"read-only, -NOBAK",
         {"-A2", "ARJ", "-NOBAK"},
         "A.ARJ B.LZH",
         true,
         {{listing, "A.ZIP B.ZIP"}, {backup, "A.ARJ B.LZH"}, {tmp, "A.ARJ B.ARJ"}},
         true,
         3},
        {"kept",
         {"-A2", "ARJ"},
         "A.ARJ B.LZH",
         true,
         {{listing, "A.ARJ B.ARJ"}, {backup, "A.ZIP B.ZIP"}}},
        {"-NOBAK", {"-A2", "ARJ", "-NOBAK"}, "A.ARJ B.LZH", true, {{listing, "A.ARJ B.ARJ"}}},
        {"no whole conversion",
         {"-A2", "ARJ"},
         "A.ARJ B.LZ",
         false,
         {{listing, "A.ARJ B.ARJ"}, {backup, "A.ZIP B.ZIP"}}},
    };
    for (const Case& c : cases) {
        FakePlatform sys;
        sys.exchanges = true;
        sys.files["CONFIG.TRV"] = std::string(513, '\0') + "\x02" + "F\\";
        sys.files[listing] = "A.ZIP B.ZIP";
        sys.files[tmp] = c.left;
        if (c.readonly) sys.readonly.insert(tmp);
        EXPECT_EQ(run(sys, c.args), c.status) << c.what;
        EXPECT_EQ(sys.out.find(completed) != std::string::npos, c.completes) << c.what;
        sys.files.erase("CONFIG.TRV");
        EXPECT_EQ(sys.files, c.after) << c.what;
    }
}

// No room for the new listing, or a listing that changed while it was
// read: nothing is swapped, nothing is left, and standard error says why.
// A listing whose times alone moved during the run (a share's bookkeeping
// moves them, with nothing written) is swapped where the new listing is
// still a whole conversion of what it holds, and left where it is not.
TEST(Run, ListingWhoseTimesMoved) {
    const char* listing = "F\\AREA1\\FILE002.BBS";
    for (bool written : {false, true}) {
        FakePlatform sys;
        sys.files["CONFIG.TRV"] = std::string(513, '\0') + "\x02" + "F\\";
        sys.files[listing] = "A.ARJ B.LZH";
        sys.retimed.insert(listing);
        if (written) sys.onsync = [&](FakePlatform& s) { s.files[listing] = "A.ARJ B.TXT"; };
        EXPECT_EQ(run(sys, {"-A2", "ZIP"}), written ? 2 : 0) << written;
        EXPECT_EQ(sys.files[listing], written ? "A.ARJ B.TXT" : "A.ZIP B.ZIP") << written;
    }
}

TEST(Run, NoRoomAndChangedListing) {
    const char* listing = "F\\AREA1\\FILE002.BBS";
    for (bool full : {true, false}) {
        FakePlatform sys;
        sys.files["CONFIG.TRV"] = std::string(513, '\0') + "\x02" + "F\\";
        sys.files[listing] = "A.ARJ";
        sys.full = full;
        if (!full) sys.changed.insert(listing);
        EXPECT_EQ(run(sys, {"-A2", "ZIP"}), 2) << full;
        EXPECT_EQ(sys.files.size(), 2u) << full;
        EXPECT_EQ(sys.files[listing], "A.ARJ") << full;
        EXPECT_NE(sys.out.find("Error creating F\\AREA1\\$$FILES.B!S\r\n"), std::string::npos);
        EXPECT_EQ(sys.err,
                  full ? "arcm286: cannot create /host/F\\AREA1\\$$FILES.B!S: the disk is full\n"
                       : "arcm286: /host/F\\AREA1\\FILE002.BBS: the listing changed during the "
                         "conversion; it is left as it is\n");
    }
}

// The area's lock: taken and given back on every end, a live holder waited
// for and never taken from, a dead one's lock taken over once its record has
// not changed for the stale bound.
TEST(AreaLock, TakenWaitedForAndTakenOver) {
    const char* lock = "F\\AREA1\\$$FILES.LCK";
    const char* holder = "F\\AREA1\\$$FILES.HLD";
    auto area = [&](FakePlatform& sys) {
        sys.files["CONFIG.TRV"] = std::string(513, '\0') + "\x02" + "F\\";
        sys.files["F\\AREA1\\FILE002.BBS"] = "A.ARJ";
    };
    {
        FakePlatform sys; // nobody holds it: taken, and given back
        area(sys);
        EXPECT_EQ(run(sys, {"-A2", "ZIP"}), 0);
        EXPECT_TRUE(sys.dirs.empty());
        EXPECT_EQ(sys.files.count(holder), 0u);
        EXPECT_EQ(sys.clock, 0ul);
    }
    {
        FakePlatform sys; // given back on a failure too
        area(sys);
        sys.fail["create"] = {0};
        EXPECT_EQ(run(sys, {"-A2", "ZIP"}), 2);
        EXPECT_TRUE(sys.dirs.empty());
        EXPECT_EQ(sys.files.count(holder), 0u);
    }
    {
        FakePlatform sys; // a live holder, its count rising: waited for 30 s, then busy
        area(sys);
        sys.dirs.insert(lock);
        int beat = 0;
        sys.onpause = [&](FakePlatform& s) {
            if (s.clock % 2000 == 0)
                s.files[holder] = "ARCMEND dos node 2\r\nbeat " + std::to_string(++beat);
        };
        EXPECT_EQ(run(sys, {"-A2", "ZIP"}), 2);
        EXPECT_GE(sys.clock, 30000ul);
        EXPECT_LT(sys.clock, 31000ul);
        EXPECT_EQ(sys.files["F\\AREA1\\FILE002.BBS"], "A.ARJ");
        EXPECT_EQ(sys.dirs.count(lock), 1u); // still the holder's
        EXPECT_NE(sys.err.find("another run held the area's lock for 30 s"), std::string::npos);
    }
    {
        FakePlatform sys; // a dead holder: taken over after 10 s without a sign
        area(sys);
        sys.dirs.insert(lock);
        sys.files[holder] = "ARCMEND dos node 2\r\nbeat 7\r\n";
        EXPECT_EQ(run(sys, {"-A2", "ZIP"}), 0);
        EXPECT_GE(sys.clock, 10000ul);
        EXPECT_LT(sys.clock, 11000ul);
        EXPECT_EQ(sys.files["F\\AREA1\\FILE002.BBS"], "A.ZIP");
        EXPECT_TRUE(sys.dirs.empty());
    }
    {
        FakePlatform sys; // a holder that comes alive while the lock is renamed aside: put back
        area(sys);
        sys.dirs.insert(lock);
        sys.files[holder] = "beat 7";
        int beat = 7;
        sys.seen = [&](const char* path) {
            if (std::string(path) == "F\\AREA1\\$$FILES.OLD")
                sys.files[holder] = "beat " + std::to_string(++beat);
        };
        EXPECT_EQ(run(sys, {"-A2", "ZIP"}), 2); // and the waiter then waits out the bound
        EXPECT_EQ(sys.dirs.count(lock), 1u);
        EXPECT_EQ(sys.files["F\\AREA1\\FILE002.BBS"], "A.ARJ");
    }
}

namespace lockcase {

const char* const listing = "F\\AREA1\\FILE002.BBS";
const char* const backup = "F\\AREA1\\FILE002.BAK";
const char* const tmp = "F\\AREA1\\$$FILES.B!S";
const char* const lock = "F\\AREA1\\$$FILES.LCK";
const char* const holder = "F\\AREA1\\$$FILES.HLD";
const char* const aside = "F\\AREA1\\$$FILES.OLD";
const std::string other =
    "ARCMEND dos psp 0193 run 0A1B2C3D node 2 config C:\\BBS\\CONFIG.2\r\nbeat 0\r\n";

void area(FakePlatform& sys, const std::string& text = "A.ARJ") {
    sys.files["CONFIG.TRV"] = std::string(513, '\0') + "\x02" + "F\\";
    sys.files[listing] = text;
    sys.files[backup] = "OLD";
}

// What another node does when this run seems dead to it: the lock renamed
// aside and removed with its record, then taken afresh with its own record,
// and its own new listing begun.
void takeover(FakePlatform& sys) {
    ASSERT_TRUE(sys.rename(lock, aside));
    sys.files.erase(holder);
    sys.removedir(aside);
    sys.dirs.insert(lock);
    sys.inode[lock] = sys.nextinode++;
    sys.plant(holder, other);
    sys.remove(tmp);        // the stale one: whoever writes to it writes to no name
    sys.plant(tmp, "A.LZ"); // half written
}

// The files and directories left, but the configuration.
std::map<std::string, std::string> left(FakePlatform& sys) {
    auto files = sys.files;
    files.erase("CONFIG.TRV");
    return files;
}

} // namespace lockcase

// A run whose lock is no longer its own when it is about to swap (another
// node took it over while this one was stopped, or its record cannot be
// read for the stale bound) changes nothing and leaves whatever is not
// provably its own: status 2, and standard error says what it saw.  A
// sign of life that fails once is tried again, and the run goes on.  Its
// new listing goes where the platform can tell it is still the file it
// made; its lock where the record reads back as its own after all.
TEST(AreaLock, ALostLockChangesNothing) {
    using namespace lockcase;
    auto lost = [](const char* how) {
        return std::string("arcm286: /host/F\\AREA1\\FILE002.BBS: the area's lock record ") + how +
               "; nothing was changed\n";
    };
    const std::string leftnote =
        "arcm286: /host/F\\AREA1\\$$FILES.LCK: the area's lock is left as it is, "
        "for its record could not be read back as this run's; the next run on "
        "the area takes it over once it has been left for 10 s\n";
    std::set<long> always;
    for (long k = 0; k < 1000; k++) always.insert(k);
    const std::map<std::string, std::string> converted = {{listing, "A.ZIP"}, {backup, "A.ARJ"}};
    const std::map<std::string, std::string> untouched = {{listing, "A.ARJ"}, {backup, "OLD"}};
    struct Case {
        const char* what;
        bool blind;
        unsigned long stopped; // how long the run was stopped at its new listing's sync
        std::function<void(FakePlatform&)> meanwhile;
        int status;
        std::string err;
        std::map<std::string, std::string> files;
        std::set<std::string> dirs;
    } cases[] = {
        {"taken over",
         false,
         15000,
         takeover,
         2,
         lost("changed during the run"),
         {{listing, "A.ARJ"}, {backup, "OLD"}, {tmp, "A.LZ"}, {holder, other}},
         {lock}},
        {"taken over, DOS",
         true,
         15000,
         takeover,
         2,
         lost("changed during the run"),
         {{listing, "A.ARJ"}, {backup, "OLD"}, {tmp, "A.LZ"}, {holder, other}},
         {lock}},
        {"its record removed",
         false,
         15000,
         [](FakePlatform& s) { s.files.erase(holder); },
         2,
         lost("changed during the run"),
         untouched,
         {lock}},
        {"its record unreadable once",
         false,
         6000,
         [](FakePlatform& s) { s.fail["renew"] = {0}; },
         0,
         "",
         converted,
         {}},
        {"its record unreadable once, DOS",
         true,
         6000,
         [](FakePlatform& s) { s.fail["renew"] = {0}; },
         0,
         "",
         converted,
         {}},
        {"its record not written once",
         false,
         6000,
         [](FakePlatform& s) { s.fail["rewrite"] = {0}; },
         0,
         "",
         converted,
         {}},
        {"its record not written for good",
         false,
         6000,
         [&](FakePlatform& s) { s.fail["rewrite"] = always; },
         2,
         lost("could not be written"),
         {{listing, "A.ARJ"}, {backup, "OLD"}, {holder, "*"}},
         {}},
        {"its record unreadable for good",
         false,
         6000,
         [&](FakePlatform& s) {
             s.fail["renew"] = always;
             s.fail["getfile"] = always;
         },
         2,
         lost("could not be read") + leftnote,
         {{listing, "A.ARJ"}, {backup, "OLD"}, {holder, "*"}},
         {lock}},
        {"the new listing replaced",
         false,
         0,
         [](FakePlatform& s) { s.plant(tmp, "A.ZIP"); },
         2,
         "arcm286: /host/F\\AREA1\\$$FILES.B!S: the new listing was replaced during the run; "
         "nothing was changed\n",
         {{listing, "A.ARJ"}, {backup, "OLD"}, {tmp, "A.ZIP"}},
         {}},
    };
    for (const Case& c : cases) {
        FakePlatform sys;
        area(sys);
        sys.knowsfiles = !c.blind;
        sys.onsync = [&](FakePlatform& s) {
            s.onsync = nullptr;
            s.clock += c.stopped; // no sign of life meanwhile: the whole run was stopped
            c.meanwhile(s);
        };
        EXPECT_EQ(run(sys, {"-A2", "ZIP"}), c.status) << c.what;
        if (c.status) {
            EXPECT_NE(sys.out.find("Converting F\\AREA1\\FILE002.BBS to ZIP\r\n"
                                   "Error creating F\\AREA1\\$$FILES.B!S\r\n"),
                      std::string::npos)
                << c.what << ": " << sys.out;
        }
        EXPECT_EQ(sys.err, c.err) << c.what;
        auto files = left(sys);
        if (c.files.count(holder) && c.files.at(holder) == "*") files[holder] = "*"; // its own
        EXPECT_EQ(files, c.files) << c.what;
        EXPECT_EQ(sys.dirs, c.dirs) << c.what;
    }
}

// A new listing replaced between the two renames is not renamed into
// place: the old one is put back, as where that rename fails.
TEST(Run, ReplacedBetweenTheRenames) {
    using namespace lockcase;
    FakePlatform sys;
    area(sys);
    sys.files.erase(backup);
    sys.seen = [&](const char* path) {
        if (std::string(path) == backup && sys.files.count(listing)) sys.plant(tmp, "A.LZH");
    };
    EXPECT_EQ(run(sys, {"-A2", "ZIP"}), 4);
    EXPECT_EQ(left(sys), (std::map<std::string, std::string>{{listing, "A.ARJ"}, {tmp, "A.LZH"}}));
    EXPECT_EQ(sys.err,
              "arcm286: cannot rename /host/F\\AREA1\\$$FILES.B!S: it is no longer the file "
              "this run made\n");
}

// A holder shows a sign of life about every two seconds for as long as it
// holds the lock, however long the step: the rewrite, or the check of a
// swap cut short; on DOS from its own loops, elsewhere from the platform's
// thread.  Each is a compare-then-write: once another's record is there,
// it is never written over.
TEST(AreaLock, SignsOfLifeInEveryStep) {
    using namespace lockcase;
    for (bool threads : {false, true}) {
        for (bool recovery : {false, true}) {
            const std::string what =
                std::string(recovery ? "the check of a swap cut short" : "the rewrite") +
                (threads ? ", a thread" : ", the loops");
            FakePlatform sys;
            sys.threads = threads;
            sys.knowsfiles = threads;
            if (recovery) {
                // A cut swap: the old listing the backup, the new one in the
                // temporary; 3.2 MB each, read 32 KiB at a time.
                std::string old, made;
                for (int k = 0; k < 100000; k++) {
                    old += "F" + std::to_string(100000 + k) + ".ARJ a file\r\n";
                    made += "F" + std::to_string(100000 + k) + ".ZIP a file\r\n";
                }
                sys.files["CONFIG.TRV"] = std::string(513, '\0') + "\x02" + "F\\";
                sys.files[backup] = old;
                sys.files[tmp] = made;
            } else {
                area(sys, std::string(64 * 200, 'x')); // 200 blocks of 64 bytes
                sys.ring = 2;
            }
            sys.readms = 100;
            EXPECT_EQ(run(sys, {"-A2", "ZIP"}), 0) << what;
            ASSERT_GE(sys.renewed.size(), 5u) << what;
            unsigned long last = 0, widest = 0;
            for (unsigned long at : sys.renewed) widest = std::max(widest, at - last), last = at;
            EXPECT_LE(widest, 2200ul) << what;
            EXPECT_EQ(left(sys).count(holder), 0u) << what;
        }
    }
    // Another node's record, there from 5 s into the rewrite, stays as it
    // was written.
    for (bool threads : {false, true}) {
        FakePlatform sys;
        sys.threads = threads;
        sys.knowsfiles = threads;
        area(sys, std::string(64 * 200, 'x'));
        sys.ring = 2;
        sys.readms = 100;
        int reads = 0;
        sys.onread = [&](FakePlatform& s) {
            if (++reads == 50) s.plant(holder, other);
        };
        EXPECT_EQ(run(sys, {"-A2", "ZIP"}), 2) << threads;
        EXPECT_EQ(sys.files[holder], other) << threads;
        for (unsigned long at : sys.renewed) EXPECT_LT(at, 5000ul) << threads;
    }
}

// The lock's clock wraps: DOS's at midnight, a 32-bit count after 49.7
// days.  The 30 s bound, the 10 s stale rule and the signs of life count
// across the wrap as anywhere else.
TEST(AreaLock, TheClockWraps) {
    using namespace lockcase;
    struct Clock {
        const char* what;
        unsigned long period, start;
    } clocks[] = {
        {"past the largest unsigned long", 0, ~0ul - 4999},
        {"at midnight on DOS", 0x1800B0ul * 55, 0x1800B0ul * 55 - 5000},
    };
    for (const Clock& c : clocks) {
        {
            FakePlatform sys; // a live holder: waited for 30 s, then busy
            sys.tickperiod = c.period;
            sys.clock = c.start;
            area(sys);
            sys.dirs.insert(lock);
            int beat = 0;
            sys.onpause = [&](FakePlatform& s) {
                if (s.advanced % 2000 == 0) s.files[holder] = other + std::to_string(++beat);
            };
            EXPECT_EQ(run(sys, {"-A2", "ZIP"}), 2) << c.what;
            EXPECT_GE(sys.advanced, 30000ull) << c.what;
            EXPECT_LT(sys.advanced, 31000ull) << c.what;
        }
        {
            FakePlatform sys; // a dead holder: taken over after 10 s
            sys.tickperiod = c.period;
            sys.clock = c.start;
            area(sys);
            sys.dirs.insert(lock);
            sys.files[holder] = other;
            EXPECT_EQ(run(sys, {"-A2", "ZIP"}), 0) << c.what;
            EXPECT_GE(sys.advanced, 10000ull) << c.what;
            EXPECT_LT(sys.advanced, 11000ull) << c.what;
        }
        {
            FakePlatform sys; // a slow rewrite across the wrap: a sign every two seconds
            sys.tickperiod = c.period;
            sys.clock = c.start;
            sys.knowsfiles = false;
            area(sys, std::string(64 * 200, 'x'));
            sys.ring = 2;
            sys.readms = 100;
            EXPECT_EQ(run(sys, {"-A2", "ZIP"}), 0) << c.what;
            EXPECT_GE(sys.renewed.size(), 9u) << c.what;
        }
    }
}

// A holder stopped at any step past the stale bound, while another run
// takes its lock over: once it goes on, it touches nothing that is now the
// other's (not its new listing, not a name), and ends with status 2.  It
// proves its lock before each step that changes a name, where its clock
// says it may have been stopped, and always where the clock need not count
// a stop (DOSBox's).  Stopped between its renames, it leaves the rest of
// the swap to the run that took the lock over, which finishes it.
TEST(AreaLock, AHolderStoppedAtAnyStepTouchesNothingOfItsTaker) {
    using namespace lockcase;
    const std::map<std::string, std::string> takers = {
        {listing, "A.ARJ"}, {backup, "OLD"}, {tmp, "A.LZ"}, {holder, other}};
    const std::string nothing =
        "arcm286: /host/F\\AREA1\\FILE002.BBS: the area's lock record changed "
        "during the run; nothing was changed\n";
    // Stopped just after the last proof, it finds the file at its new
    // listing's name not its own.
    const std::string replaced =
        "arcm286: /host/F\\AREA1\\$$FILES.B!S: the new listing was replaced "
        "during the run; nothing was changed\n";
    const std::map<std::string, std::string> halfway = {
        {backup, "A.ARJ"}, {tmp, "A.ZIP"}, {"F\\AREA1\\$$FILES.BAK", "OLD"}, {holder, other}};
    const std::string rest = "arcm286: /host/F\\AREA1\\FILE002.BBS: the area's lock record changed "
                             "during the run; the rest of the swap is left to the run that holds "
                             "the lock now\n";
    const char* const converting = "Converting F\\AREA1\\FILE002.BBS to ZIP\r\n";
    const char* const between = "Creating F\\AREA1\\FILE002.BAK\r\n";
    struct Case {
        const char* what;
        const char* step; // stopped as this step began, the first time
        const char* said; // ... where the step is the console, as it ended saying this
        bool dos;         // the platform tells no files apart, and its clock stops with the run
        bool exchanges;
        std::map<std::string, std::string> files;
        std::string err;
    } cases[] = {
        {"before the create", "room", "", false, true, takers, nothing},
        {"before the create, DOS", "room", "", true, false, takers, nothing},
        {"after the conversion", "console", converting, false, true, takers, nothing},
        {"after the conversion, DOS", "console", converting, true, false, takers, nothing},
        {"after the last check", "ownfile", "", false, true, takers, replaced},
        {"after the last check, DOS", "ownfile", "", true, false, takers, replaced},
        {"between the renames", "console", between, false, false, halfway, rest},
        {"between the renames, DOS", "console", between, true, false, halfway, rest},
    };
    for (const Case& c : cases) {
        FakePlatform sys;
        area(sys);
        sys.knowsfiles = !c.dos;
        sys.countsstops = !c.dos;
        sys.exchanges = c.exchanges;
        const bool swapping = c.said == between;
        bool stopped = false;
        sys.before = [&](FakePlatform& s, const std::string& step, const std::string& path) {
            const std::string said = s.out + path;
            const size_t n = strlen(c.said);
            if (stopped || step != c.step ||
                (n && (said.size() < n || said.compare(said.size() - n, n, c.said) != 0)))
                return;
            stopped = true;
            if (!c.dos) s.clock += 15000; // DOSBox's clock stops with it
            if (!swapping) return takeover(s);
            // The other run has only just taken the lock over.
            s.dirs.erase(lock);
            s.dirs.insert(lock);
            s.inode[lock] = s.nextinode++;
            s.plant(holder, other);
        };
        EXPECT_EQ(run(sys, {"-A2", "ZIP"}), 2) << c.what;
        EXPECT_EQ(sys.err, c.err) << c.what;
        EXPECT_EQ(left(sys), c.files) << c.what;
        EXPECT_EQ(sys.dirs, std::set<std::string>{lock}) << c.what;
        if (!swapping) continue;
        // The run that took the lock over goes on: it finishes the swap.
        sys.before = nullptr;
        sys.files.erase(holder);
        sys.dirs.clear();
        sys.again();
        sys.out.clear();
        EXPECT_EQ(run(sys, {"-A2", "LZH"}), 0) << c.what;
        EXPECT_NE(sys.out.find("Completing the interrupted conversion"), std::string::npos)
            << c.what;
        EXPECT_EQ(left(sys),
                  (std::map<std::string, std::string>{{listing, "A.LZH"}, {backup, "A.ZIP"}}))
            << c.what;
    }
}

// Two runs with one token (two DOS nodes started by one event, on one PSP
// in one tick): the one that takes over writes the dead record's
// generation plus one, so that its record never reads as the holder's.
TEST(AreaLock, ATakeoverWritesTheNextGeneration) {
    using namespace lockcase;
    const std::string first = "ARCMEND fake node 0 config CONFIG.TRV\r\n";
    {
        FakePlatform sys; // the dead holder's generation 4: this one's is 5
        area(sys);
        sys.dirs.insert(lock);
        sys.files[holder] = first + "generation 4 beat 9\r\n";
        std::string mine;
        sys.onsync = [&](FakePlatform& s) { mine = s.files[holder]; };
        EXPECT_EQ(run(sys, {"-A2", "ZIP"}), 0);
        EXPECT_EQ(mine.substr(0, first.size() + 13), first + "generation 5 ") << mine;
        EXPECT_NE(sys.err.find("took over the lock that fake node 0 config CONFIG.TRV left"),
                  std::string::npos)
            << sys.err;
    }
    for (bool dos : {false, true}) {
        FakePlatform sys; // stopped, and taken over by a run of its own token
        area(sys);
        sys.knowsfiles = sys.countsstops = !dos;
        sys.before = [&](FakePlatform& s, const std::string& step, const std::string&) {
            if (step != "room") return;
            if (!dos) s.clock += 15000;
            s.files.erase(holder);
            s.dirs.erase(lock);
            s.dirs.insert(lock);
            s.inode[lock] = s.nextinode++;
            s.plant(holder, first + "generation 1 beat 0\r\n");
        };
        EXPECT_EQ(run(sys, {"-A2", "ZIP"}), 2) << dos;
        EXPECT_EQ(sys.files[holder], first + "generation 1 beat 0\r\n") << dos;
        EXPECT_EQ(sys.files[listing], "A.ARJ") << dos;
    }
}

// Only a record of this program's format is shown, and only its fields:
// nothing else of what stands at the record's name reaches standard error.
TEST(AreaLock, ARecordIsShownOnlyWhereItIsOne) {
    struct Case {
        std::string bytes;
        const char* who; // null where it is no record
        unsigned long generation;
    } cases[] = {
        {"ARCMEND posix pid 12 run 00c0ffee node 0 config CONFIG.TRV\r\ngeneration 3 beat 7\r\n",
         "posix pid 12 run 00c0ffee node 0 config CONFIG.TRV", 3},
        {"ARCMEND dos psp 1234 node 3 config C:\\BBS\\CONFIG.3\r\nbeat 7\r\n",
         "dos psp 1234 node 3 config C:\\BBS\\CONFIG.3", 0},
        {"ARCMEND dos node 2\r\nbeat 7\r\n", "dos node 2", 0},
        {"PAYROLL.ARJ SECRET-KEY-7f3a\r\nmore of it\r\n", nullptr, 0},
        {"ARCMEND dos psp 1234 node 3\r\nbeat 7\r\nand more\r\n", nullptr, 0},
        {"ARCMEND dos psp 1234 config C:\\X\r\nbeat 7\r\n", nullptr, 0}, // no node
        {"ARCMEND dos psp 1234 node 3 config C:\\\x1b[2J\r\nbeat 7\r\n", nullptr, 0},
        {"ARCMEND dos psp 12\x9b"
         "4 node 3\r\nbeat 7\r\n",
         nullptr, 0},
        {"ARCMEND dos psp 1234 node 3\r\ngeneration x beat 7\r\n", nullptr, 0},
        {"ARCMEND dos psp 1234 node 3\r\nbeat 7", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const Case& c : cases) {
        arc::Text<arc::recordcap> who;
        const bool known = arc::recordholder(c.bytes.data(), c.bytes.size(), who);
        EXPECT_EQ(known, c.who != nullptr) << c.bytes;
        if (!c.who) continue;
        EXPECT_STREQ(who.s, c.who) << c.bytes;
        EXPECT_EQ(arc::generationof(c.bytes.data(), c.bytes.size()), c.generation) << c.bytes;
    }
}

// Whatever stands at the aside name (a file, or a directory with what a
// file browser put in it) never keeps a dead lock from being taken over.
TEST(AreaLock, ALeftoverAsideNameIsCleared) {
    using namespace lockcase;
    for (bool directory : {false, true}) {
        FakePlatform sys;
        area(sys);
        sys.dirs.insert(lock);
        sys.files[holder] = other;
        if (directory)
            sys.files[std::string(aside) + "\\desktop.ini"] = "[.ShellClassInfo]";
        else
            sys.files[aside] = "someone's";
        EXPECT_EQ(run(sys, {"-A2", "ZIP"}), 0) << directory;
        EXPECT_GE(sys.clock, 10000ul) << directory;
        EXPECT_EQ(left(sys),
                  (std::map<std::string, std::string>{{listing, "A.ZIP"}, {backup, "A.ARJ"}}))
            << directory;
        EXPECT_TRUE(sys.dirs.empty()) << directory;
    }
}

// A lock whose holder gives it back just as this run tries to make its
// own is tried again, never gone without; only a directory that takes no
// lock at all is converted without one, and standard error says so.  A
// takeover cut short left its aside directory: the next holder removes it.
// Where the area's directory is missing no lock is tried at all.
TEST(AreaLock, MissedOnlyWhereNoneCanBeMade) {
    using namespace lockcase;
    struct Case {
        const char* what;
        int vanishing;
        bool refused; // as DOS answers a lock that is there
        std::set<long> failing;
        bool held;
        unsigned long long waited;
        std::string err;
    } cases[] = {
        {"there, then gone", 1, false, {}, true, 0, ""},
        {"refused, then gone", 1, true, {}, true, 200, ""},
        {"refused, then gone, twice", 2, true, {}, true, 400, ""},
        {"a directory that takes none",
         0,
         false,
         {0, 1, 2, 3, 4},
         false,
         400,
         "arcm286: /host/F\\AREA1\\$$FILES.LCK: no lock can be made here; the run goes on without "
         "one\narcm286: cannot make /host/F\\AREA1\\$$FILES.LCK: Access denied\n"},
    };
    for (const Case& c : cases) {
        FakePlatform sys;
        area(sys);
        sys.vanishing = c.vanishing;
        sys.makelockRefused = c.refused;
        if (!c.failing.empty()) sys.fail["makelock"] = c.failing;
        EXPECT_EQ(run(sys, {"-A2", "ZIP"}), 0) << c.what;
        EXPECT_EQ(sys.files[listing], "A.ZIP") << c.what;
        EXPECT_EQ(sys.recordinode != 0, c.held) << c.what;
        EXPECT_EQ(sys.advanced, c.waited) << c.what;
        EXPECT_EQ(sys.err, c.err) << c.what;
        EXPECT_TRUE(sys.dirs.empty()) << c.what;
    }
    {
        FakePlatform sys;
        area(sys);
        sys.dirs.insert(aside);
        EXPECT_EQ(run(sys, {"-A2", "ZIP"}), 0);
        EXPECT_TRUE(sys.dirs.empty());
    }
    // No lock is tried where the area's directory is missing.
    FakePlatform sys;
    sys.files["CONFIG.TRV"] = std::string(513, '\0') + "\x02" + "F\\";
    bool tried = false;
    sys.seen = [&](const char* path) { tried = tried || std::string(path) == lock; };
    EXPECT_EQ(run(sys, {"-A2", "ZIP"}), 1);
    EXPECT_FALSE(tried);
}

TEST(Recovery, WholeConversion) {
    struct Case {
        const char* what;
        std::string old, made;
        bool whole;
    } cases[] = {
        {"nothing to convert", "A.TXT B", "A.TXT B", true},
        {"every name to one target", "A.ARJ B.LZH\r\n", "A.ZIP B.ZIP\r\n", true},
        {"a name already the target", "A.ZIP B.ARJ", "A.ZIP B.ZIP", true},
        {"two targets", "A.ARJ B.LZH", "A.ZIP B.ARJ", false},
        {"a name changed to one that is none", "A.ARJ", "A.QQQ", false},
        {"every name changed to the same one that is none", "A.ARJ B.LZH", "A.QQQ B.QQQ", false},
        {"a name changed to a target in small letters", "A.ARJ", "A.zip", false},
        {"a name left that is not the target", "A.LZH B.ARJ", "A.LZH B.ZIP", false},
        {"a unit that is no name changed", "A.TXT", "A.ZIP", false},
        {"a byte outside the units changed", "A.ARJ B", "A.ZIP C", false},
        {"lower case is no name", "a.arj", "a.ZIP", false},
        {"shorter", "A.ARJ B", "A.ZIP ", false},
        {"a dot inside a unit starts none", "X..ARJ", "X..ARJ", true},
        {"a dot at the end", "A.ARJ X.", "A.ZIP X.", true},
        {"a dot at the end, changed", "A.ARJ X.A", "A.ZIP X.B", false},
        {"across the buffer's halves",
         std::string(997, 'x') + ".ARJ" + std::string(50, 'y') + ".LZH",
         std::string(997, 'x') + ".ZIP" + std::string(50, 'y') + ".ZIP", true},
    };
    for (const Case& c : cases) {
        FakePlatform sys;
        sys.files["OLD"] = c.old;
        sys.files["NEW"] = c.made;
        unsigned char buffer[64]; // halves of 32 bytes: the units straddle them
        EXPECT_EQ(arc::wholeconversion(sys, "OLD", "NEW", buffer, sizeof buffer, nullptr), c.whole)
            << c.what;
        EXPECT_EQ(sys.openfiles, 0) << c.what;
    }
}

// A swap cut short between its renames is finished by the next run, which
// then converts as usual; a temporary that is not a whole conversion, or is
// no run's (a link to another's file), is left, and the area reported as
// missing, whatever it holds.
TEST(Run, InterruptedSwapFinished) {
    for (int kind : {0, 1, 2}) {
        const bool whole = kind != 0, stranger = kind == 2;
        FakePlatform sys;
        sys.files["CONFIG.TRV"] = std::string(513, '\0') + "\x02" + "F\\";
        sys.files["F\\AREA1\\FILE002.BAK"] = "A.ARJ B.LZH";
        sys.files["F\\AREA1\\$$FILES.B!S"] = whole ? "A.ZIP B.ZIP" : "A.ZIP B.ZI";
        if (stranger) sys.strangers.insert("F\\AREA1\\$$FILES.B!S");
        const bool finished = whole && !stranger;
        EXPECT_EQ(run(sys, {"-A2", "ARJ"}), finished ? 0 : 1) << kind;
        if (finished) {
            EXPECT_NE(
                sys.out.find("Completing the interrupted conversion of F\\AREA1\\FILE002.BBS\r\n"
                             "Converting F\\AREA1\\FILE002.BBS to ARJ\r\n"),
                std::string::npos)
                << sys.out;
            EXPECT_EQ(sys.files["F\\AREA1\\FILE002.BBS"], "A.ARJ B.ARJ");
            EXPECT_EQ(sys.files["F\\AREA1\\FILE002.BAK"], "A.ZIP B.ZIP");
        } else {
            EXPECT_EQ(sys.out.find("Completing"), std::string::npos) << kind;
            EXPECT_EQ(sys.files.count("F\\AREA1\\FILE002.BBS"), 0u) << kind;
        }
    }
}

// A stale temporary is a new file once created, whoever holds the old one;
// a read-only one is refused, as DOS refuses it.
TEST(Run, StaleTemporary) {
    for (bool readonly : {false, true}) {
        FakePlatform sys;
        sys.files["CONFIG.TRV"] = std::string(513, '\0') + "\x02" + "F\\";
        sys.files["F\\AREA1\\FILE002.BBS"] = "A.ARJ";
        sys.files["F\\AREA1\\$$FILES.B!S"] = "stale bytes, longer than the listing";
        if (readonly) sys.readonly.insert("F\\AREA1\\$$FILES.B!S");
        EXPECT_EQ(run(sys, {"-A2", "ZIP"}), readonly ? 2 : 0);
        EXPECT_EQ(sys.files["F\\AREA1\\FILE002.BBS"], readonly ? "A.ARJ" : "A.ZIP");
        EXPECT_EQ(sys.err,
                  readonly ? "arcm286: cannot create /host/F\\AREA1\\$$FILES.B!S: Access denied\n"
                           : "");
    }
}

TEST(SelfCheck, CrcOfKnownText) {
    const unsigned char text[] = "123456789";
    EXPECT_EQ(arc::crc32(0, text, 9), 0xCBF43926ul);
    // In two pieces, as the check reads the executable in blocks.
    EXPECT_EQ(arc::crc32(arc::crc32(0, text, 4), text + 4, 5), 0xCBF43926ul);
}

// Eight bytes a step, and 64 folded at once where the processor can, give
// what one bit a step gives, however the bytes are split into calls: runs
// of every length from under 64 to many blocks and a tail, at any alignment.
TEST(SelfCheck, CrcOfLongerTextsInPieces) {
    std::mt19937 random(32);
    std::vector<unsigned char> text(1000);
    for (auto& c : text) c = (unsigned char)random();
    unsigned long bitwise = 0xFFFFFFFFul;
    for (unsigned char c : text) {
        bitwise ^= c;
        for (int k = 0; k < 8; k++)
            bitwise = (bitwise >> 1) ^ (0xEDB88320ul & (0ul - (bitwise & 1)));
    }
    bitwise ^= 0xFFFFFFFFul;
    for (unsigned long cut : {0ul, 1ul, 7ul, 8ul, 9ul, 500ul, 921ul, 936ul, 937ul, 999ul}) {
        const unsigned long first = arc::crc32(0, text.data(), cut);
        EXPECT_EQ(arc::crc32(first, text.data() + cut, text.size() - cut), bitwise) << cut;
    }
}

TEST(SelfCheck, CoversOnlyTheSpansWithTheSlotAsZeros) {
    const unsigned char file[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    const unsigned long size = sizeof file - 1;
    arc::Spans spans;
    spans.start[0] = 1, spans.end[0] = 4;
    spans.start[1] = 10, spans.end[1] = arc::Spans::wholefile;
    spans.count = 2;
    // The slot's eight bytes at 12 count as zeros; 0, 4..9 are not covered.
    const std::string covered =
        std::string("123") + "ab" + std::string(8, '\0') + "klmnopqrstuvwxyz";
    EXPECT_EQ(arc::spancrc(file, size, spans, 12),
              arc::crc32(0, (const unsigned char*)covered.data(), covered.size()));
    // A slot at 4 to 12 that straddles the gap between the spans.
    spans.end[0] = 6;
    const std::string straddled =
        std::string("123") + std::string(4, '\0') + "cdefghijklmnopqrstuvwxyz";
    EXPECT_EQ(arc::spancrc(file, size, spans, 4),
              arc::crc32(0, (const unsigned char*)straddled.data(), straddled.size()));
}

TEST(SelfCheck, UnpatchedExecutableFails) {
    FakePlatform sys;
    unsigned char buffer[64];
    EXPECT_FALSE(arc::validcrc(sys, "ARCMEND.COM", buffer, sizeof buffer));
}

TEST(Multitasker, PresentVersionPrintedBeforeUsageOnOneLine) {
    FakePlatform sys;
    sys.dvPresent = true;
    sys.dvMajor = 2;
    sys.dvMinor = 26;
    EXPECT_EQ(run(sys, {"ZIP", "-N2"}), 3);
    const std::string banner = "ARCM286 Filebase Archive Convertion utility v 1.03\xE0 (c) 2026 "
                               "Arcmend developers\r\n";
    ASSERT_EQ(sys.out.compare(0, banner.size(), banner), 0) << sys.out;
    const std::string next = "Running under DESQview 2.26\r\n\xFE Command line Parameters:\r\n";
    EXPECT_EQ(sys.out.substr(banner.size(), next.size()), next);
}

TEST(Multitasker, VersionBytesAreUnsigned) {
    FakePlatform sys;
    sys.dvPresent = true;
    sys.dvMajor = 255;
    sys.dvMinor = 0;
    run(sys, {});
    EXPECT_NE(sys.out.find("Running under DESQview 255.0\r\n"), std::string::npos);
}

// Text from outside reaches standard error with every control byte
// escaped: C0 (1Fh the last of them), DEL, and C1 (80h to 9Fh, 9Bh a
// terminal's one-byte CSI), alone or in their UTF-8 form after C2h; the
// DOS text's other bytes stay as they are, and so does a UTF-8 character
// that merely has one of 80h to 9Fh among its bytes (Cyrillic "р", an em
// dash), but not a lone byte left of one.
TEST(Diagnostics, ControlBytesOfOutsideTextAreEscaped) {
    FakePlatform sys;
    sys.environment["TRV"] =
        "C:\\\x1f\x7f\x80\x9b\x9f\xa0\xc2\x9b\xc2\xa0\xfe\xd1\x80\xe2\x80\x94\xe2\x9b";
    EXPECT_EQ(run(sys, {"-A2", "ZIP"}), 3);
    EXPECT_NE(
        sys.err.find("C:\\\\x1f\\x7f\\x80\\x9b\\x9f\xa0\\xc2\\x9b\xc2\xa0\xfe\xd1\x80\xe2\x80\x94"
                     "\xe2\\x9b\\CONFIG.TRV"),
        std::string::npos)
        << sys.err;
}

TEST(Multitasker, AbsentPrintsNothing) {
    FakePlatform sys;
    run(sys, {});
    EXPECT_EQ(sys.out.find("DESQview"), std::string::npos);
}

} // namespace
