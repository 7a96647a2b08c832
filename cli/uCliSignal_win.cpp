// Cancel requests on Windows: the console's control handler runs on a thread of its own.
#include "uCliSignal.h"

#include <windows.h>

#include <thread>

namespace {

std::function<void()> gOnCancel;

// The system ends the process when the handler of a closing console returns; the wait
// gives the workers the time to cancel their runs and the summary to be written.
constexpr DWORD cCloseGraceMs = 4000;

BOOL WINAPI onConsoleEvent(DWORD nEvent) {
    switch (nEvent) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        gOnCancel();
        return TRUE;
    case CTRL_CLOSE_EVENT:
        gOnCancel();
        ::Sleep(cCloseGraceMs);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void watchCancelRequests(std::function<void()> onCancel) {
    gOnCancel = std::move(onCancel);
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void watchEndOfInput(std::function<void()> onEnd) {
    const HANDLE hInput = ::GetStdHandle(STD_INPUT_HANDLE);
    std::thread([hInput, onEnd = std::move(onEnd)] {
        char buffer[256];
        DWORD nRead = 0;
        while (::ReadFile(hInput, buffer, sizeof buffer, &nRead, nullptr) && nRead > 0) {
        }
        onEnd();
    }).detach();
}

void keepRunningWithoutReader() {
    // Windows has no SIGPIPE: a write to a closed pipe fails by itself.
}
