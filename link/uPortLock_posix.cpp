// UUCP lock files on POSIX: reading another program's, writing and removing this one's.
#include "uPortLock.h"

#include "uRS232.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifdef __linux__
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/random.h>
#include <sys/xattr.h>
#endif

namespace {

// UUCP lock files: terminal programs (minicom, picocom, cu) mark a port they use with
// LCK..<name> in the lock directory, holding their process id. /var/lock is a link to
// /run/lock on most systems; both are looked at.
const char* const cLockDirs[] = {"/run/lock", "/var/lock"};

// The lock file name of a port: its name below /dev with "/" as "_" (LCK..ttyUSB0,
// LCK..pts_3), as the terminal programs write it.
std::string lockFileName(const std::string& sDevice) {
    std::string sName = sDevice.rfind("/dev/", 0) == 0 ? sDevice.substr(5)
                                                       : std::filesystem::path(sDevice).filename().string();
    for (char& ch : sName)
        if (ch == '/')
            ch = '_';
    return "LCK.." + sName;
}

// Free: no lock file. Held: the lock of a live program of someone who may use the
// device, or one whose meaning only its writer knows. Stale: its process has gone.
// Unfounded: its owner could not use the device, so it cannot mark a use of it.
enum class TLockState { Free, Held, Stale, Unfounded };

// What a lock file said when it was read, and which file it was.
struct TLockRead {
    TLockState state = TLockState::Held;
    pid_t nPid = 0;
    dev_t nDevice = 0;
    ino_t nInode = 0;
};

bool isTextByte(unsigned char ch) {
    return (ch >= 0x20 && ch <= 0x7E) || ch == '\t' || ch == '\r' || ch == '\n';
}

// The process id in a lock file's bytes, in the forms that terminal programs write: the
// decimal number right-aligned in ten characters and a line end ("%10d\n"; minicom adds a
// space, its name and the user before the line end), or the old 4-byte binary number,
// which is taken only when its bytes are no text ("1 \r\n" is text, not the process
// 168632369). 0 for anything else: a lock that cannot be read is another program's and
// only that program knows what it means.
pid_t lockFilePid(const char* pBytes, size_t nBytes) {
    size_t i = 0;
    while (i < nBytes && pBytes[i] == ' ')
        ++i;
    const size_t nFirstDigit = i;
    long long nValue = 0;
    while (i < nBytes && pBytes[i] >= '0' && pBytes[i] <= '9' && i - nFirstDigit < 10)
        nValue = nValue * 10 + (pBytes[i++] - '0');
    const bool bNumber = i > nFirstDigit && i <= 10 && nValue > 0 && nValue <= INT32_MAX;
    if (bNumber && i + 1 == nBytes && pBytes[i] == '\n')
        return static_cast<pid_t>(nValue);
    if (bNumber && i + 1 < nBytes && pBytes[i] == ' ' && pBytes[nBytes - 1] == '\n') {
        for (size_t j = i; j + 1 < nBytes; ++j)
            if (static_cast<unsigned char>(pBytes[j]) < 0x20 || static_cast<unsigned char>(pBytes[j]) > 0x7E)
                return 0;
        return static_cast<pid_t>(nValue);
    }
    if (nBytes == 4 && !std::all_of(pBytes, pBytes + 4,
                                    [](char ch) { return isTextByte(static_cast<unsigned char>(ch)); })) {
        int32_t nBinary = 0;
        std::memcpy(&nBinary, pBytes, sizeof(nBinary));
        return nBinary > 0 ? static_cast<pid_t>(nBinary) : 0;
    }
    return 0;
}

// Who may use a device: the group list of an account, and the mode bits and the access
// ACL of the device node.
std::vector<gid_t> groupsOf(uid_t nUid, gid_t nFileGroup) {
    // The lock file's group is one its owner had when it made the file: an account can
    // only give its files a group of its own.
    std::vector<gid_t> groups{nFileGroup};
    std::vector<char> buffer(16384);
    passwd account{};
    passwd* pFound = nullptr;
    if (::getpwuid_r(nUid, &account, buffer.data(), buffer.size(), &pFound) != 0 || pFound == nullptr)
        return groups;
    int nCount = 64;
    std::vector<gid_t> list(static_cast<size_t>(nCount));
    if (::getgrouplist(account.pw_name, account.pw_gid, list.data(), &nCount) < 0) {
        list.resize(static_cast<size_t>(nCount));
        if (::getgrouplist(account.pw_name, account.pw_gid, list.data(), &nCount) < 0)
            nCount = 0;
    }
    list.resize(static_cast<size_t>(std::max(nCount, 0)));
    groups.insert(groups.end(), list.begin(), list.end());
    return groups;
}

bool grantsReadWrite(unsigned nPermission) {
    return (nPermission & 6u) == 6u;
}

// The device node's access ACL from the kernel's extended attribute. False when it is
// there but malformed: then who may use the device is not known.
bool readAccessAcl(int fdNode, std::vector<TPortLocks::TAclEntry>& entries) {
#ifdef __linux__
    char sPath[40];
    std::snprintf(sPath, sizeof(sPath), "/proc/self/fd/%d", fdNode);
    std::array<unsigned char, 4096> bytes{};
    const ssize_t n = ::getxattr(sPath, "system.posix_acl_access", bytes.data(), bytes.size());
    if (n < 0)
        return errno == ENODATA || errno == ENOTSUP;
    const auto little16 = [&](size_t i) { return static_cast<unsigned>(bytes[i] | bytes[i + 1] << 8); };
    const auto little32 = [&](size_t i) {
        return static_cast<uint32_t>(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16) |
               static_cast<uint32_t>(bytes[i + 3]) << 24;
    };
    const size_t nHeader = sizeof(posix_acl_xattr_header);
    const size_t nEntry = sizeof(posix_acl_xattr_entry);
    if (static_cast<size_t>(n) < nHeader || (static_cast<size_t>(n) - nHeader) % nEntry != 0 ||
        little32(0) != POSIX_ACL_XATTR_VERSION)
        return false;
    for (size_t i = nHeader; i < static_cast<size_t>(n); i += nEntry)
        entries.push_back({little16(i), little16(i + 2), little32(i + 4)});
    return true;
#else
    (void)fdNode;
    (void)entries;
    return true;
#endif
}

} // namespace

