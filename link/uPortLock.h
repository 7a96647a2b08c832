// UUCP lock files on POSIX: the LCK..<name> files by which terminal programs (minicom,
// picocom, cu) and this program mark a port they use. A lock counts only when the process
// it names could use the device itself, and runs as the lock file's owner: the lock folder
// is writable by every account, and a lock of anybody else would keep the port from its
// users.
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// What became of this program's own lock file.
enum class TLockTake {
    Taken,      // written; lockFile() names it
    Unmarked,   // no writable lock folder, or a stale lock passed by holds the name
    Unwritable, // the lock could not be written: the port must stay closed
    Held,       // another program took the name meanwhile: the port must stay closed
};

// The lock files of one device, judged against who may use it.
class TPortLocks {
  public:
    // sDevice: the device node's name as the kernel gives it; fdNode and stDevice: the
    // node as the one resolution of the port's name found it.
    TPortLocks(const std::string& sDevice, int fdNode, const struct stat& stDevice);

    // Called only while this program holds the port (its advisory lock and exclusive
    // mode), so that no lock is removed for a program that already holds it. False when a
    // lock file of the port is honoured (holder() names its process when it has one). A
    // lock whose process has gone, or that cannot mark a use of the device, is removed; one
    // that cannot be removed is passed by (stalePassed).
    bool judge();

    // Reads the lock files without touching them: the process of an honoured lock, 0 when
    // none is known. For a port that another program keeps from this one.
    pid_t findHolder() const;

    // The process of the lock that judge() or take() found honoured; 0: none known.
    pid_t holder() const { return FnHolder; }

    // Writes this program's lock file (after judge()).
    TLockTake take();
    // The lock file that take() wrote.
    const std::string& lockFile() const { return FsLockFile; }

    // A stale or unfounded lock could not be removed and was passed by.
    bool stalePassed() const { return FbStalePassed; }

    // Whether an account with the user nUid and the groups (its primary group among them)
    // could open the device for reading and writing (root, the owner, the group, an ACL
    // entry).
    bool mayUse(uid_t nUid, const std::vector<gid_t>& groups) const;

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
    pid_t FnHolder = 0;
    std::string FsLockFile;
};

// Removes this program's lock file sLock (empty: none), if it still is this program's.
void releaseLockFile(const std::string& sLock);
