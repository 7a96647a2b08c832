/*
 * Steers Qt through its environment variable before startup, and later links two top-level windows
 * by their native handles.
 */
#include "uPlatformQt.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <cstring>

namespace {
bool isSet(const char* sName) {
    const char* sValue = std::getenv(sName);
    return sValue != nullptr && sValue[0] != '\0';
}

bool platformAsked(int argc, char* argv[]) {
    if (isSet("QT_QPA_PLATFORM"))
        return true;
    // The lengths 10 and 11 include the equals sign: -platform=xcb matches, -platformtheme does
    // not.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0 ||
            std::strncmp(argv[i], "-platform=", 10) == 0 || std::strncmp(argv[i], "--platform=", 11) == 0)
            return true;
    return false;
}
} // namespace

void preferX11UnderWayland(int argc, char* argv[]) {
    // Overwriting matters where the variable exists but is empty, which isSet counts as unset.
    if (isSet("WAYLAND_DISPLAY") && isSet("DISPLAY") && !platformAsked(argc, argv))
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
}

void keepWithOwnerOnWayland(QWidget& window, QWidget& owner) {
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return;
    // windowHandle can be null until winId has created the native window.
    window.winId();
    owner.winId();
    window.windowHandle()->setTransientParent(owner.windowHandle());
}
