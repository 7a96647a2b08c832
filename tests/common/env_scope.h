// Sets or unsets environment variables for a test, and puts back what was there when it
// ends (POSIX only).
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

class TEnvScope {
  public:
    TEnvScope() = default;
    TEnvScope(const TEnvScope&) = delete;
    TEnvScope& operator=(const TEnvScope&) = delete;
    ~TEnvScope() {
        for (const auto& [sName, value] : FSaved)
            if (value)
                ::setenv(sName.c_str(), value->c_str(), 1);
            else
                ::unsetenv(sName.c_str());
    }
    // Only to be put back: the test itself may change it.
    void save(const std::string& sName) {
        if (FSaved.count(sName) == 0) {
            const char* sOld = std::getenv(sName.c_str());
            FSaved[sName] = sOld != nullptr ? std::optional<std::string>(sOld) : std::nullopt;
        }
    }
    // sValue nullptr: unset.
    void set(const std::string& sName, const char* sValue) {
        save(sName);
        if (sValue != nullptr)
            ::setenv(sName.c_str(), sValue, 1);
        else
            ::unsetenv(sName.c_str());
    }

  private:
    std::map<std::string, std::optional<std::string>> FSaved;
};
