// Another program that holds a port the way terminal programs do (POSIX only, as root):
// a process of a given account that opens the port, perhaps in the exclusive mode, writes
// its UUCP lock file naming itself and lives until the test ends it.
#pragma once

#include "child_process.h"
#include "uucp_lock.h"

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

class TPortHolder {
  public:
    // sPort empty: the process holds no port; sLock empty: it writes no lock.
    TPortHolder(const TAccount& account, const std::string& sPort, const std::string& sLock, bool bExclusive)
        : FsLock(sLock) {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        FnPid = ::fork();
        if (FnPid == 0) {
            ::close(fds[0]);
            if (becomeHolder(account, sPort, sLock, bExclusive))
                (void)!::write(fds[1], "r", 1);
            for (;;)
                ::pause();
        }
        ::close(fds[1]);
        char ch = 0;
        const bool bReady = FnPid > 0 && ::read(fds[0], &ch, 1) == 1;
        ::close(fds[0]);
        if (!bReady)
            stop();
    }
    ~TPortHolder() { stop(); }
    TPortHolder(const TPortHolder&) = delete;
    TPortHolder& operator=(const TPortHolder&) = delete;

    // The holder's process; 0 when it could not be set up.
    pid_t pid() const { return FnPid; }

  private:
    static bool becomeHolder(const TAccount& account, const std::string& sPort, const std::string& sLock,
                             bool bExclusive) {
        const gid_t groups[] = {account.nExtraGroup};
        if (::setgroups(account.nExtraGroup != 0 ? 1 : 0, groups) != 0 || ::setgid(account.nGid) != 0 ||
            ::setuid(account.nUid) != 0 || ::getuid() != account.nUid)
            return false;
        if (!sPort.empty()) {
            const int fd = ::open(sPort.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (fd < 0 || (bExclusive && ::ioctl(fd, TIOCEXCL) != 0))
                return false;
        }
        if (sLock.empty())
            return true;
        const std::string sText = uucpLockText(::getpid());
        const int fdLock = ::open(sLock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        const bool bWritten =
            fdLock >= 0 && ::write(fdLock, sText.data(), sText.size()) == static_cast<ssize_t>(sText.size());
        return ::close(fdLock) == 0 && bWritten;
    }

    void stop() {
        if (FnPid <= 0)
            return;
        ::kill(FnPid, SIGKILL);
        ::waitpid(FnPid, nullptr, 0);
        if (!FsLock.empty() && readWholeFile(FsLock) == uucpLockText(FnPid))
            ::unlink(FsLock.c_str());
        FnPid = 0;
    }

    std::string FsLock;
    pid_t FnPid = 0;
};
