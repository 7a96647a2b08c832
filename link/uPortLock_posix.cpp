// UUCP lock files on POSIX: reading another program's, writing and removing this one's.
#include "uPortLock.h"

#include "uPortOpenHook.h"
#include "uSysFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// The groups of a lock file's owner as the user database and the file itself tell them:
// only for a lock that names no process, whose writer cannot be asked. A live holder is
// judged by its own groups, as the kernel has them (processCredentials).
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
    std::array<unsigned char, 4096> bytes{};
    const ssize_t n =
        ::getxattr(descriptorPath(fdNode).c_str(), "system.posix_acl_access", bytes.data(), bytes.size());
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
bool TPortLocks::mayUse(uid_t nUid, const std::vector<gid_t>& groups) const {
    if (nUid == 0 || !FbAccessKnown)
        return true;
    if (nUid == FnOwner)
        return grantsReadWrite(FnMode >> 6);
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

// Where the kernel shows its processes. A test build may show a tree of its own instead,
// to stand for a /proc that hides other users' processes (hidepid).
std::string procRoot() {
#ifdef KORVEX_TEST_HOOKS
    if (const char* p = std::getenv("KORVEX_PROC_ROOT"); p != nullptr && *p != '\0')
        return p;
#endif
    return "/proc";
}

// A process's real user, real group and supplementary groups, as the kernel has them.
struct TProcessCredentials {
    uid_t nUid = 0;
    std::vector<gid_t> groups; // the real group first
};

// A decimal id as the kernel writes it: digits only, below the "no id" value (uint32 -1).
bool parseId(const std::string& sText, uint32_t& nId) {
    if (sText.empty() || sText.size() > 10 || sText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long long nValue = std::stoull(sText);
    if (nValue >= UINT32_MAX)
        return false;
    nId = static_cast<uint32_t>(nValue);
    return true;
}

// The ids of a status line after its tag, split at cSeparator, each a valid id; nCount
// of them when nCount > 0. "Groups:" ends its list with a separator, or is empty.
bool parseIdList(const std::string& sValue, char cSeparator, size_t nCount, std::vector<uint32_t>& ids) {
    size_t nStart = 0;
    while (nStart < sValue.size()) {
        size_t nEnd = sValue.find(cSeparator, nStart);
        if (nEnd == std::string::npos)
            nEnd = sValue.size();
        uint32_t nId = 0;
        if (!parseId(sValue.substr(nStart, nEnd - nStart), nId))
            return false;
        ids.push_back(nId);
        nStart = nEnd + 1;
    }
    return nCount == 0 || ids.size() == nCount;
}

// The list of a "Groups:" line: "Groups:\t5 20 " with a space after every group, or with a
// space alone (the kernel writes the last space always; older kernels wrote none without
// a group).
bool parseGroupsLine(const std::string& sLine, std::vector<uint32_t>& groups) {
    if (sLine.rfind("Groups:\t", 0) != 0)
        return false;
    const std::string sList = sLine.substr(8);
    if (sList.empty())
        return true;
    return sList.back() == ' ' && parseIdList(sList.substr(0, sList.size() - 1), ' ', 0, groups);
}

// The "Uid:", "Gid:" and "Groups:" lines of a status file, each exactly once and in the
// kernel's form ("Uid:\t<real>\t<effective>\t<saved>\t<fs>"); false for anything else.
bool parseStatus(const std::string& sStatus, TProcessCredentials& credentials) {
    std::vector<uint32_t> uids, gids, groups;
    int nUidLines = 0, nGidLines = 0, nGroupLines = 0;
    size_t nLine = 0;
    while (nLine < sStatus.size()) {
        const size_t nEnd = sStatus.find('\n', nLine);
        if (nEnd == std::string::npos)
            return false;
        const std::string sLine = sStatus.substr(nLine, nEnd - nLine);
        nLine = nEnd + 1;
        bool bParsed = true;
        if (sLine.rfind("Uid:\t", 0) == 0)
            bParsed = ++nUidLines == 1 && parseIdList(sLine.substr(5), '\t', 4, uids);
        else if (sLine.rfind("Gid:\t", 0) == 0)
            bParsed = ++nGidLines == 1 && parseIdList(sLine.substr(5), '\t', 4, gids);
        else if (sLine.rfind("Groups:", 0) == 0)
            bParsed = ++nGroupLines == 1 && parseGroupsLine(sLine, groups);
        else if (sLine.rfind("Uid:", 0) == 0 || sLine.rfind("Gid:", 0) == 0)
            bParsed = false;
        if (!bParsed)
            return false;
    }
    if (nUidLines != 1 || nGidLines != 1 || nGroupLines != 1)
        return false;
    credentials.nUid = uids[0];
    credentials.groups.assign(1, gids[0]);
    credentials.groups.insert(credentials.groups.end(), groups.begin(), groups.end());
    return true;
}

// The credentials of process nPid, read through one descriptor of its /proc directory.
// False when they cannot be read or are not in the kernel's form: a /proc that hides
// other users' processes (hidepid), a process that ended meanwhile.
bool processCredentials(pid_t nPid, TProcessCredentials& credentials) {
    const std::string sDir = procRoot() + "/" + std::to_string(nPid);
    const int fdDir = ::open(sDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fdDir < 0)
        return false;
    const int fd = ::openat(fdDir, "status", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    ::close(fdDir);
    if (fd < 0)
        return false;
    // A status file is a few kilobytes; a process with the most groups the kernel allows
    // (65536) has a Groups line below 800 kB.
    constexpr size_t cMaxStatus = 1 << 20;
    std::string sStatus;
    char buffer[4096];
    bool bRead = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || sStatus.size() + static_cast<size_t>(n) > cMaxStatus) {
            bRead = n == 0;
            break;
        }
        sStatus.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return bRead && parseStatus(sStatus, credentials);
}

// Whether process nPid exists: one of another user answers EPERM, and is alive too.
bool processAlive(pid_t nPid) {
    return ::kill(nPid, 0) == 0 || errno == EPERM;
}

// A lock that names a live process counts when that process runs as the lock file's owner
// (or the file is root's, who may write a lock for any process) and could use the device
// with its own credentials. A process that cannot be examined holds the lock: in doubt the
// port is refused, never shared.
TLockState judgeNamedProcess(const TPortLocks& locks, pid_t nPid, uid_t nFileOwner) {
    if (nPid == ::getpid())
        return TLockState::Held;
    if (!processAlive(nPid))
        return TLockState::Stale;
    TProcessCredentials credentials;
    if (!processCredentials(nPid, credentials))
        return processAlive(nPid) ? TLockState::Held : TLockState::Stale;
    const bool bOwnLock = nFileOwner == 0 || credentials.nUid == nFileOwner;
    return bOwnLock && locks.mayUse(credentials.nUid, credentials.groups) ? TLockState::Held
                                                                          : TLockState::Unfounded;
}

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
    return ::open(descriptorPath(fdName).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
// lock) judges whether the lock can mark a use of the device at all.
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
    // What is no lock of a process reads as held when a user of the device wrote it (only
    // its writer knows what it means), as unfounded when anybody else did. Its writer
    // cannot be asked, so the user database tells the groups.
    const bool bOwnerMayUse = pLocks == nullptr || pLocks->mayUse(st.st_uid, groupsOf(st.st_uid, st.st_gid));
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
    if (pLocks != nullptr)
        lock.state = judgeNamedProcess(*pLocks, lock.nPid, st.st_uid);
    else if (!processAlive(lock.nPid))
        lock.state = TLockState::Stale;
    return lock;
}

// A name in the lock folder that nobody can foresee: another user who made it first would
// keep a lock from being written, or from being moved aside. Empty when the system gives
// no random bytes.
std::string unforeseeableName(const char* pPrefix) {
#ifdef __linux__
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
    std::string sName = pPrefix;
    for (uint8_t b : bytes) {
        const char* const cHex = "0123456789abcdef";
        sName += cHex[b >> 4];
        sName += cHex[b & 0x0F];
    }
    return sName;
#else
    (void)pPrefix;
    return std::string();
#endif
}

// The file at sPath is the one with this device and inode, looked at through a descriptor
// that opens nothing.
bool isFileRead(const std::string& sPath, dev_t nDevice, ino_t nInode) {
    const int fd = resolveLockName(sPath);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool bSame = ::fstat(fd, &st) == 0 && st.st_dev == nDevice && st.st_ino == nInode;
    ::close(fd);
    return bSame;
}

// Puts a file moved aside back under its name, unless another lock has taken the name
// meanwhile: then the moved file stays where it is, for the name is held either way.
void putBack(const std::string& sAside, const std::string& sFile) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, sAside.c_str(), AT_FDCWD, sFile.c_str(), RENAME_NOREPLACE) == 0 ||
        (errno != EINVAL && errno != ENOSYS))
        return;
