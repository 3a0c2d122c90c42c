// SPDX-License-Identifier: BSD-2-Clause
// The whole run on an in-memory platform, with random configuration bytes,
// TRV values and options: no path may run past its field, none may be cut
// into another name, and a run that ends with status 0 leaves the listing
// converted.
//   input: [TRV length] TRV... [option length] option... configuration...
#include "../../src/core/arcmend.h"
#include "../unit/fakeplatform.h"

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    auto take = [&](size_t n) {
        std::string s;
        while (n-- && at < size) {
            char c = (char)data[at++];
            s += c ? c : '0';
        }
        return s;
    };
    const size_t trvlen = at < size ? data[at++] * 5 : 0; // up to 1275 bytes
    const std::string trv = take(trvlen);
    const size_t optlen = at < size ? data[at++] % 8 : 0;
    const std::string option = take(optlen);
    const std::string config(reinterpret_cast<const char*>(data) + at, size - at);

    FakePlatform sys;
    sys.environment["TRV"] = trv;
    for (const char* name : {"\\CONFIG.", "\\CONFIG.TRV", "\\CONFIG.2"})
        sys.files[trv + name] = config;
    sys.files["CONFIG.TRV"] = config;
    // Whatever listing the configuration leads to exists.
    size_t longest = 0;
    sys.seen = [&](const char* path) {
        longest = std::max(longest, strlen(path));
        const size_t n = strlen(path);
        if (n > 4 && strcmp(path + n - 4, ".BBS") == 0 && !sys.files.count(path))
            sys.files[path] = "A.ARJ B.TXT";
    };

    std::vector<std::string> args{"ARCM286", "-A" + option, "-N2", "zip"};
    std::vector<std::vector<char>> store;
    std::vector<char*> argv;
    for (auto& a : args) store.emplace_back(a.begin(), a.end()), store.back().push_back(0);
    for (auto& s : store) argv.push_back(s.data());
    std::jmp_buf ended;
    sys.ended = &ended;
    if (setjmp(ended) == 0) sys.status = arc::main(sys, sys, (int)argv.size(), argv.data());

    if (longest >= arc::confcap) abort();
    if (sys.status == 0) {
        bool converted = false;
        for (auto& f : sys.files) converted = converted || f.second == "A.ZIP B.TXT";
        if (!converted) abort();
    }
    return 0;
}
