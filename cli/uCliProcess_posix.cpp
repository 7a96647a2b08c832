// Worker processes on POSIX: posix_spawn with pipes; the signals that the parent keeps
// for itself are given back to the worker.
#include "uCliProcess.h"

#include "uSysFile.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool makePipe(int fds[2]) {
    return ::pipe2(fds, O_CLOEXEC) == 0;
}

} // namespace

struct TChildProcess::TImpl {
    pid_t pid = -1;
    int nOutput = -1; // read end of the worker's standard output and error
    int nInput = -1;  // write end of its standard input
    std::mutex mutex; // guards nInput and bReaped
    bool bReaped = false;
};

namespace {

// The descriptor of the handed-down image (-1: none), the same number in every worker.
int gnImageFd = -1;

// The seals that keep a memory file's bytes as they are.
constexpr int cImageSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

} // namespace

bool handDownImage(const std::string& sBytes) {
#ifdef __linux__
    int fd = ::memfd_create("korvex-image", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    size_t nWritten = 0;
    while (fd >= 0 && nWritten < sBytes.size()) {
        const ssize_t n = ::write(fd, sBytes.data() + nWritten, sBytes.size() - nWritten);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        nWritten += static_cast<size_t>(n);
    }
    if (fd < 0 || nWritten != sBytes.size() || ::fcntl(fd, F_ADD_SEALS, cImageSeals) != 0) {
        closeFd(fd);
        return false;
    }
    gnImageFd = fd;
    return true;
#else
    (void)sBytes;
    return false;
#endif
}

std::vector<std::string> handedDownImageArgs() {
    if (gnImageFd < 0)
        return {};
    return {"--image-fd", std::to_string(gnImageFd)};
}

bool readHandedDownImage(int nFd, size_t nMaxBytes, std::string& sBytes) {
#ifdef __linux__
    // Only the parent's sealed memory file: no other descriptor (a pipe, a device, a file
    // that can still change) is read as the image.
    // A file that cannot be sealed answers -1 (all bits set): no seals, not all of them.
    struct stat st {};
    if (::fstat(nFd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<uintmax_t>(st.st_size) > nMaxBytes)
        return false;
    const int nSeals = ::fcntl(nFd, F_GET_SEALS);
    if (nSeals < 0 || (nSeals & cImageSeals) != cImageSeals)
        return false;
    sBytes.assign(static_cast<size_t>(st.st_size), '\0');
    size_t nRead = 0;
    while (nRead < sBytes.size()) {
        const ssize_t n =
            ::pread(nFd, sBytes.data() + nRead, sBytes.size() - nRead, static_cast<off_t>(nRead));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        nRead += static_cast<size_t>(n);
    }
    return true;
#else
    (void)nFd;
    (void)nMaxBytes;
    (void)sBytes;
    return false;
#endif
}

TChildProcess::TChildProcess(std::unique_ptr<TImpl> impl) : FImpl(std::move(impl)) {}

TChildProcess::~TChildProcess() {
    closeFd(FImpl->nOutput);
    std::lock_guard<std::mutex> lock(FImpl->mutex);
    closeFd(FImpl->nInput);
}

std::unique_ptr<TChildProcess>
TChildProcess::start(const std::string& sProgram, const std::vector<std::string>& args, std::string& sError) {
    int output[2] = {-1, -1};
    int input[2] = {-1, -1};
    if (!makePipe(output) || !makePipe(input)) {
        sError = std::string("pipe: ") + std::strerror(errno);
        closeFd(output[0]);
        closeFd(output[1]);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    // Onto itself: the worker's copy drops close-on-exec, and no other descriptor (the
    // program's own, which the worker is started through) is replaced.
    if (gnImageFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, gnImageFd, gnImageFd);
    // The parent blocks the cancel signals for its signal thread; the worker handles them.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int nSignal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&defaults, nSignal);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argStore = {sProgram == thisProgram() ? thisProgramName() : sProgram};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argStore)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    auto impl = std::make_unique<TImpl>();
    const int rc = ::posix_spawn(&impl->pid, sProgram.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    closeFd(input[0]);
    closeFd(output[1]);
    if (rc != 0) {
        sError = sProgram + ": " + std::strerror(rc);
        closeFd(input[1]);
        closeFd(output[0]);
        return nullptr;
    }
    impl->nOutput = output[0];
    impl->nInput = input[1];
    return std::unique_ptr<TChildProcess>(new TChildProcess(std::move(impl)));
}

size_t TChildProcess::read(char* pBuffer, size_t nSize) {
    for (;;) {
        const ssize_t n = ::read(FImpl->nOutput, pBuffer, nSize);
        if (n >= 0)
            return static_cast<size_t>(n);
        if (errno != EINTR)
            return 0;
    }
}

TProcessEnd TChildProcess::wait() {
    // Waited for without reaping first: until it is reaped its pid cannot go to another
    // process, so kill() from another thread can never hit a stranger.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(FImpl->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    int nStatus = 0;
    {
        std::lock_guard<std::mutex> lock(FImpl->mutex);
        while (::waitpid(FImpl->pid, &nStatus, 0) < 0 && errno == EINTR) {
        }
        FImpl->bReaped = true;
    }
    TProcessEnd end;
    end.bExited = WIFEXITED(nStatus);
    end.nStatus = end.bExited ? WEXITSTATUS(nStatus) : WTERMSIG(nStatus);
    return end;
}

void TChildProcess::cancel() {
    std::lock_guard<std::mutex> lock(FImpl->mutex);
    closeFd(FImpl->nInput);
}

void TChildProcess::kill() {
    std::lock_guard<std::mutex> lock(FImpl->mutex);
    if (!FImpl->bReaped)
        ::kill(FImpl->pid, SIGKILL);
}

std::string describeProcessEnd(const TProcessEnd& end) {
    if (end.bExited)
        return "exit status " + std::to_string(end.nStatus);
    const char* pName = ::strsignal(end.nStatus);
    return "signal " + std::to_string(end.nStatus) +
           (pName != nullptr ? std::string(" (") + pName + ")" : "");
}

namespace {

// The running program's image, held open from the first call on: a package upgrade
// replaces the file under its name, never the file that this descriptor holds. Started
// through /proc/self/fd/N, the kernel opens that file before it closes the descriptors
// marked close-on-exec, so the worker runs it without inheriting the descriptor.
struct TSelfImage {
    std::string sExec; // /proc/self/fd/N, empty when it cannot be opened
    std::string sName; // its path at the first call, the worker's argv[0]
};

const TSelfImage& selfImage() {
    static const TSelfImage image = [] {
        TSelfImage i;
        std::error_code ec;
        i.sName = std::filesystem::read_symlink("/proc/self/exe", ec).string();
        const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            i.sExec = descriptorPath(fd);
        if (ec)
            i.sName = i.sExec;
        return i;
    }();
    return image;
}

} // namespace

std::string thisProgram() {
    return selfImage().sExec;
}

std::string thisProgramName() {
    return selfImage().sName;
}
