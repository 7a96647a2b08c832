#include "uInternalMode.h"

#include <windows.h>

bool isInternalModeSetting(int32_t nAccessCode) {
    HKEY hKey = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Halvent\\Zel", 0, KEY_QUERY_VALUE, &hKey) !=
        ERROR_SUCCESS)
        return false;
    DWORD nType = 0;
    DWORD nValue = 0;
    DWORD nSize = sizeof nValue;
    // A value of another type (a string, say) is no integer: the mode stays off.
    const LONG nResult =
        ::RegQueryValueExW(hKey, L"intern", nullptr, &nType, reinterpret_cast<BYTE*>(&nValue), &nSize);
    ::RegCloseKey(hKey);
    return nResult == ERROR_SUCCESS && nType == REG_DWORD && nSize == sizeof nValue &&
           static_cast<int32_t>(nValue) == nAccessCode;
}
