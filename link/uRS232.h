// Serial port that leads to the logger: open, configure, close, and the few port
// operations that the frame and line exchange need. No operating-system header here:
// the handle is an integer wide enough for a Win32 HANDLE and for a POSIX descriptor.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

using TPortHandle = std::intptr_t;

// All bits set: no port (the Win32 INVALID_HANDLE_VALUE).
inline constexpr TPortHandle cInvalidPort = -1;

// Line speed that every run uses.
inline constexpr int32_t cBaudRate = 9600;

// Read time-out: a read of N bytes returns after at most cReadTimeoutConst + N ms.
inline constexpr uint32_t cReadTimeoutConst = 200;
inline constexpr uint32_t cReadTimeoutPerByte = 1;
// Write time-out: a write of N bytes may take at most N ms.
inline constexpr uint32_t cWriteTimeoutPerByte = 1;
// Driver queue sizes requested at open.
inline constexpr uint32_t cQueueSize = 1000;

// The device path of a port name: "\\.\" + name on Windows; on POSIX an absolute
// path stays as given, any other name is looked up under /dev.
std::string comPortPath(const std::string& sPort);

// Why a port did not open, where the system tells a reason the user can act on. A missing
// port and a refused configuration carry no reason.
enum class TPortRefusal : int32_t {
    None = 0,
    Permission = 1,     // the port exists but this user may not open it
    Busy = 2,           // another program holds the port (or its lock file)
    NotSerial = 3,      // the name leads to something that is no serial line; it was not opened
    LockUnwritable = 4, // this program's lock file of the port could not be written (POSIX)
};

struct TPortOpenFailure {
    TPortRefusal reason = TPortRefusal::None;
    // The group that owns the port's device (POSIX), -1 when not known.
    int64_t nGroup = -1;
    // The process that holds the port (Busy; POSIX: the one its lock file names), -1 when
    // not known.
    int64_t nHolder = -1;
};

// Opens and fully configures the port (8N1, no flow control, RTS off, DTR on last),
// exclusively. Only a serial line is ever opened: what the name leads to is checked
// first (Linux: a tty character device, resolved once and checked on that resolution,
// never an active console; Windows: a COM port). On Linux another program's UUCP lock
// file keeps the port closed (judged only once this program holds the port, so that no
// lock is removed from under a program that holds it), and the open port carries this
// program's lock file until closeComPort; a lock file that cannot be written keeps the
// port closed too. The line
// settings found at open come back at closeComPort, and so does the adapter's latency
// timer (Linux: the low-latency mode that the open sets, when it was off). Returns the handle, or
// cInvalidPort with nothing left open and the line as it was; then pFailure (when given) says why, as far as
// the system tells.
TPortHandle openComPort(const std::string& sPort, int32_t nBaudRate, TPortOpenFailure* pFailure = nullptr);

// What an open let pass that its user should hear of, although the port opened.
enum class TPortNotice : int32_t {
    StaleLockPassed = 1, // a stale lock file that could not be removed was passed by
};

// Where openComPort tells its notices, on the thread that opens the port; empty: nowhere.
// One sink for the process: a program that opens one port at a time sets it.
void setPortNoticeSink(std::function<void(TPortNotice)> fnSink);
// Hands a notice to the sink (the platform's openComPort).
void tellPortNotice(TPortNotice notice);

// Whether the device of the port opened by the name sPort went away during its last open
// in this process: a call on it failed as on a removed device (a USB serial adapter
// unplugged; Linux: ENODEV, EIO or a hang-up; Windows: the errors of a removed device).
// The mark stays after the close, for the text of the failed run, and is cleared when the
// port is opened by that name again.
bool portWasRemoved(const std::string& sPort);
// The platform's openComPort, closeComPort and port calls keep the marks with these.
void rememberOpenPortName(TPortHandle hPort, const std::string& sPort);
void forgetOpenPortName(TPortHandle hPort);
void notePortRemoved(TPortHandle hPort);

// The name of a group (the owner of a port's device), empty when it has none.
std::string portGroupName(int64_t nGroup);

// Gives the line its settings from before the open back (and the low-latency mode as it
// was) and releases the port; the result is not examined.
void closeComPort(TPortHandle hPort);

// The port operations the link uses. Each returns false when the platform call fails.
bool clearCommError(TPortHandle hPort);
// Drops what waits to be read (a late reply); what was written is not recalled.
bool purgeComm(TPortHandle hPort);
bool writeComm(TPortHandle hPort, const uint8_t* pData, uint32_t nCount, uint32_t& nWritten);
// Returns what has arrived, up to nCount bytes, as soon as there is at least one byte;
// nRead 0 when nothing came within nTimeoutMs (0: only what is there already). For a
// reader that looks at the bytes as they come (a reply behind a late one, a drain).
bool readCommSome(TPortHandle hPort, uint8_t* pData, uint32_t nCount, uint32_t nTimeoutMs, uint32_t& nRead);