TPortLocks::TPortLocks(const std::string& sDevice, int fdNode, const struct stat& stDevice)
    : FsDevice(sDevice), FnOwner(stDevice.st_uid), FnGroup(stDevice.st_gid), FnMode(stDevice.st_mode) {
    FbAccessKnown = readAccessAcl(fdNode, FAcl);
}

// Read and write access as the kernel checks it: owner, named users, the owning and the
// named groups (through the ACL's mask), others.
bool TPortLocks::mayUse(uid_t nUid, gid_t nFileGroup) const {
    if (nUid == 0 || !FbAccessKnown)
        return true;
    if (nUid == FnOwner)
        return grantsReadWrite(FnMode >> 6);
    const std::vector<gid_t> groups = groupsOf(nUid, nFileGroup);
    const auto isMember = [&](gid_t nGroup) {
        return std::find(groups.begin(), groups.end(), nGroup) != groups.end();
    };
    if (FAcl.empty()) {
        if (isMember(FnGroup))
            return grantsReadWrite(FnMode >> 3);
        return grantsReadWrite(FnMode);
    }
#ifdef __linux__
    unsigned nMask = 7;
    for (const TAclEntry& e : FAcl)
        if (e.nTag == ACL_MASK)
            nMask = e.nPermission;
    for (const TAclEntry& e : FAcl)
        if (e.nTag == ACL_USER && e.nId == nUid)
            return grantsReadWrite(e.nPermission & nMask);
    bool bGroupMatched = false;
    for (const TAclEntry& e : FAcl) {
        const bool bMatch = (e.nTag == ACL_GROUP_OBJ && isMember(FnGroup)) ||
                            (e.nTag == ACL_GROUP && isMember(static_cast<gid_t>(e.nId)));
        if (bMatch && grantsReadWrite(e.nPermission & nMask))
            return true;
        bGroupMatched = bGroupMatched || bMatch;
    }
    if (bGroupMatched)
        return false;
#endif
    return grantsReadWrite(FnMode);
}

