// SPDX-License-Identifier: BSD-2-Clause
// The whole run on an area in any state that runs, power losses and other
// nodes leave: a lock whose record holds any bytes (still, alive, given
// back or taken over during the run), the leftovers of a swap cut short,
// read-only files, -NOBAK, file systems that exchange names or not, three
// configurations to choose from, calls that fail, a clock that wraps.
// Whatever happens, the old listing or its conversion is still in the area,
// under its name or one the run says; the run never hangs; what standard
// error shows has no control byte; a run that ends with status 0 chose the
// first configuration it could open, and leaves the conversion under the
// listing's name and the old listing as its backup.
//   input: [flags] [flags] [flags] [node] [target] [clock] [step]
//          [fault count] (op, call)... [record length] record...
//          [temp length] temp... [backup length] backup... listing...
#include "../../src/core/arcmend.h"
#include "../../src/core/arealock.h"
#include "../unit/fakeplatform.h"
#include "listingrule.h"

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    unsigned byte() { return at < size ? data[at++] : 0; }
    std::string take(size_t n) {
        const size_t k = std::min(n, size - at);
        std::string s(reinterpret_cast<const char*>(data) + at, k);
        at += k;
        return s;
    }
    std::string rest() { return take(size - at); }
};

// The configuration that names base as the file base directory.
std::string configuration(const std::string& base) {
    std::string c(514, '\0');
    c[513] = (char)base.size();
    return c + base;
}

// The calls that can be made to fail, each at one of its first calls.
const char* const failable[] = {"open",    "create",    "read",    "write",     "rename",
                                "remove",  "removable", "sync",    "syncnames", "exchange",
                                "getfile", "renew",     "rewrite", "ownsdir",   "droplock",
                                "clear",   "makelock",  "record",  "close"};

