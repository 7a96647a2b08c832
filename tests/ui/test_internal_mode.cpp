#include "uInternalMode.h"

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include "common/env_scope.h"
#include "common/temp_dir.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>
#endif

namespace {

TEST(InternalMode, AccessCodeIsTheBuildSetting) {
    // The default build; another code is given with -DKORVEX_ACCESS_CODE=...
    EXPECT_EQ(cInternalAccessCode, KORVEX_ACCESS_CODE);
}

#ifdef _WIN32

const wchar_t* const cZelKey = L"Software\\Halvent\\Zel";

// Works on the real key of the current user; a value that was there before comes back
// afterwards, so the test may run on a technician's machine.
class InternalModeRegistry : public ::testing::Test {
  protected:
    void SetUp() override {
        HKEY hKey = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, cZelKey, 0, KEY_QUERY_VALUE, &hKey) == ERROR_SUCCESS) {
            FbKeyExisted = true;
            DWORD nSize = sizeof FSaved;
            FbValueExisted =
                RegQueryValueExW(hKey, L"intern", nullptr, &FnSavedType, FSaved, &nSize) == ERROR_SUCCESS;
            FnSavedSize = nSize;
            RegCloseKey(hKey);
        }
        RegDeleteKeyValueW(HKEY_CURRENT_USER, cZelKey, L"intern");
    }
    void TearDown() override {
        if (FbValueExisted)
            RegSetKeyValueW(HKEY_CURRENT_USER, cZelKey, L"intern", FnSavedType, FSaved, FnSavedSize);
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, cZelKey, L"intern");
        if (!FbKeyExisted)
            RegDeleteKeyW(HKEY_CURRENT_USER, cZelKey);
    }
    void put(DWORD nType, const void* pData, DWORD nSize) {
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, cZelKey, L"intern", nType, pData, nSize), ERROR_SUCCESS);
    }
    void putDword(DWORD nValue) { put(REG_DWORD, &nValue, sizeof nValue); }
    void putString(const std::wstring& s) {
        put(REG_SZ, s.c_str(), static_cast<DWORD>((s.size() + 1) * sizeof(wchar_t)));
    }

    bool FbKeyExisted = false;
    bool FbValueExisted = false;
    DWORD FnSavedType = 0;
    DWORD FnSavedSize = 0;
    BYTE FSaved[256] = {};
};

TEST_F(InternalModeRegistry, IntegerEqualToTheCode) {
    putDword(7149);
    EXPECT_TRUE(isInternalModeSetting(7149));
    EXPECT_FALSE(isInternalModeSetting(7150));
    putDword(7150);
    EXPECT_FALSE(isInternalModeSetting(7149));
    putDword(static_cast<DWORD>(-5));
    EXPECT_TRUE(isInternalModeSetting(-5)) << "the value is a signed 32-bit integer";
}

TEST_F(InternalModeRegistry, ValuesThatAreNoIntegerLeaveItOff) {
    putString(L"7149");
    EXPECT_FALSE(isInternalModeSetting(7149)) << "a string";
    putString(L"");
    EXPECT_FALSE(isInternalModeSetting(0)) << "an empty string";
    const unsigned long long nWide = 7149;
    put(REG_QWORD, &nWide, sizeof nWide);
    EXPECT_FALSE(isInternalModeSetting(7149)) << "a 64-bit integer";
    const BYTE bytes[4] = {0xED, 0x1B, 0, 0};
    put(REG_BINARY, bytes, sizeof bytes);
    EXPECT_FALSE(isInternalModeSetting(7149)) << "four binary bytes";
}

TEST_F(InternalModeRegistry, MissingValueOrKey) {
    EXPECT_FALSE(isInternalModeSetting(7149)) << "key without the value";
    RegDeleteKeyW(HKEY_CURRENT_USER, cZelKey);
    EXPECT_FALSE(isInternalModeSetting(7149)) << "no key";
}

TEST(InternalModeSettingsFile, Table) {
    GTEST_SKIP() << "Windows keeps the setting in the registry";
}

#else

namespace fs = std::filesystem;

// A temporary home for the settings file; the real environment comes back afterwards.
class InternalModeSettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(FHome.made());
        FEnv.save("HOME");
        FEnv.set("XDG_CONFIG_HOME", (FHome / "config").c_str());
    }
    void write(const fs::path& configDir, const std::string& sText) {
        fs::create_directories(configDir / "Halvent");
        std::ofstream(configDir / "Halvent" / "Zel.conf") << sText;
    }

    TTempDir FHome{"korvex-home"};
    TEnvScope FEnv; // put back before the home goes
};

struct TFileCase {
    const char* pText;
    bool bExpected;
};

