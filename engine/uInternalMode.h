// The internal mode: on when the current user's settings hold the access code as the
// value "intern". Read only; nothing is ever written there.
// Windows: HKEY_CURRENT_USER\Software\Halvent\Zel, value intern (REG_DWORD).
// Elsewhere: $XDG_CONFIG_HOME/Halvent/Zel.conf (default ~/.config/Halvent/Zel.conf),
// the INI file that Qt's settings write, with a line intern=<code>; only a regular file
// of the user, on a file system that keeps files, is read.
#pragma once

#include <cstdint>

#ifndef KORVEX_ACCESS_CODE
#error "KORVEX_ACCESS_CODE is a build setting (CMake cache variable of the same name)"
#endif

// The integer that switches the internal mode on in this build.
inline constexpr int32_t cInternalAccessCode = KORVEX_ACCESS_CODE;

// True only when the value exists, is stored as an integer and equals nAccessCode. A
// missing key or value, or a value that is not an integer, leaves the mode off.
bool isInternalModeSetting(int32_t nAccessCode);
