#include "uLauncherEntryQt.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QVariantMap>

#include <atomic>

namespace {
constexpr char cInterface[] = "com.canonical.Unity.LauncherEntry";
constexpr char cPath[] = "/com/canonical/unity/launcherentry/korvex_update";

// The session bus's address: the one the session names, else the one a systemd user
// session keeps in the runtime folder. Empty where there is none: no bus is started
// for the program (libdbus would try an "autolaunch" on its own).
QString sessionBusAddress() {
    const QByteArray sAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!sAddress.isEmpty())
        return QString::fromLocal8Bit(sAddress);
    const QByteArray sRuntime = qgetenv("XDG_RUNTIME_DIR");
    if (sRuntime.isEmpty())
        return {};
    const QString sSocket = QString::fromLocal8Bit(sRuntime) + "/bus";
    return QFileInfo::exists(sSocket) ? "unix:path=" + sSocket : QString();
}
} // namespace

TLauncherEntry::TLauncherEntry() {
    const QString sAddress = sessionBusAddress();
    if (sAddress.isEmpty())
        return;
    // A connection of its own, named for this entry: it reads the address now, not once
    // for the whole process.
    static std::atomic<int> nEntries{0};
    const QString sName = QString("korvex-launcher-entry-%1").arg(++nEntries);
    const QDBusConnection bus = QDBusConnection::connectToBus(sAddress, sName);
    if (bus.isConnected())
        FsConnection = sName;
    else
        QDBusConnection::disconnectFromBus(sName);
}

TLauncherEntry::~TLauncherEntry() {
    setProgress(-1);
    if (!FsConnection.isEmpty())
        QDBusConnection::disconnectFromBus(FsConnection);
}

void TLauncherEntry::setProgress(int nPercent) {
    if (nPercent < 0)
        nPercent = -1;
    if (nPercent == FnShown)
        return;
    FnShown = nPercent;
    send(nPercent);
}

void TLauncherEntry::send(int nPercent) {
    if (FsConnection.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(cPath, cInterface, "Update");
    QVariantMap properties;
    properties.insert("progress-visible", nPercent >= 0);
    if (nPercent >= 0)
        properties.insert("progress", nPercent / 100.0);
    signal << QString(cAppUri) << properties;
    QDBusConnection(FsConnection).send(signal);
}
