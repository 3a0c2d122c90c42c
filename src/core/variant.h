// SPDX-License-Identifier: BSD-2-Clause
// The two programs built from these sources differ only in these constants.
// ARC_SECOND_BUILD selects arcm286; without it the build is arcmend.
#ifndef ARCMEND_VARIANT_H
#define ARCMEND_VARIANT_H

namespace arc {
namespace variant {

#ifndef ARC_SECOND_BUILD
constexpr const char* progname = "Arcmend";
constexpr const char* command = "arcmend"; // as standard error names the program
constexpr const char* vmin = "03a";
constexpr bool selfcheck = true;
constexpr bool counters = true;
constexpr const char* example1 =
    "ARCMEND -A2 zip -nobak\n"
    "Converts the Tarvel filearea 2 to ZIP and removes Backup file\n\n";
constexpr const char* example2 =
    "ARCMEND -a102 -N2 ARJ\n"
    "Converts Filearea 102 to ARJ and uses CONFIG.2 for Tarvel Configuration info\n";
#else
constexpr const char* progname = "ARCM286";
constexpr const char* command = "arcm286";
constexpr const char* vmin = "03\xE0";
constexpr bool selfcheck = false;
constexpr bool counters = false;
constexpr const char* example1 = "ARCMEND -A23 zip -nobak\n"
                                 "Converts Filearea 23 to Zip, removes Backup file\n\n";
constexpr const char* example2 = "ARCMEND -a12 -N2 ARJ\n"
                                 "Converts Filearea 12 to ARJ and uses CONFIG.2 for config\n";
#endif

constexpr int vmaj = 1;
constexpr const char* maker = "(c) 2026 Arcmend developers"; // the banner fits 79 columns

} // namespace variant
} // namespace arc

#endif
