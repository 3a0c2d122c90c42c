// SPDX-License-Identifier: BSD-2-Clause
// Start-up of the host programs.
#include "../core/arcmend.h"
#include "posixplatform.h"

int main(int argc, char** argv) {
    posix::PosixPlatform platform;
    return arc::main(platform, argc, argv);
}
