// Which ports lost their device while they were open, the same on every platform: the
// platform's calls mark the port when they fail as a removed device's do, and the text of
// the failed run asks for the mark after the port was closed.
#include "uRS232.h"

#include <map>
#include <mutex>
#include <set>

namespace {
std::mutex gRemovalGuard;
std::map<TPortHandle, std::string> gOpenNames; // the name each open port was opened by
std::set<std::string> gRemoved;                // names whose device went while open
} // namespace

void rememberOpenPortName(TPortHandle hPort, const std::string& sPort) {
    const std::lock_guard<std::mutex> guard(gRemovalGuard);
    gOpenNames[hPort] = sPort;
    gRemoved.erase(sPort);
}

void forgetOpenPortName(TPortHandle hPort) {
    const std::lock_guard<std::mutex> guard(gRemovalGuard);
    gOpenNames.erase(hPort);
}

void notePortRemoved(TPortHandle hPort) {
    const std::lock_guard<std::mutex> guard(gRemovalGuard);
    if (const auto it = gOpenNames.find(hPort); it != gOpenNames.end())
        gRemoved.insert(it->second);
}

bool portWasRemoved(const std::string& sPort) {
    const std::lock_guard<std::mutex> guard(gRemovalGuard);
    return gRemoved.count(sPort) > 0;
}