namespace {

// Opens nothing: a FIFO, a device or a link planted under the lock name is never opened,
// only looked at through this descriptor.
int resolveLockName(const std::string& sFile) {
#ifdef O_PATH
    return ::open(sFile.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
#else
    return ::open(sFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
#endif
}

// The regular file that fdName resolved to, opened for reading without a second lookup.
int openResolvedLock(int fdName) {
#ifdef O_PATH
    char sPath[40];
    std::snprintf(sPath, sizeof(sPath), "/proc/self/fd/%d", fdName);
    return ::open(sPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
#else
    return ::dup(fdName);
#endif
}

// Up to 128 bytes of the file; SIZE_MAX when it cannot be read or is longer than a lock.
size_t readLockBytes(int fd, char* pText, size_t nSize) {
    size_t nRead = 0;
    while (nRead < nSize) {
        const ssize_t n = ::read(fd, pText + nRead, nSize - nRead);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return SIZE_MAX;
        if (n == 0)
            return nRead;
        nRead += static_cast<size_t>(n);
    }
    return SIZE_MAX;
}

// Reads a lock file through one resolution of its name. pLocks (null: this program's own
// lock) judges whether the lock's owner could use the device at all.
TLockRead readLockFile(const std::string& sFile, const TPortLocks* pLocks) {
    TLockRead lock;
    const int fdName = resolveLockName(sFile);
    if (fdName < 0) {
        lock.state = errno == ENOENT ? TLockState::Free : TLockState::Held;
        return lock;
    }
    struct stat st {};
    if (::fstat(fdName, &st) != 0) {
        ::close(fdName);
        return lock;
    }
    lock.nDevice = st.st_dev;
    lock.nInode = st.st_ino;
    const bool bOwnerMayUse = pLocks == nullptr || pLocks->mayUse(st.st_uid, st.st_gid);
    // What is no lock of a live process reads as held when a user of the device wrote it
    // (only its writer knows what it means), as unfounded when anybody else did.
    lock.state = bOwnerMayUse ? TLockState::Held : TLockState::Unfounded;
    const int fd = S_ISREG(st.st_mode) ? openResolvedLock(fdName) : -1;
    ::close(fdName);
    if (fd < 0)
        return lock;
    char sText[128];
    const size_t nRead = readLockBytes(fd, sText, sizeof(sText));
    ::close(fd);
    if (nRead == SIZE_MAX)
        return lock;
    lock.nPid = lockFilePid(sText, nRead);
    if (lock.nPid == 0)
        return lock;
    // A process that exists but belongs to another user answers EPERM: it is alive.
    if (::kill(lock.nPid, 0) != 0 && errno != EPERM)
        lock.state = TLockState::Stale;
    return lock;
}

enum class TRemoval { Removed, Replaced, Refused };

// Removes the lock file that was read, and only that one: another program may have
// replaced a stale lock with its own fresh one since it was read.
TRemoval removeLockFileRead(const std::string& sFile, dev_t nDevice, ino_t nInode) {
    struct stat st {};
    if (::lstat(sFile.c_str(), &st) != 0)
        return errno == ENOENT ? TRemoval::Removed : TRemoval::Refused;
    if (st.st_dev != nDevice || st.st_ino != nInode)
        return TRemoval::Replaced;
    if (::unlink(sFile.c_str()) == 0 || errno == ENOENT)
        return TRemoval::Removed;
    // In the sticky lock folder only the file's owner and root may remove it.
    return TRemoval::Refused;
}

} // namespace

// False when a live program of a user of the device holds the port's lock file. A lock
// that is stale or unfounded is removed; one that cannot be removed is passed by (the
// advisory lock and the exclusive mode keep other programs off the port) and remembered.
// One of this program's own is left to the advisory lock, which refuses the open if this
// program really has the port open already.
bool TPortLocks::allowOpen() {
    const std::string sName = lockFileName(FsDevice);
    for (const char* pDir : cLockDirs) {
        const std::string sFile = std::string(pDir) + "/" + sName;
        // A lock that changes while it is looked at is looked at again, a few times.
        constexpr int cLookups = 3;
        bool bSettled = false;
        for (int nLookup = 0; nLookup < cLookups && !bSettled; ++nLookup) {
            const TLockRead lock = readLockFile(sFile, this);
            switch (lock.state) {
            case TLockState::Free:
                bSettled = true;
                break;
            case TLockState::Held:
                if (lock.nPid != ::getpid())
                    return false;
                bSettled = true;
                break;
            case TLockState::Stale:
            case TLockState::Unfounded: {
#ifdef KORVEX_TEST_HOOKS
                if (gPortOpenTestHook != nullptr)
                    gPortOpenTestHook(TPortOpenPoint::StaleLockFound);
#endif
                const TRemoval removal = removeLockFileRead(sFile, lock.nDevice, lock.nInode);
                FbStalePassed = FbStalePassed || removal == TRemoval::Refused;
                bSettled = removal != TRemoval::Replaced;
                break;
            }
            }
        }
        if (!bSettled)
            return false;
    }
    return true;
}

#ifdef __linux__
namespace {

// A temporary name nobody can foresee: another user who made it first would keep the
// lock file from being written.
std::string unforeseeableName() {
    uint8_t bytes[12] = {};
    size_t nGot = 0;
    while (nGot < sizeof(bytes)) {
        const ssize_t n = ::getrandom(bytes + nGot, sizeof(bytes) - nGot, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::string();
        nGot += static_cast<size_t>(n);
    }
    std::string sName = "LTMP.korvex.";
    for (uint8_t b : bytes) {
        const char* const cHex = "0123456789abcdef";
        sName += cHex[b >> 4];
        sName += cHex[b & 0x0F];
    }
    return sName;
}

// Writes the whole text or reports failure. A file-size limit (ulimit -f) answers the
// write with SIGXFSZ, which would end the program: the signal is blocked on this thread
// for the write and, when the write raised it, taken back before it is let through.
bool writeWhole(int fd, const char* pText, size_t nText) {
    sigset_t xfsz;
    sigemptyset(&xfsz);
    sigaddset(&xfsz, SIGXFSZ);
    sigset_t previous;
    if (::pthread_sigmask(SIG_BLOCK, &xfsz, &previous) != 0)
        return false;
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    const bool bPendingBefore = sigismember(&pendingBefore, SIGXFSZ) == 1;
    ssize_t n = 0;
    do
        n = ::write(fd, pText, nText);
    while (n < 0 && errno == EINTR);
    const int nError = errno;
    sigset_t pendingAfter;
    sigpending(&pendingAfter);
    if (!bPendingBefore && sigismember(&pendingAfter, SIGXFSZ) == 1) {
        const timespec noWait{0, 0};
        (void)::sigtimedwait(&xfsz, nullptr, &noWait);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = nError;
    return n == static_cast<ssize_t>(nText);
}

} // namespace
#endif

// Writes this program's lock file in the first lock directory it may write to: the file
// is made whole under an unforeseeable name and then linked to the lock name, which
// fails if another program has just taken it. The lock name on success, empty when the
// lock could not be written or another program took it: then the port stays closed. A
// system without a writable lock directory leaves the port unmarked, as other programs
// there do, and so does a stale lock that was passed by.
std::optional<std::string> TPortLocks::take() {
#ifndef __linux__
    return std::string();
#else
    for (const char* pDir : cLockDirs) {
        if (::access(pDir, W_OK) != 0)
            continue;
        const std::string sLock = std::string(pDir) + "/" + lockFileName(FsDevice);
        const std::string sTempName = unforeseeableName();
        if (sTempName.empty())
            return std::nullopt;
        const std::string sTemp = std::string(pDir) + "/" + sTempName;
        const int fd = ::open(sTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            return std::nullopt;
        // Readable by all whatever the umask (the station's is 0077): a lock that others
        // cannot read is one they cannot tell stale.
        char sText[16];
        const int nText = std::snprintf(sText, sizeof(sText), "%10d\n", static_cast<int>(::getpid()));
        const bool bWritten = ::fchmod(fd, 0644) == 0 && writeWhole(fd, sText, static_cast<size_t>(nText));
        const bool bClosed = ::close(fd) == 0;
        const bool bLinked = bWritten && bClosed && ::link(sTemp.c_str(), sLock.c_str()) == 0;
        const int nError = errno;
        ::unlink(sTemp.c_str());
        if (bLinked)
            return sLock;
        if (bWritten && bClosed && nError == EEXIST) {
            const TLockRead lock = readLockFile(sLock, this);
            if (lock.state == TLockState::Held && lock.nPid == ::getpid())
                return sLock;
            if (FbStalePassed && (lock.state == TLockState::Stale || lock.state == TLockState::Unfounded))
                return std::string();
        }
        return std::nullopt;
    }
    return std::string();
#endif
}

// Removes this program's lock file, if it still is this program's.
void releaseLockFile(const std::string& sLock) {
    if (sLock.empty())
        return;
    const TLockRead lock = readLockFile(sLock, nullptr);
    if (lock.state == TLockState::Held && lock.nPid == ::getpid())
        removeLockFileRead(sLock, lock.nDevice, lock.nInode);
}
