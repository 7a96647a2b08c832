// A probe that korvex_bench preloads (LD_PRELOAD) into korvex-update to learn, from
// outside the program, when its main window is on the screen: once a top-level window
// has been exposed and the event loop has drawn it, the probe prints the time on the
// monotonic clock and ends the program normally. The program itself carries no hook.
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <ctime>

namespace {

class TShownProbe : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* pObject, QEvent* pEvent) override {
        if (!FbSeen && pEvent->type() == QEvent::Expose) {
            auto* pWindow = qobject_cast<QWindow*>(pObject);
            if (pWindow != nullptr && pWindow->isTopLevel()) {
                FbSeen = true;
                // Queued behind the drawing that the exposure starts.
                QTimer::singleShot(0, [] { reportShown(); });
            }
        }
        return false;
    }

  private:
    static void reportShown() {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        std::printf("korvex-shown-at %lld.%09ld\n", static_cast<long long>(ts.tv_sec), ts.tv_nsec);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }

    bool FbSeen = false;
};

void installShownProbe() {
    QCoreApplication::instance()->installEventFilter(new TShownProbe(QCoreApplication::instance()));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installShownProbe)
