// The serial port on POSIX: termios on a terminal device.
#include "uRS232.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;

int fdOf(TPortHandle hPort) {
    return static_cast<int>(hPort);
}

// Milliseconds left until the deadline, never negative.
int remainingMs(TClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    if (left <= 0)
        return 0;
    // Round up so that a wait never ends a fraction of a millisecond early.
    return static_cast<int>(left) + 1;
}

bool baudConstant(int32_t nBaudRate, speed_t& nSpeed) {
    struct TRate {
        int32_t nRate;
        speed_t nSpeed;
    };
    static const TRate cRates[] = {{1200, B1200},     {2400, B2400},     {4800, B4800},    {9600, B9600},
                                   {19200, B19200},   {38400, B38400},   {57600, B57600},  {115200, B115200},
                                   {230400, B230400}, {460800, B460800}, {921600, B921600}};
    for (const TRate& r : cRates) {
        if (r.nRate == nBaudRate) {
            nSpeed = r.nSpeed;
            return true;
        }
    }
    return false;
}

// Only a character device can be a serial line; anything else is never opened, so
// that opening has no side effect on it (a FIFO, a regular file, a directory).
bool isCharacterDevice(const std::string& sPath) {
    struct stat st {};
    return ::stat(sPath.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Keeps every other opener off the port: TIOCEXCL refuses later opens by other
// users, and the lock refuses another instance of this program even when it runs as
// root (for whom TIOCEXCL is no barrier).
bool takeExclusive(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    return ::ioctl(fd, TIOCEXCL) == 0;
}

// 8 data bits, no parity, one stop bit, raw bytes, no flow control of any kind.
bool setLineConfiguration(int fd, int32_t nBaudRate) {
    speed_t nSpeed = 0;
    if (!baudConstant(nBaudRate, nSpeed))
        return false;
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP | IGNBRK | BRKINT | PARMRK);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, nSpeed) != 0 || ::cfsetospeed(&tio, nSpeed) != 0)
        return false;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// A line without modem-control lines (a pseudo-terminal) answers ENOTTY or EINVAL:
// there is nothing to switch, which is not a failure.
bool setModemLine(int fd, unsigned long nRequest, int nLine) {
    if (::ioctl(fd, nRequest, &nLine) == 0)
        return true;
    return errno == ENOTTY || errno == EINVAL;
}

} // namespace

std::string comPortPath(const std::string& sPort) {
    if (!sPort.empty() && sPort[0] == '/')
        return sPort;
    return "/dev/" + sPort;
}

TPortHandle openComPort(const std::string& sPort, int32_t nBaudRate) {
    const std::string sPath = comPortPath(sPort);
    if (!isCharacterDevice(sPath))
        return cInvalidPort;
    // Non-blocking, so that a modem line cannot hold the open, and never as the
    // controlling terminal.
    int fd = ::open(sPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return cInvalidPort;
    bool bOk = ::isatty(fd) == 1 && takeExclusive(fd) && setLineConfiguration(fd, nBaudRate) &&
               setModemLine(fd, TIOCMBIC, TIOCM_RTS) && setModemLine(fd, TIOCMBIS, TIOCM_DTR);
    if (!bOk) {
        closeComPort(fd);
        return cInvalidPort;
    }
    return fd;
}

void closeComPort(TPortHandle hPort) {
    if (hPort == cInvalidPort)
        return;
    int fd = fdOf(hPort);
    // The exclusive mode belongs to the terminal, not to this descriptor: give it back
    // so that the next run (or another program) can open the port at once.
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

bool clearCommError(TPortHandle hPort) {
    // No error state to clear on a POSIX terminal; the call still fails on a handle
    // that is no longer a terminal.
    termios tio{};
    return ::tcgetattr(fdOf(hPort), &tio) == 0;
}

// Drops what waits to be read: a late reply to an earlier attempt. Bytes already handed
// to the kernel are on their way to the logger and are not recalled: on a
// pseudo-terminal or a USB adapter they may still sit in a queue, and dropping them
// would silently lose a command that was reported written (the switch to the
// bootloader is sent without a reply and followed by the next exchange after 1 ms).
bool purgeComm(TPortHandle hPort) { return ::tcflush(fdOf(hPort), TCIFLUSH) == 0; }

bool writeComm(TPortHandle hPort, const uint8_t* pData, uint32_t nCount, uint32_t& nWritten) {
    nWritten = 0;
    const int fd = fdOf(hPort);
    const auto deadline = TClock::now() + std::chrono::milliseconds(cWriteTimeoutPerByte * nCount);
    while (nWritten < nCount) {
        ssize_t n = ::write(fd, pData + nWritten, nCount - nWritten);
        if (n > 0) {
            nWritten += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        int nLeft = remainingMs(deadline);
        if (nLeft == 0)
            return true; // short write
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, nLeft);
        if (r < 0 && errno != EINTR)
            return false;
        if (r > 0 && (p.revents & (POLLERR | POLLNVAL)))
            return false;
    }
    return true;
}

bool readComm(TPortHandle hPort, uint8_t* pData, uint32_t nCount, uint32_t& nRead) {
    nRead = 0;
    const int fd = fdOf(hPort);
    const auto deadline =
        TClock::now() + std::chrono::milliseconds(cReadTimeoutConst + cReadTimeoutPerByte * nCount);
    while (nRead < nCount) {
        ssize_t n = ::read(fd, pData + nRead, nCount - nRead);
        if (n > 0) {
            nRead += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false; // EIO: the device is gone
        int nLeft = remainingMs(deadline);
        if (nLeft == 0)
            return true;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, nLeft);
        if (r < 0 && errno != EINTR)
            return false;
        if (r > 0 && (p.revents & (POLLERR | POLLNVAL)))
            return false;
        if (r > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN))
            return false; // the other side hung up and nothing is left to read
    }
    return true;
}