#endif
    // A file system without the no-replace rename: a link fails just as well on a taken name.
    if (::link(sAside.c_str(), sFile.c_str()) == 0)
        ::unlink(sAside.c_str());
}

enum class TRemoval { Removed, Replaced, Refused };

// Removes the lock file that was read, and only that one: another program may have
// replaced a stale lock with its own fresh one since it was read. The file is first moved
// aside to a name nobody else uses, so that what is looked at there is what gets removed;
// anything else is put back.
TRemoval removeLockFileRead(const std::string& sFile, dev_t nDevice, ino_t nInode) {
    const std::string sDir = sFile.substr(0, sFile.rfind('/') + 1);
    const std::string sAsideName = unforeseeableName("LDEL.korvex.");
    if (sAsideName.empty())
        return TRemoval::Refused;
    const std::string sAside = sDir + sAsideName;
    if (::rename(sFile.c_str(), sAside.c_str()) != 0)
        // In the sticky lock folder only the file's owner and root may move it.
        return errno == ENOENT ? TRemoval::Removed : TRemoval::Refused;
    if (!isFileRead(sAside, nDevice, nInode)) {
        putBack(sAside, sFile);
        return TRemoval::Replaced;
    }
    ::unlink(sAside.c_str());
    return TRemoval::Removed;
}

} // namespace

