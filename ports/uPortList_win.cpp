// Port list on Windows: the values of HKLM\hardware\devicemap\serialcomm whose name
// marks a virtual COM port; the data of such a value is the port name.
#include "uPortList.h"

#include "uSysText.h"

#include <windows.h>

#include <cstddef>
#include <cwchar>

namespace {

const wchar_t* const cSerialCommKey = L"hardware\\devicemap\\serialcomm";
const wchar_t* const cVcpPrefix = L"\\device\\vcp";

// The prefix is plain ASCII, so folding A to Z is all the lower-casing that matters.
bool beginsWithVcp(const std::wstring& sName) {
    const size_t n = wcslen(cVcpPrefix);
    if (sName.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        wchar_t c = sName[i];
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != cVcpPrefix[i])
            return false;
    }
    return true;
}

std::vector<std::wstring> valueNames(HKEY hKey) {
    std::vector<std::wstring> names;
    DWORD nMaxName = 0;
    if (::RegQueryInfoKeyW(hKey, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &nMaxName,
                           nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return names;
    std::wstring buffer(static_cast<size_t>(nMaxName) + 1, L'\0');
    for (DWORD i = 0;; ++i) {
        DWORD nLength = static_cast<DWORD>(buffer.size());
        LONG nResult = ::RegEnumValueW(hKey, i, buffer.data(), &nLength, nullptr, nullptr, nullptr, nullptr);
        if (nResult == ERROR_MORE_DATA) { // a value was added since the size was asked
            buffer.resize(buffer.size() * 2);
            --i;
            continue;
        }
        if (nResult != ERROR_SUCCESS)
            break;
        names.emplace_back(buffer.data(), nLength);
    }
    return names;
}

// The data of a string value; false when the value is gone or holds no string.
bool readString(HKEY hKey, const std::wstring& sName, std::wstring& sData) {
    DWORD nType = 0;
    DWORD nSize = 0;
    if (::RegQueryValueExW(hKey, sName.c_str(), nullptr, &nType, nullptr, &nSize) != ERROR_SUCCESS)
        return false;
    if (nType != REG_SZ && nType != REG_EXPAND_SZ)
        return false;
    std::wstring buffer(nSize / sizeof(wchar_t) + 1, L'\0');
    nSize = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (::RegQueryValueExW(hKey, sName.c_str(), nullptr, &nType, reinterpret_cast<BYTE*>(buffer.data()),
                           &nSize) != ERROR_SUCCESS)
        return false;
    // The stored data need not end with a terminator; it ends at the first one if any.
    buffer.resize(nSize / sizeof(wchar_t));
    sData.assign(buffer.c_str());
    return true;
}

} // namespace

void getComPorts(std::vector<std::string>& Ports) {
    Ports.clear();
    HKEY hKey = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, cSerialCommKey, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
        return;
    std::vector<std::wstring> list = valueNames(hKey);
    // Thinned out in place, from the last entry to the first, so that an index still
    // names the same entry after the ones behind it were deleted.
    for (size_t i = list.size(); i-- > 0;) {
        std::wstring sData;
        if (beginsWithVcp(list[i]) && readString(hKey, list[i], sData))
            list[i] = sData;
        else
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    }
    ::RegCloseKey(hKey);
    for (const std::wstring& sPort : list)
        Ports.push_back(wideToUtf8(sPort));
}
