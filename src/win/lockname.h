// SPDX-License-Identifier: BSD-2-Clause
// The name of the area's lock: a named mutex for the full path of the
// listing's directory, however that is spelled.
#ifndef ARCMEND_LOCKNAME_H
#define ARCMEND_LOCKNAME_H

namespace win {

// The mutex name for the directory holding path, the same length for every
// directory: a prefix and a hash of the directory's full name in upper
// case.  False when the path has no full form (nothing there to guard).
// name needs room for 32 bytes.
bool lockname(const char* path, char* name, unsigned cap);

} // namespace win

#endif
