// SPDX-License-Identifier: BSD-2-Clause
// The POSIX mapping of DOS paths, against a small scratch tree whose names
// come in several cases and lengths.  Resolution must never crash or read
// past a buffer, and a text without ".." and without a leading separator
// must always land under the directory its drive (or the current
// directory) names.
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

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char scratch[] = "/tmp/arcmend-fuzz-dospath.XXXXXX";
    if (!mkdtemp(scratch)) abort();
    top = scratch;
    atexit(removetree);
    maketree(top);
    driveroot = top + "/c";
    setenv("DOSDRIVE_C", driveroot.c_str(), 1);
    unsetenv("DOSDRIVE_D");
    if (chdir((top + "/cwd").c_str()) != 0) abort();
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
        if (strnlen(r.path, sizeof r.path) >= sizeof r.path) abort();
        (void)posix::twins(dos.c_str());
        const bool drive = dos.size() >= 2 && dos[1] == ':' && isalpha((unsigned char)dos[0]);
        const bool leading = !dos.empty() && (dos[0] == '\\' || dos[0] == '/');
        if (dos.find("..") != std::string::npos || leading) continue;
        const std::string path = r.path;
        if (drive) {
            if ((dos[0] | 0x20) != 'c') abort(); // only C: is mapped
            if (path != driveroot && path.compare(0, driveroot.size() + 1, driveroot + "/") != 0)
                abort();
            if (hasdotdot(path.substr(driveroot.size()))) abort();
        } else if (path.empty() || path[0] == '/' || hasdotdot(path)) {
            abort();
        }
    }
    return 0;
}
