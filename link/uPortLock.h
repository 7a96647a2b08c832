// UUCP lock files on POSIX: the LCK..<name> files by which terminal programs (minicom,
// picocom, cu) and this program mark a port they use. A lock counts only when its owner
// could use the device itself: the lock folder is writable by every account, and a lock
// of anybody else would keep the port from its users.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// The lock files of one device, judged against who may use it.
class TPortLocks {
  public:
    // sDevice: the device node's name as the kernel gives it; fdNode and stDevice: the
    // node as the one resolution of the port's name found it.
    TPortLocks(const std::string& sDevice, int fdNode, const struct stat& stDevice);

    // False when a live program of a user of the device holds the port's lock file. A lock
    // whose process has gone, or whose owner could not use the device, is removed; one
    // that cannot be removed is passed by (stalePassed).
    bool allowOpen();

    // Writes this program's lock file. Its name on success; empty when the system has no
    // writable lock folder or a stale lock that was passed by holds the name; nothing when
    // the lock could not be written or another program took it: then the port must stay
    // closed.
    std::optional<std::string> take();

    // A stale or unfounded lock could not be removed and was passed by.
    bool stalePassed() const { return FbStalePassed; }

    // Whether the account nUid, which has the group nGroup, could open the device for
    // reading and writing (root, the owner, the group, an ACL entry).
    bool mayUse(uid_t nUid, gid_t nGroup) const;

    // An entry of the device's access ACL.
    struct TAclEntry {
        unsigned nTag;
        unsigned nPermission;
        uint32_t nId;
    };

  private:
    std::string FsDevice;
    uid_t FnOwner;
    gid_t FnGroup;
    mode_t FnMode;
    std::vector<TAclEntry> FAcl;
    bool FbAccessKnown = false;
    bool FbStalePassed = false;
};

// Removes this program's lock file sLock (empty: none), if it still is this program's.
void releaseLockFile(const std::string& sLock);
