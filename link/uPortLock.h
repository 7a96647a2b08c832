// UUCP lock files on POSIX: the LCK..<name> files by which terminal programs (minicom,
// picocom, cu) and this program mark a port they use.
#pragma once

#include <optional>
#include <string>

// False when another live program holds the lock file of sDevice (the device node's name
// as the kernel gives it). A lock file whose process has gone is removed.
bool lockFilesAllowOpen(const std::string& sDevice);

// Writes this program's lock file for sDevice. The lock file's name on success, empty when
// the system has no writable lock folder, nothing when the lock could not be written or
// another program took it: then the port must stay closed.
std::optional<std::string> takeLockFile(const std::string& sDevice);

// Removes this program's lock file sLock (empty: none), if it still is this program's.
void releaseLockFile(const std::string& sLock);
