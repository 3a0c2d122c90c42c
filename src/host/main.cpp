// Start-up of the host programs.
#include "../core/arcmend.h"
#include "hostplatform.h"

int main(int argc, char** argv) {
    host::HostPlatform platform;
    return arc::main(platform, argc, argv);
}
