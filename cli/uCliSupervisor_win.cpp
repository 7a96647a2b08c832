// Windows has no such supervisor: a service there is told nothing this way.
#include "uCliSupervisor.h"

TSupervisor::TSupervisor() = default;
TSupervisor::~TSupervisor() = default;
void TSupervisor::ready(const std::string&) {}
void TSupervisor::status(const std::string&) {}
void TSupervisor::stopping(const std::string&) {}
void TSupervisor::pingIfDue() {}
void TSupervisor::send(const std::string&) {}

bool runsAsService() {
    return false;
}
