// The program's entry in the docks and taskbars of Linux desktops that show a progress
// (KDE Plasma, Ubuntu Dock, Dash to Dock, Plank): they read the launcher-entry signal
// ("Update" of com.canonical.Unity.LauncherEntry) on the session bus, for the desktop
// entry korvex-update.desktop. Where there is no session bus nothing is sent or printed.
#pragma once

#include <QString>

class TLauncherEntry {
  public:
    // The desktop entry the signal names.
    static constexpr char cAppUri[] = "application://korvex-update.desktop";

    // Connects to the session bus, if there is one.
    TLauncherEntry();
    // Hides a progress still shown, and lets go of the bus.
    ~TLauncherEntry();
    TLauncherEntry(const TLauncherEntry&) = delete;
    TLauncherEntry& operator=(const TLauncherEntry&) = delete;

    // The progress in percent (0 to 100), or -1: none shown.
    void setProgress(int nPercent);

  private:
    void send(int nPercent);

    QString FsConnection; // empty: no session bus
    int FnShown = -1;
};
