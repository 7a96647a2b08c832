// korvex-cli.exe carries the build's one version in its version resource, as Explorer's
// file properties show it.
#include "korvex_version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <windows.h>

TEST(VersionResource, KorvexCliCarriesTheBuildVersion) {
    const std::wstring sPath = L"" KORVEX_CLI_EXE;
    DWORD nHandle = 0;
    const DWORD nSize = ::GetFileVersionInfoSizeW(sPath.c_str(), &nHandle);
    ASSERT_GT(nSize, 0u) << "no version resource";
    std::vector<char> data(nSize);
    ASSERT_TRUE(::GetFileVersionInfoW(sPath.c_str(), 0, nSize, data.data()));
    // VerQueryValueW copies nothing: pFixed, and pText below, point into data, which must stay
    // alive and unresized until the last comparison.
    VS_FIXEDFILEINFO* pFixed = nullptr;
    UINT nLength = 0;
    ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&pFixed), &nLength));
    // Major fills the high 16 bits and minor the low: 2.5 would give 0x00020005.
    EXPECT_EQ(pFixed->dwFileVersionMS, DWORD(KORVEX_VERSION_MAJOR) << 16 | KORVEX_VERSION_MINOR);
    // The low 16 bits must be zero, so a nonzero fourth number fails here.
    EXPECT_EQ(pFixed->dwFileVersionLS, DWORD(KORVEX_VERSION_PATCH) << 16);
    // The flag must be set exactly when the macro is 1; a mismatch either way fails.
    EXPECT_EQ((pFixed->dwFileFlags & VS_FF_SPECIALBUILD) != 0, KORVEX_SYNTHETIC_IMAGES == 1);
    wchar_t* pText = nullptr;
    ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                                 reinterpret_cast<void**>(&pText), &nLength));
    EXPECT_EQ(std::wstring(pText), std::wstring(L"" KORVEX_VERSION));
}
