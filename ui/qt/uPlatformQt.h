// Which of Qt's display platforms the program runs on.
#pragma once

// Before the application starts: where a Wayland session also offers X11 (XWayland), the
// program runs on X11, where it can place its windows itself (a Wayland compositor places
// every window as it likes). A platform the user asks for (QT_QPA_PLATFORM, -platform)
// wins.
void preferX11UnderWayland(int argc, char* argv[]);

class QWidget;
// On Wayland: the window belongs to the owner, so that the compositor keeps it with it
// (the dialogs have their owner as parent already).
void keepWithOwnerOnWayland(QWidget& window, QWidget& owner);
