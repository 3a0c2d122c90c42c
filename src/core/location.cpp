// SPDX-License-Identifier: BSD-2-Clause
// Where an area's listing is: its name, its area directory and the parts
// of a DOS path.
#include "location.h"

namespace arc {

namespace {

// A byte DOS accepts in a file name.
bool dosnamechar(char c) {
    if ((unsigned char)c <= ' ') return false;
    for (const char* bad = "\"*+,./:;<=>?[\\]|"; *bad; bad++)
        if (c == *bad) return false;
    return true;
}

} // namespace

bool dosname(const char* s, unsigned long longest) {
    unsigned long n = 0;
    for (; s[n]; n++)
        if (!dosnamechar(s[n])) return false;
    return n <= longest;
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

} // namespace arc
