// Worker processes on Windows: CreateProcessW with anonymous pipes as the worker's
// standard handles. The arguments are quoted so that the worker (CommandLineToArgvW)
// splits its command line back into exactly these arguments, whatever a name holds.
#include "uCliProcess.h"

#include <windows.h>

#include <cstdio>
#include <mutex>

namespace {

// The arguments and the program's own path are UTF-8 (the worker reads its UTF-16
// command line back into UTF-8), so that any name reaches the worker as it is.
std::wstring widen(const std::string& s) {
    if (s.empty())
        return std::wstring();
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string toUtf8(const std::wstring& w) {
    if (w.empty())
        return std::string();
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// The C runtime's rules: backslashes are literal unless they precede a quote; 2n
// backslashes and a quote are n backslashes and the end of the quoted part, 2n+1 and a
// quote are n backslashes and a literal quote.
std::wstring quoteArgument(const std::wstring& sArg) {
    if (!sArg.empty() && sArg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return sArg;
    std::wstring s = L"\"";
    size_t nBackslashes = 0;
    for (wchar_t c : sArg) {
        if (c == L'\\') {
            ++nBackslashes;
            continue;
        }
        if (c == L'"')
            s.append(nBackslashes * 2 + 1, L'\\');
        else
            s.append(nBackslashes, L'\\');
        nBackslashes = 0;
        s += c;
    }
    s.append(nBackslashes * 2, L'\\');
    s += L'"';
    return s;
}

std::string lastError(const char* pCall) {
    return std::string(pCall) + " failed, error " + std::to_string(::GetLastError());
}

void closeHandle(HANDLE& h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE)
        ::CloseHandle(h);
    h = nullptr;
}

// An exit code of this size is an exception code (0xC0000005 and the like), not a status.
constexpr DWORD cExceptionCodes = 0xC0000000;
// What kill() makes the worker's exit code.
constexpr DWORD cKilledCode = 0xC000013A;

} // namespace

struct TChildProcess::TImpl {
    HANDLE hProcess = nullptr;
    HANDLE hOutput = nullptr; // read end of the worker's standard output and error
    HANDLE hInput = nullptr;  // write end of its standard input
    std::mutex mutex;         // guards hInput
};

TChildProcess::TChildProcess(std::unique_ptr<TImpl> impl) : FImpl(std::move(impl)) {}

TChildProcess::~TChildProcess() {
    closeHandle(FImpl->hOutput);
    closeHandle(FImpl->hProcess);
    std::lock_guard<std::mutex> lock(FImpl->mutex);
    closeHandle(FImpl->hInput);
}

std::unique_ptr<TChildProcess>
TChildProcess::start(const std::string& sProgram, const std::vector<std::string>& args, std::string& sError) {
    // The worker's ends are inherited, ours are not. Workers are started one after the
    // other by one thread, and the worker's ends are closed here right after the start,
    // so no worker inherits another's pipe.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE hOutRead = nullptr, hOutWrite = nullptr, hInRead = nullptr, hInWrite = nullptr;
    if (!::CreatePipe(&hOutRead, &hOutWrite, &sa, 0)) {
        sError = lastError("CreatePipe");
        return nullptr;
    }
    if (!::CreatePipe(&hInRead, &hInWrite, &sa, 0)) {
        sError = lastError("CreatePipe");
        closeHandle(hOutRead);
        closeHandle(hOutWrite);
        return nullptr;
    }
    ::SetHandleInformation(hOutRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(hInWrite, HANDLE_FLAG_INHERIT, 0);

    const std::wstring sProgramW = widen(sProgram);
    std::wstring sCommandLine = L"\"" + sProgramW + L"\"";
    for (const std::string& sArg : args)
        sCommandLine += L" " + quoteArgument(widen(sArg));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = hInRead;
    si.hStdOutput = hOutWrite;
    si.hStdError = hOutWrite;
    PROCESS_INFORMATION pi{};
    const BOOL bStarted = ::CreateProcessW(sProgramW.c_str(), sCommandLine.data(), nullptr, nullptr, TRUE, 0,
                                           nullptr, nullptr, &si, &pi);
    if (!bStarted)
        sError = lastError("CreateProcessW");
    closeHandle(hInRead);
    closeHandle(hOutWrite);
    if (!bStarted) {
        closeHandle(hOutRead);
        closeHandle(hInWrite);
        return nullptr;
    }
    ::CloseHandle(pi.hThread);
    auto impl = std::make_unique<TImpl>();
    impl->hProcess = pi.hProcess;
    impl->hOutput = hOutRead;
    impl->hInput = hInWrite;
    return std::unique_ptr<TChildProcess>(new TChildProcess(std::move(impl)));
}

size_t TChildProcess::read(char* pBuffer, size_t nSize) {
    DWORD nRead = 0;
    if (!::ReadFile(FImpl->hOutput, pBuffer, static_cast<DWORD>(nSize), &nRead, nullptr))
        return 0; // ERROR_BROKEN_PIPE: the worker closed its output
    return nRead;
}

TProcessEnd TChildProcess::wait() {
    ::WaitForSingleObject(FImpl->hProcess, INFINITE);
    DWORD nCode = 0;
    ::GetExitCodeProcess(FImpl->hProcess, &nCode);
    TProcessEnd end;
    end.bExited = nCode < cExceptionCodes;
    end.nStatus = static_cast<int>(nCode);
    return end;
}

void TChildProcess::cancel() {
    std::lock_guard<std::mutex> lock(FImpl->mutex);
    closeHandle(FImpl->hInput);
}

void TChildProcess::kill() {
    // The handle keeps the process object: an ended worker's id cannot be someone else's.
    ::TerminateProcess(FImpl->hProcess, cKilledCode);
}

// The workers read the image file by its name: a handle handed down through
// CreateProcessW would need an inheritable handle list of its own.
bool handDownImage(const std::string&) {
    return false;
}

std::vector<std::string> handedDownImageArgs() {
    return {};
}

bool readHandedDownImage(int, size_t, std::string&) {
    return false;
}

std::string describeProcessEnd(const TProcessEnd& end) {
    if (end.bExited)
        return "exit status " + std::to_string(end.nStatus);
    char sCode[32];
    std::snprintf(sCode, sizeof sCode, "exception 0x%08lX", static_cast<unsigned long>(end.nStatus));
    return sCode;
}

std::string thisProgram() {
    std::wstring sPath(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, sPath.data(), static_cast<DWORD>(sPath.size()));
        if (n == 0)
            return std::string();
        if (n < sPath.size()) {
            sPath.resize(n);
            return toUtf8(sPath);
        }
        sPath.resize(sPath.size() * 2);
    }
}

std::string thisProgramName() {
    return thisProgram();
}
