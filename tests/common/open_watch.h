// Counts the opens of files and device nodes (inotify IN_OPEN), so that a test can show
// that something was refused without being opened (Linux only).
#pragma once

#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

class TOpenWatch {
  public:
    TOpenWatch() : FnFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~TOpenWatch() {
        if (FnFd >= 0)
            ::close(FnFd);
    }
    TOpenWatch(const TOpenWatch&) = delete;
    TOpenWatch& operator=(const TOpenWatch&) = delete;

    // False when the path cannot be watched.
    bool add(const std::string& sPath) {
        return FnFd >= 0 && ::inotify_add_watch(FnFd, sPath.c_str(), IN_OPEN) >= 0;
    }
    // The same for a file that several processes open and close before the test asks: the
    // kernel merges a queued open with the next one of the same file, unless a close lies
    // between them, so the closes are queued too.
    bool addWithCloses(const std::string& sPath) {
        return FnFd >= 0 && ::inotify_add_watch(FnFd, sPath.c_str(), IN_OPEN | IN_CLOSE) >= 0;
    }

    // Opens seen since the last call. The kernel queues the event within the open call,
    // so whatever the caller opened before asking is counted.
    int opens() {
        int n = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t nRead = ::read(FnFd, buffer, sizeof(buffer));
            if (nRead <= 0)
                return n;
            for (ssize_t i = 0; i < nRead;) {
                const auto* pEvent = reinterpret_cast<const inotify_event*>(buffer + i);
                if (pEvent->mask & IN_OPEN)
                    ++n;
                i += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
            }
        }
    }

  private:
    int FnFd;
};
