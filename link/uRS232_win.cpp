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

// The whole device-control block, without reading the driver's current settings first.
// Zeroed, every flag not set below is off: no parity check (fParity), no CTS or DSR
// output flow control (fOutxCtsFlow, fOutxDsrFlow), no DSR sensitivity, no XON/XOFF in
// either direction (fTXContinueOnXoff, fOutX, fInX), no error-character replacement
// (fErrorChar), NUL bytes kept (fNull), no abort on error (fAbortOnError); XonLim and
// XoffLim are 0.
bool setLineConfiguration(HANDLE h, int32_t nBaudRate) {
    DCB dcb;
    ::ZeroMemory(&dcb, sizeof(dcb));
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = static_cast<DWORD>(nBaudRate);
    dcb.fBinary = 1;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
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

const wchar_t* const cDevicePrefix = L"\\\\.\\";

// COM and a number, in any case: the names Windows gives serial ports.
bool isComName(const std::wstring& sName) {
    if (sName.size() < 4 || sName.size() > 6 || ::_wcsnicmp(sName.c_str(), L"COM", 3) != 0)
        return false;
    for (size_t i = 3; i < sName.size(); ++i)
        if (sName[i] < L'0' || sName[i] > L'9')
            return false;
    return sName[3] != L'0';
}

// A port name that the system's serial-device map lists (a driver may name its ports
// otherwise than COMn).
bool isListedSerialDevice(const std::wstring& sName) {
    HKEY hKey = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &hKey) !=
        ERROR_SUCCESS)
        return false;
    bool bListed = false;
    for (DWORD i = 0; !bListed; ++i) {
        wchar_t sValueName[256];
        DWORD nValueName = 256;
        wchar_t sData[256] = {};
        DWORD nData = sizeof(sData) - sizeof(wchar_t);
        DWORD nType = 0;
        if (::RegEnumValueW(hKey, i, sValueName, &nValueName, nullptr, &nType, reinterpret_cast<BYTE*>(sData),
                            &nData) != ERROR_SUCCESS)
            break;
        bListed = nType == REG_SZ && ::_wcsicmp(sData, sName.c_str()) == 0;
    }
    ::RegCloseKey(hKey);
    return bListed;
}

// The port's own name: the device prefix, where the user gave it, is not part of it.
std::wstring portNameOf(const std::wstring& sPort) {
    return sPort.rfind(cDevicePrefix, 0) == 0 ? sPort.substr(4) : sPort;
}

// Only a serial port is ever opened: any other device name (a disk, a pipe, a printer, a
// file) is refused before CreateFileW sees it.
bool isSerialPortName(const std::wstring& sName) {
    if (sName.empty() || sName.find_first_of(L"\\/:") != std::wstring::npos)
        return false;
    return isComName(sName) || isListedSerialDevice(sName);
}

} // namespace

std::string comPortPath(const std::string& sPort) {
    if (sPort.rfind("\\\\.\\", 0) == 0)
        return sPort;
    return "\\\\.\\" + sPort;
}

TPortHandle openComPort(const std::string& sPort, int32_t nBaudRate, TPortOpenFailure* pFailure) {
    if (pFailure != nullptr)
        *pFailure = TPortOpenFailure{};
    const std::wstring sName = portNameOf(widen(sPort));
    if (!isSerialPortName(sName)) {
        if (pFailure != nullptr && !sName.empty())
            pFailure->reason = TPortRefusal::NotSerial;
        return cInvalidPort;
    }
    const std::wstring sPath = cDevicePrefix + sName;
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
    // A character device that takes the line settings is a serial line; anything else is
    // closed again before a byte is written.
    const bool bCharacterDevice = ::GetFileType(h) == FILE_TYPE_CHAR;
    if (!bCharacterDevice && pFailure != nullptr)
        pFailure->reason = TPortRefusal::NotSerial;
    bool bOk = bCharacterDevice && setLineConfiguration(h, nBaudRate) &&
               ::SetupComm(h, cQueueSize, cQueueSize) && setTimeouts(h) && switchDtrOn(h);
    if (!bOk) {
        closeComPort(reinterpret_cast<TPortHandle>(h));
        return cInvalidPort;
    }
    rememberOpenPortName(reinterpret_cast<TPortHandle>(h), sPort);
    return reinterpret_cast<TPortHandle>(h);
}

// Windows grants serial ports to every user: there is no owning group to name.
std::string portGroupName(int64_t) {
    return std::string();
}

void closeComPort(TPortHandle hPort) {
    if (hPort == cInvalidPort)
        return;
    forgetOpenPortName(hPort);
    ::CloseHandle(handleOf(hPort));
}

namespace {

// The errors that the serial drivers answer on a handle whose USB device was unplugged:
// usbser.sys ERROR_BAD_COMMAND and ERROR_GEN_FAILURE, FTDI's driver ERROR_ACCESS_DENIED
// and ERROR_DEVICE_REMOVED on a handle that opened fine, and ERROR_OPERATION_ABORTED for
// the I/O that a removal cancels (this program cancels none of its own).
bool isRemovalError(DWORD nError) {
    switch (nError) {
    case ERROR_DEVICE_REMOVED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_ACCESS_DENIED:
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_NOT_CONNECTED:
        return true;
    default:
        return false;
    }
}

// A call on the port failed: the port is marked as removed when the error says so.
// Returns false, the call's result.
bool portCallFailed(TPortHandle hPort) {
    if (isRemovalError(::GetLastError()))
        notePortRemoved(hPort);
    return false;
}

} // namespace

bool clearCommError(TPortHandle hPort) {
    DWORD nErrors = 0;
    COMSTAT stat;
    return ::ClearCommError(handleOf(hPort), &nErrors, &stat) != 0 || portCallFailed(hPort);
}

// Drops what waits to be read: a late reply to an earlier attempt. What this program
// wrote is not recalled: a synchronous write has already been accepted, and clearing
// the driver's output could cut a command that is still on its way (the switch to the
// bootloader is sent without a reply and followed by the next exchange after 1 ms,
// while its 8 bytes take more than 8 ms at 9600 baud).
bool purgeComm(TPortHandle hPort) {
    return ::PurgeComm(handleOf(hPort), PURGE_RXCLEAR) != 0 || portCallFailed(hPort);
}

bool writeComm(TPortHandle hPort, const uint8_t* pData, uint32_t nCount, uint32_t& nWritten) {
    DWORD n = 0;
    BOOL bOk = ::WriteFile(handleOf(hPort), pData, nCount, &n, nullptr);
    nWritten = n;
    return bOk != 0 || portCallFailed(hPort);
}

// ReadFile returns at the first byte with these time-outs (or at once with what is there
// when nTimeoutMs is 0); the port's own time-outs are put back afterwards.
bool readCommSome(TPortHandle hPort, uint8_t* pData, uint32_t nCount, uint32_t nTimeoutMs, uint32_t& nRead) {
    nRead = 0;
    HANDLE h = handleOf(hPort);
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = nTimeoutMs == 0 ? 0 : MAXDWORD;
    t.ReadTotalTimeoutConstant = nTimeoutMs;
    t.WriteTotalTimeoutMultiplier = cWriteTimeoutPerByte;
    if (!::SetCommTimeouts(h, &t))
        return portCallFailed(hPort);
    DWORD n = 0;
    const BOOL bOk = ::ReadFile(h, pData, nCount, &n, nullptr);
    nRead = n;
    if (!bOk)
        return portCallFailed(hPort);
    return setTimeouts(h) || portCallFailed(hPort);
}
