// Runs a piece of a test in a child process: as another user, or with a terminal of its
// own, which the test process itself must not change (POSIX only).
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>

// The user the tests drop to when they run as root.
inline constexpr uid_t cUnprivilegedUid = 65534;
inline constexpr gid_t cUnprivilegedGid = 65534;

enum class TChildSetup {
    Unprivileged, // as root: drop to nobody; otherwise as the user the tests run as
    WithTerminal, // a new session whose controlling terminal is sTerminal
};

// Runs fn in a child after fnSetup (false: the child could not be set up) and returns its
// result, or nothing with sWhy set when the child could not be set up or died. T is copied
// through a pipe, so it must be trivially copyable.
template <class T>
std::optional<T> runInChildAfter(const std::function<bool()>& fnSetup, const std::function<T()>& fn,
                                 std::string& sWhy) {
    static_assert(std::is_trivially_copyable_v<T>);
    int fds[2];
    if (::pipe(fds) != 0) {
        sWhy = "pipe failed";
        return std::nullopt;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (!fnSetup())
            ::_exit(3);
        const T result = fn();
        const bool bWritten =
            ::write(fds[1], &result, sizeof(result)) == static_cast<ssize_t>(sizeof(result));
        ::_exit(bWritten ? 0 : 4);
    }
    ::close(fds[1]);
    T result{};
    const ssize_t n = pid > 0 ? ::read(fds[0], &result, sizeof(result)) : -1;
    ::close(fds[0]);
    int nStatus = 0;
    if (pid > 0)
        ::waitpid(pid, &nStatus, 0);
    if (pid < 0 || !WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0 ||
        n != static_cast<ssize_t>(sizeof(result))) {
        sWhy = WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 3 ? "the child could not be set up"
                                                               : "the child did not report";
        return std::nullopt;
    }
    return result;
}

// Runs fn in a child as set up by setup; see runInChildAfter.
template <class T>
std::optional<T> runInChild(TChildSetup setup, const std::function<T()>& fn, std::string& sWhy,
                            const std::string& sTerminal = std::string()) {
    const auto fnSetup = [setup, &sTerminal] {
        if (setup == TChildSetup::Unprivileged && ::getuid() == 0)
            return ::setgroups(0, nullptr) == 0 && ::setgid(cUnprivilegedGid) == 0 &&
                   ::setuid(cUnprivilegedUid) == 0 && ::getuid() != 0;
        if (setup == TChildSetup::WithTerminal) {
            // A session leader without a terminal takes the first terminal it opens; the
            // descriptor stays open for the child's life.
            return ::setsid() > 0 && ::open(sTerminal.c_str(), O_RDWR) >= 0 &&
                   ::open("/dev/tty", O_RDWR) >= 0;
        }
        return true;
    };
    return runInChildAfter<T>(fnSetup, fn, sWhy);
}

// An account a test child runs as (only a test running as root can take one): user,
// primary group and, where it has one, a supplementary group (nExtraGroup; 0: none).
struct TAccount {
    uid_t nUid;
    gid_t nGid;
    gid_t nExtraGroup;
};

template <class T>
std::optional<T> runAsAccount(const TAccount& account, const std::function<T()>& fn, std::string& sWhy) {
    const auto fnSetup = [account] {
        const gid_t groups[] = {account.nExtraGroup};
        return ::setgroups(account.nExtraGroup != 0 ? 1 : 0, groups) == 0 && ::setgid(account.nGid) == 0 &&
               ::setuid(account.nUid) == 0 && ::getuid() == account.nUid;
    };
    return runInChildAfter<T>(fnSetup, fn, sWhy);
}

// A port file that an unprivileged user may not open: as root, owned by root and by the
// group "dialout" (where it exists), mode 0660; otherwise the user's own, mode 0000.
// Returns the group that owns it afterwards.
inline gid_t withholdPort(const std::string& sPath) {
    if (::getuid() == 0) {
        const group* pDialout = ::getgrnam("dialout");
        (void)!::chown(sPath.c_str(), 0, pDialout != nullptr ? pDialout->gr_gid : 0);
        ::chmod(sPath.c_str(), 0660);
    } else {
        ::chmod(sPath.c_str(), 0);
    }
    struct stat st {};
    ::stat(sPath.c_str(), &st);
    return st.st_gid;
}