bool controlfree(const std::string& err) {
    for (size_t i = 0; i < err.size(); i++) {
        const unsigned char c = (unsigned char)err[i];
        if ((c < 0x20 && c != '\n') || c == 0x7F) return false;
        if (c == 0xC2 && i + 1 < err.size() && (unsigned char)err[i + 1] >= 0x80 &&
            (unsigned char)err[i + 1] <= 0x9F)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    const unsigned f1 = in.byte(), f2 = in.byte(), f3 = in.byte();
    const unsigned node = in.byte();
    const char* target = rule::archives[in.byte() % 10];
    const unsigned clock = in.byte();
    const unsigned another = in.byte(); // the step at which another run takes the lock
    FakePlatform sys;
    const unsigned faults = in.byte() % 4;
    for (unsigned k = 0; k < faults; k++) {
        const char* op = failable[in.byte() % (sizeof failable / sizeof failable[0])];
        sys.fail[op].insert(in.byte() % 16);
    }
    const std::string record = in.take(in.byte() * 2); // past what a run reads back
    const std::string temp = in.take(in.byte());
    const std::string backup = in.take(in.byte());
    const std::string listing = in.rest();
    const std::string converted = rule::convert(listing, target).text;

    const bool nobak = f1 & 1;
    const bool nodearg = f1 & 2;
    sys.exchanges = f1 & 4;
    sys.threads = f1 & 8;
    sys.knowsfiles = f1 & 16;
    sys.countsstops = f1 & 32;
    sys.makelockRefused = f1 & 64;
    sys.full = (f1 & 0x80) && (f3 & 0x80);
    if (f2 & 0x80) sys.tickperiod = 86400000; // DOS's clock, which wraps at midnight
    sys.clock = sys.tickperiod ? sys.tickperiod - 1 - clock * 100 : clock * 100;

    // Three file bases, one for each configuration; the first that can be
    // opened is the one converted.
    const std::string trv = "C:\\TARVEL";
    const std::string nodetext = nodearg ? std::to_string(node) : "";
    const std::string candidates[3] = {trv + "\\CONFIG." + nodetext, trv + "\\CONFIG.TRV",
                                       "CONFIG.TRV"};
    const std::string bases[3] = {"C:\\N\\", "C:\\T\\", "C:\\W\\"};
    sys.environment["TRV"] = trv;
    for (int k = 0; k < 3; k++) {
        if (f2 & 1 << k) sys.plant(candidates[k], configuration(bases[k]));
        sys.plant(bases[k] + "AREA1\\FILE001.BBS", "OTHER.ARJ");
    }
    // The configurations are the run's first opens, one each.
    int chosen = -1;
    const std::set<long> failedopens = sys.fail.count("open") ? sys.fail["open"] : std::set<long>();
    for (int k = 0; k < 3 && chosen < 0; k++)
        if (!failedopens.count(k) && sys.files.count(candidates[k])) chosen = k;
    if (chosen < 0) chosen = 0; // the run ends before it looks at any area

    // The area: its listing (or, after a power loss between the swap's two
    // renames, only its backup and the new one), the leftovers, the lock.
    const std::string area = bases[chosen] + "AREA1\\";
    const std::string L = area + "FILE001.BBS", B = area + "FILE001.BAK", T = area + "$$FILES.B!S",
                      A = area + "$$FILES.BAK", D = area + "$$FILES.LCK", H = area + "$$FILES.HLD",
                      O = area + "$$FILES.OLD";
    const bool between = f2 & 8;
    sys.files.erase(L);
    sys.inode.erase(L);
    if (!between) sys.plant(L, listing);
    const unsigned tempform = (f2 >> 4) & 3;
    if (between && tempform == 0) sys.plant(T, converted);
    if (tempform == 1) sys.plant(T, converted);
    if (tempform == 2) sys.plant(T, listing);
    if (tempform == 3) sys.plant(T, temp);
    if (between)
        sys.plant(B, listing);
    else if (f3 & 1)
        sys.plant(B, backup);
    if (f3 & 2) sys.plant(A, backup + "aside");
    if (f3 & 4) sys.readonly.insert(L);
    if (f3 & 8) sys.readonly.insert(B);
    if (f3 & 16) sys.retimed.insert(L);
    const unsigned lockform = (f3 >> 5) & 3;
    if (lockform) {
        sys.dirs.insert(D);
        sys.inode[D] = sys.nextinode++;
        if (lockform >= 2) sys.plant(H, record);
        if (lockform == 3) sys.plant(D + "\\desktop.ini", "");
    }
    if (f2 & 64) sys.plant(O, "a takeover cut short");

    // Another run: the lock's holder alive (its record changes at every
    // pause), giving the lock back, or taking it over from this run.
    long pauses = 0, steps = 0;
    const unsigned liveness = another & 3;
    const long when = another >> 2;
    bool interfered = false;
    sys.onpause = [&](FakePlatform& s) {
        pauses++;
        if (s.guarded.empty() && s.files.count(H)) {
            if (liveness == 1) s.files[H] = std::to_string(pauses) + record; // alive
            if (liveness == 2 && pauses == when) {                           // given back
                s.files.erase(H);
                s.files.erase(D + "\\desktop.ini");
                s.dirs.erase(D);
            }
        }
    };
    sys.before = [&](FakePlatform& s, const std::string&, const std::string&) {
        if (liveness == 3 && ++steps == when && !s.guarded.empty() && s.files.count(H)) {
            s.files[H] = record; // taken over: another's record stands in this run's place
            interfered = true;
        }
    };
    // This run's own record is one that a run reading it back can show.
    std::string own;
    bool ownread = true;
    sys.seen = [&](const char*) {
        if (sys.guarded.empty() || !sys.files.count(H) || interfered) return;
        own = sys.files[H];
        arc::Text<arc::recordcap> who;
        ownread = ownread && arc::recordholder(own.data(), own.size(), who);
    };

    std::vector<std::string> args{"ARCMEND", "-A1"};
    if (nodearg) args.push_back("-N" + nodetext);
    args.push_back(target);
    if (nobak) args.push_back("-NOBAK");
    std::vector<std::vector<char>> store;
    std::vector<char*> argv;
    for (auto& a : args) store.emplace_back(a.begin(), a.end()), store.back().push_back(0);
    for (auto& s : store) argv.push_back(s.data());
    std::jmp_buf ended;
    sys.ended = &ended;
    if (setjmp(ended) == 0) sys.status = arc::main(sys, sys, (int)argv.size(), argv.data());
    sys.before = nullptr;
    sys.onpause = nullptr;
    sys.seen = nullptr;

    if (sys.status < 0 || sys.status > 4) abort(); // 99: it waited longer than any bound
    if (!controlfree(sys.err) || !ownread) abort();
    // A holder that shows signs of life is waited for, never taken over
    // (a record longer than any run writes may change only past what is
    // read back of it).
    if (liveness == 1 && lockform >= 2 && record.size() + 4 < arc::recordcap - 1 &&
        (sys.creates || sys.err.find("took over") != std::string::npos || !sys.files.count(H)))
        abort();
    // A lock taken over says whose it was, where its record says, and the
    // lock made next is of the generation after the record's.
    if (sys.err.find("took over") != std::string::npos && liveness != 1 && lockform) {
        std::string dead = lockform >= 2 ? record.substr(0, arc::recordcap - 1) : "";
        for (char& c : dead)
            if (!c) c = ' ';
        arc::Text<arc::recordcap> who;
        std::string holder =
            arc::recordholder(dead.data(), dead.size(), who) ? who.s : "an unknown run";
        // As far as standard error shows it unescaped.
        for (size_t k = 0; k < holder.size(); k++)
            if ((unsigned char)holder[k] >= 0x80) holder.resize(k);
        if (sys.err.find("took over the lock that " + holder) == std::string::npos) abort();
        if (!own.empty() && arc::generationof(own.data(), own.size()) !=
                                arc::generationof(dead.data(), dead.size()) + 1)
            abort();
    }
    // The old listing, or its conversion, is still there.
    bool kept = false;
    for (const std::string& name : {L, B, T})
        kept = kept || (sys.files.count(name) &&
                        (sys.files[name] == listing || sys.files[name] == converted));
    if (!kept) abort();
    if (sys.status != 0 || interfered) return 0;
    for (int k = 0; k < 3; k++)
        if (k != chosen && sys.files[bases[k] + "AREA1\\FILE001.BBS"] != "OTHER.ARJ") abort();
    if (sys.files[L] != converted) abort();
    if (!between && !nobak && sys.files[B] != listing) abort();
    return 0;
}
