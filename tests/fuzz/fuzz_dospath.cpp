// SPDX-License-Identifier: BSD-2-Clause
// The POSIX mapping of DOS paths, against a small scratch tree whose names
// come in several cases and lengths, with links of every kind among them.
// Resolution must never crash, hang or read past a buffer; a text with a
// drive must always land under the directory the drive names, and one
// without a drive, "..", or a leading separator under the current
// directory, as one name in a directory the run holds open: elsewhere only
// through a link that may be followed, never through another user's.
//   input: the DOS text
#include "../../src/posix/dospath.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string top;       // the scratch tree, removed at exit
std::string driveroot; // what DOSDRIVE_C names
std::string cwdroot;   // the current directory
bool foreign = false;  // FOREIGN, the link to forbidden, is another user's

int removeentry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}

void removetree() {
    nftw(top.c_str(), removeentry, 16, FTW_DEPTH | FTW_PHYS);
}

void touch(const std::string& path) {
    if (FILE* f = fopen(path.c_str(), "w")) fclose(f);
}

// The links in each root: to a directory beside them, through another, out
// of the root, to themselves and each other, to nothing, to a file, and up.
// FOREIGN leads to the one directory nothing else leads to, and belongs to
// another user (where this one may give it away, as root may): it is never
// followed.
void makelinks(const std::string& root) {
    const char* const links[][2] = {{"LINKDIR", "AREA1"},
                                    {"CHAIN", "LINKDIR"},
                                    {"OUTSIDE", "../elsewhere"},
                                    {"LOOP", "LOOP"},
                                    {"PING", "PONG"},
                                    {"PONG", "PING"},
                                    {"DANGLING", "gone"},
                                    {"FILELINK", "AREA1/FILE002.BBS"},
                                    {"AREA1/UP", ".."},
                                    {"FOREIGN", "../forbidden"}};
    for (const auto& link : links)
        if (symlink(link[1], (root + "/" + link[0]).c_str()) != 0) abort();
    foreign = lchown((root + "/FOREIGN").c_str(), 12345, 12345) == 0;
}

void maketree(const std::string& top) {
    for (const std::string& root :
         {top + "/cwd", top + "/c", top + "/elsewhere", top + "/forbidden"}) {
        mkdir(root.c_str(), 0755);
        for (const char* d : {"AREA1", "area1", "Files", "TARVELBB", "LongDirectoryName"}) {
            const std::string dir = root + "/" + d;
            mkdir(dir.c_str(), 0755);
            for (const char* f : {"FILE002.BBS", "file002.bbs", "CONFIG", "config.trv", "A.B"})
                touch(dir + "/" + f);
        }
        touch(root + "/CONFIG");
        touch(root + "/Config.Trv");
    }
    makelinks(top + "/cwd");
    makelinks(top + "/c");
}

// Whether path is root or lies under it.
bool under(const std::string& path, const std::string& root) {
    return path == root || path.compare(0, root.size() + 1, root + "/") == 0;
}

bool hasdotdot(const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

// Where the resolved name lies on the host: its directory as the kernel
// names it, then the name.
std::string hostpath(const posix::Resolved& r) {
    char link[64], dir[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", r.dir);
    const ssize_t n = readlink(link, dir, sizeof dir - 1);
    if (n <= 0) abort();
    dir[n] = 0;
    return std::string(dir) + "/" + r.name;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char scratch[] = "/tmp/arcmend-fuzz-dospath.XXXXXX";
    char real[4096];
    if (!mkdtemp(scratch) || !realpath(scratch, real)) abort();
    top = real;
    atexit(removetree);
    maketree(top);
    driveroot = top + "/c";
    setenv("DOSDRIVE_C", driveroot.c_str(), 1);
    unsetenv("DOSDRIVE_D");
    cwdroot = top + "/cwd";
    if (chdir(cwdroot.c_str()) != 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string dos;
    for (size_t i = 0; i < size && i < 1500; i++) dos += data[i] ? (char)data[i] : '\\';
    posix::forgetspellings();
    posix::Resolved r;
    // Twice: the second resolution comes from the run's remembered spellings.
    for (int pass = 0; pass < 2; pass++) {
        if (!posix::resolve(dos.c_str(), r)) return 0;
        if (strnlen(r.name, sizeof r.name) >= sizeof r.name || !r.name[0]) abort();
        if (strchr(r.name, '/')) abort(); // one name, never a path
        (void)posix::twins(dos.c_str());
        const bool drive = dos.size() >= 2 && dos[1] == ':' && isalpha((unsigned char)dos[0]);
        const bool leading = !dos.empty() && (dos[0] == '\\' || dos[0] == '/');
        // A path on a drive never leaves it, ".." or not; one on no drive
        // may climb above the current directory.
        if (!drive && (dos.find("..") != std::string::npos || leading)) continue;
        const std::string path = hostpath(r);
        // Nothing but FOREIGN leads to forbidden.
        if (foreign && under(path, top + "/forbidden")) abort();
        // The only way out of a root is OUTSIDE.
        const bool outside = under(path, top + "/elsewhere");
        if (drive) {
            if ((dos[0] | 0x20) != 'c') abort(); // only C: is mapped
            if (!under(path, driveroot) && !outside) abort();
            if (hasdotdot(path.substr(driveroot.size()))) abort();
        } else if ((!under(path, cwdroot) || path == cwdroot) && !outside) {
            abort();
        } else if (hasdotdot(path)) {
            abort();
        }
    }
    return 0;
}
