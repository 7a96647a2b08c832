// Cancel requests on POSIX: one thread takes SIGINT, SIGTERM and SIGHUP with sigwait, so
// the handler may do anything a thread may (a signal handler could only set a flag).
#include "uCliSignal.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>

void watchCancelRequests(std::function<void()> onCancel) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // Threads started later inherit the mask; workers get theirs back at their start.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals, onCancel = std::move(onCancel)] {
        for (;;) {
            int nSignal = 0;
            if (sigwait(&signals, &nSignal) == 0)
                onCancel();
        }
    }).detach();
}

void watchEndOfInput(std::function<void()> onEnd) {
    std::thread([onEnd = std::move(onEnd)] {
        char buffer[256];
        for (;;) {
            const ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EINTR))
                break;
        }
        onEnd();
    }).detach();
}

void keepRunningWithoutReader() {
    std::signal(SIGPIPE, SIG_IGN);
}
