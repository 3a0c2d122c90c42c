// SPDX-License-Identifier: BSD-2-Clause
#include "identity.h"

namespace win {

Identity identityof(HANDLE h) {
    Identity id;
    BY_HANDLE_FILE_INFORMATION info;
    // On failure known is still false, and same() matches such an identity with nothing, not even
    // another unknown one.
    if (!GetFileInformationByHandle(h, &info)) return id;
    id.volume = info.dwVolumeSerialNumber;
    id.high = info.nFileIndexHigh;
    id.low = info.nFileIndexLow;
    id.known = true;
    return id;
}

Identity identify(const char* path) {
    // Access 0 is enough to query the file's information; without FILE_FLAG_BACKUP_SEMANTICS a
    // directory would not open, and ownsdir could never confirm the lock's.
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return Identity();
    const Identity id = identityof(h);
    CloseHandle(h);
    return id;
}

} // namespace win
