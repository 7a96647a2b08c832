// The serial port on Windows: the Win32 communications calls.
#include "uRS232.h"

#include <windows.h>

namespace {

HANDLE handleOf(TPortHandle hPort) {
    return reinterpret_cast<HANDLE>(hPort);
}

std::wstring widenWith(UINT nCodePage, DWORD nFlags, const std::string& s) {
    int n = ::MultiByteToWideChar(nCodePage, nFlags, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring w(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(nCodePage, nFlags, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// Port names are UTF-8 inside the program; a name that is not UTF-8 is taken in the
// ANSI code page.
std::wstring widen(const std::string& s) {
    std::wstring w = widenWith(CP_UTF8, MB_ERR_INVALID_CHARS, s);
    return (w.empty() && !s.empty()) ? widenWith(CP_ACP, 0, s) : w;
}

// The whole device-control block, field by field, without reading the driver's
// current settings first.
bool setLineConfiguration(HANDLE h, int32_t nBaudRate) {
    DCB dcb;
    ::ZeroMemory(&dcb, sizeof(dcb));
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = static_cast<DWORD>(nBaudRate);
    dcb.fBinary = 1;
    dcb.fParity = 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = 0;
    dcb.fTXContinueOnXoff = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = 0;
    dcb.XonLim = 0;
    dcb.XoffLim = 0;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.XonChar = 0x20;
    dcb.XoffChar = 0x20;
    dcb.ErrorChar = 0x20;
    dcb.EofChar = 0x20;
    dcb.EvtChar = 0x20;
    return ::SetCommState(h, &dcb) != 0;
}

bool setTimeouts(HANDLE h) {
    COMMTIMEOUTS t;
    t.ReadIntervalTimeout = 0;
    t.ReadTotalTimeoutMultiplier = cReadTimeoutPerByte;
    t.ReadTotalTimeoutConstant = cReadTimeoutConst;
    t.WriteTotalTimeoutMultiplier = cWriteTimeoutPerByte;
    t.WriteTotalTimeoutConstant = 0;
    return ::SetCommTimeouts(h, &t) != 0;
}

// A driver without modem-control lines answers ERROR_NOT_SUPPORTED: there is no
// DTR to switch, which is not a failure.
bool switchDtrOn(HANDLE h) {
    if (::EscapeCommFunction(h, SETDTR))
        return true;
    return ::GetLastError() == ERROR_NOT_SUPPORTED;
}

} // namespace

std::string comPortPath(const std::string& sPort) {
    return "\\\\.\\" + sPort;
}

TPortHandle openComPort(const std::string& sPort, int32_t nBaudRate, TPortOpenFailure* pFailure) {
    if (pFailure != nullptr)
        *pFailure = TPortOpenFailure{};
    const std::wstring sPath = widen(comPortPath(sPort));
    HANDLE h =
        ::CreateFileW(sPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A COM port that another program holds answers "access denied": every open of a
        // serial port is exclusive.
        const DWORD nError = ::GetLastError();
        if (pFailure != nullptr && (nError == ERROR_ACCESS_DENIED || nError == ERROR_SHARING_VIOLATION))
            pFailure->reason = TPortRefusal::Busy;
        return cInvalidPort;
    }
    bool bOk = setLineConfiguration(h, nBaudRate) && ::SetupComm(h, cQueueSize, cQueueSize) &&
               setTimeouts(h) && switchDtrOn(h);
    if (!bOk) {
        closeComPort(reinterpret_cast<TPortHandle>(h));
        return cInvalidPort;
    }
    return reinterpret_cast<TPortHandle>(h);
}

// Windows grants serial ports to every user: there is no owning group to name.
std::string portGroupName(int64_t) {
    return std::string();
}

void closeComPort(TPortHandle hPort) {
    if (hPort != cInvalidPort)
        ::CloseHandle(handleOf(hPort));
}

bool clearCommError(TPortHandle hPort) {
    DWORD nErrors = 0;
    COMSTAT stat;
    return ::ClearCommError(handleOf(hPort), &nErrors, &stat) != 0;
}

// Drops what waits to be read: a late reply to an earlier attempt. What this program
// wrote is not recalled: a synchronous write has already been accepted, and clearing
// the driver's output could cut a command that is still on its way (the switch to the
// bootloader is sent without a reply and followed by the next exchange after 1 ms,
// while its 8 bytes take more than 8 ms at 9600 baud).
bool purgeComm(TPortHandle hPort) {
    return ::PurgeComm(handleOf(hPort), PURGE_RXCLEAR) != 0;
}

bool writeComm(TPortHandle hPort, const uint8_t* pData, uint32_t nCount, uint32_t& nWritten) {
    DWORD n = 0;
    BOOL bOk = ::WriteFile(handleOf(hPort), pData, nCount, &n, nullptr);
    nWritten = n;
    return bOk != 0;
}

bool readComm(TPortHandle hPort, uint8_t* pData, uint32_t nCount, uint32_t& nRead) {
    DWORD n = 0;
    BOOL bOk = ::ReadFile(handleOf(hPort), pData, nCount, &n, nullptr);
    nRead = n;
    return bOk != 0;
}
