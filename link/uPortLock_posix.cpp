// UUCP lock files on POSIX: reading another program's, writing and removing this one's.
#include "uPortLock.h"

#include "uRS232.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/random.h>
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

enum class TLockState { Free, Held, Stale };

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

TLockRead readLockFile(const std::string& sFile) {
    TLockRead lock;
    // Non-blocking and without following a link: a FIFO or a link planted under the lock
    // name must not hold or mislead the open.
    const int fd = ::open(sFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        lock.state = errno == ENOENT ? TLockState::Free : TLockState::Held;
        return lock;
    }
    char sText[128];
    size_t nRead = 0;
    struct stat st {};
    const bool bRegular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    while (bRegular && nRead < sizeof(sText)) {
        const ssize_t n = ::read(fd, sText + nRead, sizeof(sText) - nRead);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        nRead += static_cast<size_t>(n);
    }
    ::close(fd);
    if (!bRegular || nRead == sizeof(sText))
        return lock;
    lock.nDevice = st.st_dev;
    lock.nInode = st.st_ino;
    lock.nPid = lockFilePid(sText, nRead);
    if (lock.nPid == 0)
        return lock;
    // A process that exists but belongs to another user answers EPERM: it is alive.
    lock.state = ::kill(lock.nPid, 0) == 0 || errno == EPERM ? TLockState::Held : TLockState::Stale;
    return lock;
}

// Removes the lock file that was read, and only that one: another program may have
// replaced a stale lock with its own fresh one since it was read. False when the name
// now holds another file.
bool removeLockFileRead(const std::string& sFile, const TLockRead& lock) {
    struct stat st {};
    if (::lstat(sFile.c_str(), &st) != 0)
        return errno == ENOENT;
    if (st.st_dev != lock.nDevice || st.st_ino != lock.nInode)
        return false;
    return ::unlink(sFile.c_str()) == 0 || errno == ENOENT;
}

} // namespace

// False when another live program holds the port's lock file. A lock file whose process
// has gone is removed. One of this program's own is left to the advisory lock, which
// refuses the open if this program really has the port open already.
bool lockFilesAllowOpen(const std::string& sDevice) {
    const std::string sName = lockFileName(sDevice);
    for (const char* pDir : cLockDirs) {
        const std::string sFile = std::string(pDir) + "/" + sName;
        // A lock that changes while it is looked at is looked at again, a few times.
        constexpr int cLookups = 3;
        bool bSettled = false;
        for (int nLookup = 0; nLookup < cLookups && !bSettled; ++nLookup) {
            const TLockRead lock = readLockFile(sFile);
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
#ifdef KORVEX_TEST_HOOKS
                if (gPortOpenTestHook != nullptr)
                    gPortOpenTestHook(TPortOpenPoint::StaleLockFound);
#endif
                bSettled = removeLockFileRead(sFile, lock);
                break;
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
} // namespace
#endif

// Writes this program's lock file in the first lock directory it may write to: the file
// is made whole under an unforeseeable name and then linked to the lock name, which
// fails if another program has just taken it. The lock name on success, empty when the
// lock could not be written or another program took it: then the port stays closed. A
// system without a writable lock directory leaves the port unmarked, as other programs
// there do.
std::optional<std::string> takeLockFile(const std::string& sDevice) {
#ifndef __linux__
    (void)sDevice;
    return std::string();
#else
    for (const char* pDir : cLockDirs) {
        if (::access(pDir, W_OK) != 0)
            continue;
        const std::string sLock = std::string(pDir) + "/" + lockFileName(sDevice);
        const std::string sTempName = unforeseeableName();
        if (sTempName.empty())
            return std::nullopt;
        const std::string sTemp = std::string(pDir) + "/" + sTempName;
        const int fd = ::open(sTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            return std::nullopt;
        char sText[16];
        const int nText = std::snprintf(sText, sizeof(sText), "%10d\n", static_cast<int>(::getpid()));
        const bool bWritten = ::write(fd, sText, static_cast<size_t>(nText)) == nText;
        const bool bClosed = ::close(fd) == 0;
        const bool bLinked = bWritten && bClosed && ::link(sTemp.c_str(), sLock.c_str()) == 0;
        const int nError = errno;
        ::unlink(sTemp.c_str());
        if (bLinked)
            return sLock;
        if (bWritten && bClosed && nError == EEXIST) {
            const TLockRead lock = readLockFile(sLock);
            if (lock.state == TLockState::Held && lock.nPid == ::getpid())
                return sLock;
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
    const TLockRead lock = readLockFile(sLock);
    if (lock.state == TLockState::Held && lock.nPid == ::getpid())
        removeLockFileRead(sLock, lock);
}