// Every lock file of the port, in each lock folder. A lock that changes while it is looked
// at is looked at again, a few times, and then taken as held.
bool TPortLocks::judge() {
    const std::string sName = lockFileName(FsDevice);
    for (const char* pDir : cLockDirs) {
        const std::string sFile = std::string(pDir) + "/" + sName;
        constexpr int cLookups = 3;
        bool bSettled = false;
        for (int nLookup = 0; nLookup < cLookups && !bSettled; ++nLookup) {
            const TLockRead lock = readLockFile(sFile, this);
            switch (lock.state) {
            case TLockState::Free:
                bSettled = true;
                break;
            case TLockState::Held:
                // One of this program's own is left to the advisory lock, which this
                // program holds now.
                if (lock.nPid != ::getpid()) {
                    FnHolder = lock.nPid;
                    return false;
                }
                bSettled = true;
                break;
            case TLockState::Stale:
            case TLockState::Unfounded: {
#ifdef KORVEX_TEST_HOOKS
                reachPortOpenPoint(TPortOpenPoint::StaleLockFound);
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

pid_t TPortLocks::findHolder() const {
    const std::string sName = lockFileName(FsDevice);
    for (const char* pDir : cLockDirs) {
        const TLockRead lock = readLockFile(std::string(pDir) + "/" + sName, this);
        if (lock.state == TLockState::Held && lock.nPid != ::getpid())
            return lock.nPid;
    }
    return 0;
}

#ifdef __linux__
namespace {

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
// fails if another program has just taken it. A system without a writable lock directory
// leaves the port unmarked, as other programs there do, and so does a stale lock that was
// passed by.
TLockTake TPortLocks::take() {
#ifndef __linux__
    return TLockTake::Unmarked;
#else
    for (const char* pDir : cLockDirs) {
        if (::access(pDir, W_OK) != 0)
            continue;
        const std::string sLock = std::string(pDir) + "/" + lockFileName(FsDevice);
        const std::string sTempName = unforeseeableName("LTMP.korvex.");
        if (sTempName.empty())
            return TLockTake::Unwritable;
        const std::string sTemp = std::string(pDir) + "/" + sTempName;
        const int fd = ::open(sTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            return TLockTake::Unwritable;
        // Readable by all whatever the umask (the station's is 0077): a lock that others
        // cannot read is one they cannot tell stale.
        char sText[16];
        const int nText = std::snprintf(sText, sizeof(sText), "%10d\n", static_cast<int>(::getpid()));
        const bool bWritten = ::fchmod(fd, 0644) == 0 && writeWhole(fd, sText, static_cast<size_t>(nText));
        const bool bClosed = ::close(fd) == 0;
        const bool bLinked = bWritten && bClosed && ::link(sTemp.c_str(), sLock.c_str()) == 0;
        const int nError = errno;
        ::unlink(sTemp.c_str());
        if (bLinked) {
            FsLockFile = sLock;
            return TLockTake::Taken;
        }
        if (!bWritten || !bClosed || nError != EEXIST)
            return TLockTake::Unwritable;
        const TLockRead lock = readLockFile(sLock, this);
        if (lock.state == TLockState::Held && lock.nPid == ::getpid()) {
            FsLockFile = sLock;
            return TLockTake::Taken;
        }
        if (FbStalePassed && (lock.state == TLockState::Stale || lock.state == TLockState::Unfounded))
            return TLockTake::Unmarked;
        FnHolder = lock.state == TLockState::Held ? lock.nPid : 0;
        return TLockTake::Held;
    }
    return TLockTake::Unmarked;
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
