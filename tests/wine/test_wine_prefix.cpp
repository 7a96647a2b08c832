// The Windows test programs run in a Wine prefix that the test script makes afresh.
// These checks fail first when that prefix or the cross toolchain is not what the
// other Windows tests rely on: threads of the posix model and a writable registry.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>

TEST(WinePrefix, StdThreadRunsAndJoins) {
    std::atomic<int> nRuns{0};
    std::thread worker([&] { nRuns = 1; });
    worker.join();
    EXPECT_EQ(nRuns.load(), 1);
}

TEST(WinePrefix, CurrentUserRegistryKeepsAnInteger) {
    const wchar_t* pKey = L"Software\\Korvex\\PrefixCheck";
    HKEY hKey = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, pKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr),
        ERROR_SUCCESS);
    const DWORD nWritten = 7149;
    EXPECT_EQ(
        RegSetValueExW(hKey, L"n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&nWritten), sizeof nWritten),
        ERROR_SUCCESS);
    DWORD nRead = 0;
    DWORD nSize = sizeof nRead;
    EXPECT_EQ(RegGetValueW(hKey, nullptr, L"n", RRF_RT_REG_DWORD, nullptr, &nRead, &nSize), ERROR_SUCCESS);
    EXPECT_EQ(nRead, nWritten);
    RegCloseKey(hKey);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, pKey), ERROR_SUCCESS);
}
