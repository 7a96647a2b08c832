/*
 * Builds the path from the bytes unchanged, without validating the UTF-8.
 */
#include "uSysText.h"

std::filesystem::path pathOfUtf8(const std::string& sUtf8) {
    return std::filesystem::path(sUtf8);
}
