// A scripted peer on the master side of a pseudo-terminal, for link tests that need
// exact control over every byte (POSIX only).
#pragma once

#include <atomic>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <stdlib.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Opens the master side of a new pseudo-terminal; sSlave gets the path of its other side.
inline int openPtyMaster(std::string& sSlave) {
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::grantpt(fd);
    ::unlockpt(fd);
    char name[128] = {};
    ::ptsname_r(fd, name, sizeof(name));
    sSlave = name;
    return fd;
}

class TPtyPeer {
  public:
    // Called with everything received so far that the handler has not consumed; it
    // returns how many bytes it consumed and fills sReply with what to send back.
    using THandler = std::function<size_t(const std::vector<uint8_t>& received, std::vector<uint8_t>& reply)>;

    TPtyPeer() {
        FnMaster = openPtyMaster(FsSlave);
        // Keep the slave open ourselves so that the master never sees a hang-up, and
        // make the line raw at once so nothing is echoed.
        FnSlaveKeep = ::open(FsSlave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        ::tcgetattr(FnSlaveKeep, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(FnSlaveKeep, TCSANOW, &tio);
        ::pipe(FnStop);
    }

    ~TPtyPeer() {
        stop();
        ::close(FnMaster);
        ::close(FnSlaveKeep);
        ::close(FnStop[0]);
        ::close(FnStop[1]);
    }

    const std::string& slavePath() const { return FsSlave; }

    // Sends bytes of the peer's own accord, beside what the handler answers.
    void send(const std::string& sBytes) { (void)!::write(FnMaster, sBytes.data(), sBytes.size()); }

    void serve(THandler handler) {
        FHandler = std::move(handler);
        FThread = std::thread([this] { loop(); });
    }

    void stop() {
        if (FThread.joinable()) {
            char c = 0;
            (void)!::write(FnStop[1], &c, 1);
            FThread.join();
        }
    }

    std::vector<uint8_t> allReceived() const {
        std::lock_guard<std::mutex> lock(FMutex);
        return FAll;
    }

  private:
    void loop() {
        std::vector<uint8_t> pending;
        for (;;) {
            pollfd p[2] = {{FnMaster, POLLIN, 0}, {FnStop[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0)
                continue;
            if (p[1].revents)
                return;
            uint8_t buf[512];
            ssize_t n = ::read(FnMaster, buf, sizeof(buf));
            if (n <= 0)
                continue;
            pending.insert(pending.end(), buf, buf + n);
            {
                std::lock_guard<std::mutex> lock(FMutex);
                FAll.insert(FAll.end(), buf, buf + n);
            }
            for (;;) {
                std::vector<uint8_t> reply;
                size_t nUsed = FHandler(pending, reply);
                if (nUsed == 0)
                    break;
                pending.erase(pending.begin(), pending.begin() + static_cast<long>(nUsed));
                if (!reply.empty())
                    (void)!::write(FnMaster, reply.data(), reply.size());
            }
        }
    }

    int FnMaster = -1;
    int FnSlaveKeep = -1;
    int FnStop[2] = {-1, -1};
    std::string FsSlave;
    THandler FHandler;
    std::thread FThread;
    mutable std::mutex FMutex;
    std::vector<uint8_t> FAll;
};
