// SPDX-License-Identifier: BSD-2-Clause
// The POSIX mapping of DOS paths, against a small scratch tree whose names
// come in several cases and lengths.  Resolution must never crash or read
// past a buffer; a text with a drive must always land under the directory
// the drive names, and one without a drive, "..", or a leading separator
// under the current directory, as one name in a directory the run holds
// open.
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

int removeentry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}

void removetree() {
    nftw(top.c_str(), removeentry, 16, FTW_DEPTH | FTW_PHYS);
}

void touch(const std::string& path) {
    if (FILE* f = fopen(path.c_str(), "w")) fclose(f);
}

void maketree(const std::string& top) {
    for (const std::string& root : {top + "/cwd", top + "/c"}) {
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
        if (drive) {
            if ((dos[0] | 0x20) != 'c') abort(); // only C: is mapped
            if (path != driveroot && path.compare(0, driveroot.size() + 1, driveroot + "/") != 0)
                abort();
            if (hasdotdot(path.substr(driveroot.size()))) abort();
        } else if (path.compare(0, cwdroot.size() + 1, cwdroot + "/") != 0 || hasdotdot(path)) {
            abort();
        }
    }
    return 0;
}
