// A folder of the test's own below /tmp, removed with all it holds at the end (POSIX
// only). Its path is empty when it could not be made.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

class TTempDir {
  public:
    explicit TTempDir(const std::string& sStem = "korvex") {
        std::string sTemplate = "/tmp/" + sStem + "-XXXXXX";
        if (::mkdtemp(sTemplate.data()) != nullptr)
            FPath = sTemplate;
    }
    ~TTempDir() {
        std::error_code ec;
        if (!FPath.empty())
            std::filesystem::remove_all(FPath, ec);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    bool made() const { return !FPath.empty(); }
    const std::filesystem::path& path() const { return FPath; }
    std::string str() const { return FPath.string(); }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return FPath / name; }

  private:
    std::filesystem::path FPath;
};