TEST_F(InternalModeSettingsFile, Table) {
    const TFileCase cases[] = {
        {"intern=7149\n", true},
        {"[General]\nintern=7149\n", true},
        {"[general]\r\nintern=7149\r\n", true},
        {"intern = 7149 \n", true},
        {"intern=\"7149\"\n", true},
        {"intern=+7149\n", true},
        {"; comment\n\n[General]\nother=1\nintern=7149\n[Window]\nx=5\n", true},
        {"intern=1\nintern=7149\n", true}, // the last line with the key counts
        {"intern=7150\n", false},
        {"intern=7149abc\n", false},
        {"intern=abc\n", false},
        {"intern=7149.0\n", false},
        {"intern=7149, 1\n", false},
        {"intern=\n", false},
        {"intern=99999999999\n", false},
        {"intern=0x1BED\n", false},
        {"Intern=7149\n", false}, // keys are case-sensitive
        {"[Other]\nintern=7149\n", false},
        {"[%General]\nintern=7149\n", false}, // a group that is really named General
        {"interne=7149\n", false},
        {"", false},
    };
    for (const TFileCase& c : cases) {
        write(FHome / "config", c.pText);
        EXPECT_EQ(isInternalModeSetting(7149), c.bExpected) << c.pText;
    }
}

TEST_F(InternalModeSettingsFile, NoFileAndNothingWritten) {
    EXPECT_FALSE(isInternalModeSetting(7149));
    EXPECT_FALSE(fs::exists(FHome / "config")) << "reading must not create anything";
    fs::create_directories(FHome / "config" / "Halvent" / "Zel.conf"); // a directory, not a file
    EXPECT_FALSE(isInternalModeSetting(7149));
}

// The file holds a few short lines: a huge line or a huge file is no setting of this
// program and reads as no internal mode, without a crash or a long wait; a FIFO in its
// place is not read at all.
TEST_F(InternalModeSettingsFile, OversizedFileOrLineMeansNoInternalMode) {
    const std::string sLong(10 * 1024 * 1024, 'x');
    const std::string sLine5k = "comment=" + std::string(5000, 'y') + "\n";
    const std::string sPad = "; " + std::string(997, 'p') + "\n";
    std::string sBigFile;
    while (sBigFile.size() < 70 * 1024)
        sBigFile += sPad;
    const std::pair<const char*, std::string> cases[] = {
        {"a 10 MB line", "intern=7149\n" + sLong + "\n"},
        {"a 10 MB line without a line end before the key", sLong + "intern=7149\n"},
        {"a 10 MB value", "intern=7149" + sLong + "\n"},
        {"a line of 5000 characters", "intern=7149\n" + sLine5k},
        {"a file of 70 KiB in short lines", "intern=7149\n" + sBigFile},
    };
    for (const auto& [sWhat, sText] : cases) {
        write(FHome / "config", sText);
        EXPECT_FALSE(isInternalModeSetting(7149)) << sWhat;
    }
    write(FHome / "config", "intern=7149\n" + std::string(4000, ';') + "\n");
    EXPECT_TRUE(isInternalModeSetting(7149)) << "a comment line of 4000 characters is still a setting";
    const fs::path file = FHome / "config" / "Halvent" / "Zel.conf";
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_FALSE(isInternalModeSetting(7149)) << "a FIFO is not read";
}

#ifdef __linux__
// Only this user's own file on a disk is the setting: a file of another user, or a link to
// a file of the kernel (/proc/kmsg looks regular and blocks a reader for ever), is not read.
// The kernel file here is the thread's name, which the test sets to a setting's line.
TEST_F(InternalModeSettingsFile, OnlyThisUsersFileOnADiskCounts) {
    write(FHome / "config", "intern=7149\n");
    const fs::path file = FHome / "config" / "Halvent" / "Zel.conf";
    ASSERT_TRUE(isInternalModeSetting(7149));
    ASSERT_EQ(::chown(file.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0) << "the test needs root";
    EXPECT_FALSE(isInternalModeSetting(7149)) << "another user's file";
    fs::remove(file);

    char sName[32] = {};
    ASSERT_EQ(::prctl(PR_GET_NAME, sName), 0);
    ASSERT_EQ(::prctl(PR_SET_NAME, "intern=7149"), 0);
    fs::create_symlink("/proc/thread-self/comm", file);
    const bool bInternal = isInternalModeSetting(7149);
    ::prctl(PR_SET_NAME, sName);
    EXPECT_FALSE(bInternal) << "a file of /proc";

    // A FIFO that a writer keeps open is refused at once, not waited on.
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    const int fdWriter = ::open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fdWriter, 0);
    auto done = std::async(std::launch::async, [] { return isInternalModeSetting(7149); });
    const bool bPrompt = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    ::close(fdWriter); // lets a reader that waits go
    EXPECT_TRUE(bPrompt) << "the FIFO holds the reader";
    EXPECT_FALSE(done.get());
}
#endif

TEST_F(InternalModeSettingsFile, HomeConfigWhenXdgIsUnsetOrRelative) {
    setenv("HOME", FHome.path().c_str(), 1);
    write(FHome / ".config", "intern=7149\n");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_TRUE(isInternalModeSetting(7149));
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_TRUE(isInternalModeSetting(7149)) << "a relative XDG_CONFIG_HOME is ignored";
    setenv("XDG_CONFIG_HOME", (FHome / "elsewhere").c_str(), 1);
    EXPECT_FALSE(isInternalModeSetting(7149)) << "an absolute XDG_CONFIG_HOME wins";
}

TEST(InternalModeRegistry, IntegerEqualToTheCode) {
    GTEST_SKIP() << "the Windows registry exists only in the Windows build (run under Wine)";
}

#endif

} // namespace
