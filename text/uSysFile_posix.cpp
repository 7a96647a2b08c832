// One resolution per name on POSIX: on Linux the name is resolved into a descriptor that
// opens nothing (O_PATH: a FIFO is not opened, a device sees no open), every check is
// made on it, and only a regular file is then opened for reading through that very
// descriptor (/proc/self/fd), never by its name again.
#include "uSysFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace {

class TFd {
  public:
    explicit TFd(int fd) : FnFd(fd) {}
    ~TFd() {
        if (FnFd >= 0)
            ::close(FnFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int get() const { return FnFd; }

  private:
    int FnFd;
};

std::error_code systemError() {
    return std::error_code(errno, std::generic_category());
}

#ifdef __linux__
// The kernel's own file systems: their "regular" files are views of the kernel, some
// block a reader until something happens (/proc/kmsg, tracing pipes), some consume what
// they hand out. None of them holds a file a user made.
bool isKernelFileSystem(int fd) {
    struct statfs fsInfo {};
    if (::fstatfs(fd, &fsInfo) != 0)
        return true;
    switch (static_cast<unsigned long>(fsInfo.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case BINFMTFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

// The name resolved once, links followed, nothing opened.
int resolveName(const std::string& sFileName) {
    return ::open(sFileName.c_str(), O_PATH | O_CLOEXEC);
}

// The file that fdPath stands for, opened for reading without a second look at its name.
int openResolved(int fdPath) {
    return ::open(descriptorPath(fdPath).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}
#else
bool isKernelFileSystem(int) {
    return false;
}

// Without a descriptor that opens nothing: a non-blocking open, so that a FIFO cannot
// hold it; what it opened is refused below unless it is a regular file.
int resolveName(const std::string& sFileName) {
    return ::open(sFileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

int openResolved(int fdPath) {
    return ::dup(fdPath);
}
#endif

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool readRegularFile(const std::string& sFileName, uintmax_t nMaxBytes, TFileOwner owner, std::string& sBytes,
                     std::error_code& ec) {
    sBytes.clear();
    ec.clear();
    const TFd path(resolveName(sFileName));
    if (path.get() < 0) {
        ec = systemError();
        return false;
    }
    struct stat st {};
    if (::fstat(path.get(), &st) != 0) {
        ec = systemError();
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    if (owner == TFileOwner::ThisUser && st.st_uid != ::geteuid()) {
        ec = std::make_error_code(std::errc::operation_not_permitted);
        return false;
    }
    if (isKernelFileSystem(path.get())) {
        ec = std::make_error_code(std::errc::operation_not_supported);
        return false;
    }
    const TFd file(openResolved(path.get()));
    struct stat opened {};
    if (file.get() < 0 || ::fstat(file.get(), &opened) != 0) {
        ec = systemError();
        return false;
    }
    if (!sameFile(st, opened)) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    // One byte more than allowed tells a file over the limit, also one that grows while
    // it is read.
    sBytes.resize(static_cast<size_t>(nMaxBytes) + 1);
    size_t nRead = 0;
    while (nRead < sBytes.size()) {
        const ssize_t n = ::read(file.get(), sBytes.data() + nRead, sBytes.size() - nRead);
        if (n == 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // EAGAIN included: a file on a disk never asks the reader to wait.
            ec = systemError();
            sBytes.clear();
            return false;
        }
        nRead += static_cast<size_t>(n);
    }
    sBytes.resize(nRead);
    if (nRead > nMaxBytes) {
        sBytes.clear();
        ec = std::make_error_code(std::errc::file_too_large);
        return false;
    }
    return true;
}

std::string descriptorPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}
