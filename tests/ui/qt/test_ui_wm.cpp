// The Qt window under a real window manager (Xvfb and openbox, started by run_wm.sh):
// what the X server holds for each window once the window manager has framed it. The
// captions, the frames' places and sizes, the actions the window manager offers. These
// are the faults that the offscreen tests cannot see: there frames are 0 px and nobody
// draws a caption.
//
// Every check of something the window manager does waits for it (polls the server with
// a deadline): the window manager frames, moves and names windows after the program
// asked, never at once.
#include "ui_kit.h"

#include "uExceptions1V0.h"
#include "uNotify.h"

#include <QMenu>
#include <QProgressBar>
#include <QStatusBar>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace {

using namespace ui_test;

// ---------------------------------------------------------------------------------------
// What the X server holds, read on a connection of the test's own.

class TXServer {
  public:
    TXServer() : FpConn(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(FpConn) == 0)
            FRoot = xcb_setup_roots_iterator(xcb_get_setup(FpConn)).data->root;
    }
    ~TXServer() { xcb_disconnect(FpConn); }
    TXServer(const TXServer&) = delete;
    TXServer& operator=(const TXServer&) = delete;

    bool ok() const { return xcb_connection_has_error(FpConn) == 0; }

    xcb_atom_t atom(const char* sName) {
        auto* pReply =
            xcb_intern_atom_reply(FpConn, xcb_intern_atom(FpConn, 0, std::strlen(sName), sName), nullptr);
        const xcb_atom_t a = pReply != nullptr ? pReply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(pReply);
        return a;
    }

    // A property's bytes; nullopt when the window has no such property.
    std::optional<std::string> property(xcb_window_t window, const char* sName) {
        auto* pReply = xcb_get_property_reply(
            FpConn, xcb_get_property(FpConn, 0, window, atom(sName), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
            nullptr);
        std::optional<std::string> result;
        if (pReply != nullptr && pReply->type != XCB_ATOM_NONE) {
            const auto* p = static_cast<const char*>(xcb_get_property_value(pReply));
            result = std::string(p, p + xcb_get_property_value_length(pReply));
        }
        std::free(pReply);
        return result;
    }

    std::vector<uint32_t> cardinals(xcb_window_t window, const char* sName) {
        std::vector<uint32_t> values;
        if (const auto bytes = property(window, sName)) {
            values.resize(bytes->size() / 4);
            std::memcpy(values.data(), bytes->data(), values.size() * 4);
        }
        return values;
    }

    bool hasAtom(xcb_window_t window, const char* sList, const char* sAtom) {
        const xcb_atom_t a = atom(sAtom);
        for (uint32_t v : cardinals(window, sList))
            if (v == a)
                return true;
        return false;
    }

    // The caption as the window manager reads it: both the EWMH and the ICCCM name.
    QString caption(xcb_window_t window) {
        const auto net = property(window, "_NET_WM_NAME");
        const auto icccm = property(window, "WM_NAME");
        if (!net || !icccm || *net != *icccm)
            return QString("<_NET_WM_NAME %1, WM_NAME %2>")
                .arg(net ? QString::fromStdString(*net) : "none",
                     icccm ? QString::fromStdString(*icccm) : "none");
        return QString::fromStdString(*net);
    }

    // The outermost window that holds this one below the root: the window manager's frame
    // once it has framed the window.
    xcb_window_t frameOf(xcb_window_t window) {
        for (;;) {
            auto* pTree = xcb_query_tree_reply(FpConn, xcb_query_tree(FpConn, window), nullptr);
            if (pTree == nullptr)
                return window;
            const xcb_window_t parent = pTree->parent;
            const xcb_window_t root = pTree->root;
            std::free(pTree);
            if (parent == root || parent == XCB_WINDOW_NONE)
                return window;
            window = parent;
        }
    }

    // The rectangle on the screen, border included.
    QRect rootRect(xcb_window_t window) {
        auto* pGeo = xcb_get_geometry_reply(FpConn, xcb_get_geometry(FpConn, window), nullptr);
        auto* pPos = xcb_translate_coordinates_reply(
            FpConn, xcb_translate_coordinates(FpConn, window, FRoot, 0, 0), nullptr);
        QRect r;
        if (pGeo != nullptr && pPos != nullptr)
            r = QRect(pPos->dst_x - pGeo->border_width, pPos->dst_y - pGeo->border_width,
                      pGeo->width + 2 * pGeo->border_width, pGeo->height + 2 * pGeo->border_width);
        std::free(pGeo);
        std::free(pPos);
        return r;
    }

    // The frame as the window manager drew it around the window (what xwininfo -frame shows).
    QRect frameRect(xcb_window_t window) { return rootRect(frameOf(window)); }
    // The window's own area (client area and menu) on the screen.
    QRect clientRect(xcb_window_t window) { return rootRect(window); }

    bool viewable(xcb_window_t window) {
        auto* pAttr =
            xcb_get_window_attributes_reply(FpConn, xcb_get_window_attributes(FpConn, window), nullptr);
        const bool b = pAttr != nullptr && pAttr->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(pAttr);
        return b;
    }

    // Framed by the window manager, shown, and its frame extents told.
    bool managed(xcb_window_t window) {
        return viewable(window) && frameOf(window) != window &&
               cardinals(window, "_NET_FRAME_EXTENTS").size() == 4;
    }

    // A request to the window manager, as a pager or the frame's buttons send it.
    void askWindowManager(xcb_window_t window, const char* sType, std::array<uint32_t, 5> data) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = window;
        ev.type = atom(sType);
        for (size_t i = 0; i < data.size(); ++i)
            ev.data.data32[i] = data[i];
        xcb_send_event(FpConn, 0, FRoot,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
        xcb_flush(FpConn);
    }

    xcb_window_t root() const { return FRoot; }

  private:
    xcb_connection_t* FpConn;
    xcb_window_t FRoot = XCB_WINDOW_NONE;
};

// Counts the events of one type that reach a widget.
class TEventSpy : public QObject {
  public:
    TEventSpy(QWidget* pWidget, QEvent::Type type) : FpWidget(pWidget), FType(type) {
        pWidget->installEventFilter(this);
    }
    ~TEventSpy() override { FpWidget->removeEventFilter(this); }
    int count() const { return FnCount; }

  protected:
    bool eventFilter(QObject* /*pObject*/, QEvent* pEvent) override {
        FnCount += pEvent->type() == FType ? 1 : 0;
        return false;
    }

  private:
    QWidget* FpWidget;
    QEvent::Type FType;
    int FnCount = 0;
};

xcb_window_t xid(QWidget* pWindow) {
    return static_cast<xcb_window_t>(pWindow->winId());
}

// Motif window-manager hints: flags, functions, decorations.
constexpr uint32_t cMwmHintsFunctions = 1;
constexpr uint32_t cMwmHintsDecorations = 2;
constexpr uint32_t cMwmFuncAll = 1;
constexpr uint32_t cMwmFuncMinimize = 8;
constexpr uint32_t cMwmFuncMaximize = 16;
constexpr uint32_t cMwmFuncClose = 32;
constexpr uint32_t cMwmDecorAll = 1;
constexpr uint32_t cMwmDecorMenu = 16;
constexpr uint32_t cMwmDecorMinimize = 32;
constexpr uint32_t cMwmDecorMaximize = 64;

class WindowManager : public TUiTest {
  protected:
    void SetUp() override {
        TUiTest::SetUp();
        ASSERT_TRUE(FX.ok()) << "no X server";
        ASSERT_TRUE(
            waitUntil([&] { return FX.property(FX.root(), "_NET_SUPPORTING_WM_CHECK").has_value(); }, 10000))
            << "no window manager";
    }

    // Starts as the program does and waits until the window manager has framed the main
    // window (and the report window in internal mode): a user sees nothing before.
    void startShown(bool bInternal, const std::vector<std::string>& args = {}) {
        if (bInternal)
            setIntern("7149");
        start(args);
        ASSERT_TRUE(waitUntil([&] { return FX.managed(xid(qtMain)); }, 10000)) << "main window not framed";
        if (bInternal) {
            ASSERT_TRUE(waitUntil([&] { return FX.managed(xid(qtProtocol)); }, 10000)) << "report not framed";
        }
    }

    // Waits until pred holds for the server's state; gives the last state seen either way.
    template <class T>
    T settle(const std::function<T()>& read, const std::function<bool(const T&)>& pred,
             int nTimeoutMs = 5000) {
        T value = read();
        waitUntil(
            [&] {
                value = read();
                return pred(value);
            },
            nTimeoutMs);
        return value;
    }

    QString settledCaption(QWidget* pWindow, const QString& sExpected) {
        return settle<QString>([&] { return FX.caption(xid(pWindow)); },
                               [&](const QString& s) { return s == sExpected; });
    }

    // The main window's frame once the server holds what Qt asked for.
    QRect mainFrame() {
        waitUntil([&] { return FX.clientRect(xid(qtMain)).size() == qtMain->size(); }, 5000);
        return FX.frameRect(xid(qtMain));
    }

    TXServer FX;
};

// ---------------------------------------------------------------------------------------
// Captions: every window its own, in every state; the run's percentage on the program's
// taskbar entry (the main window's caption) while it lasts.

TEST_F(WindowManager, CaptionsOfEveryWindowInEveryState) {
    sim::TSimConfig config;
    config.bPace9600 = true; // a run that lasts while the windows are looked at
    sim::TSimLogger logger(config);
    startShown(true);
    EXPECT_EQ(settledCaption(qtMain, "Korvex Firmware Update"), "Korvex Firmware Update");
    EXPECT_EQ(settledCaption(qtProtocol, "Report"), "Report");

    setPort(logger.slavePath());
    qtMain->btnProg->click();
    ASSERT_TRUE(waitUntil([] { return qtMain->ProgressBar1->value() >= 1; }, 60000));
    // The taskbar entry shows the percentage: the main window's caption while the run lasts.
    const QString sRunning = settle<QString>([&] { return FX.caption(xid(qtMain)); },
                                             [](const QString& s) { return s.endsWith('%'); });
    EXPECT_TRUE(QRegularExpression("^[0-9]{1,2}%$").match(sRunning).hasMatch()) << sRunning.toStdString();
    // Taskbars that show the icon name instead read the same.
    EXPECT_EQ(FX.property(xid(qtMain), "_NET_WM_ICON_NAME").value_or("none"), sRunning.toStdString());
    EXPECT_EQ(FX.caption(xid(qtProtocol)), "Report");

    // The windows opened during the run keep their own captions.
    QStringList seen;
    gModalHook = [&](QDialog& dialog) {
        const bool bMapped = waitUntil([&] { return FX.managed(xid(&dialog)); }, 10000);
        const QString sTitle = dialog.windowTitle();
        seen << (bMapped ? settledCaption(&dialog, sTitle) : QString("not shown")) + " / " + sTitle;
        if (auto* pInfo = qobject_cast<TQtInfo*>(&dialog))
            pInfo->Button1->click();
        else if (auto* pMsg = qobject_cast<TQtMessage*>(&dialog))
            pMsg->Button1->click();
        else if (auto* pBox = qobject_cast<QMessageBox*>(&dialog)) {
            for (QAbstractButton* pButton : pBox->buttons())
                if (pButton->text() == "No") // the run goes on
                    pButton->click();
        } else
            dialog.reject();
    };
    qtMain->menInfoFirmware->trigger();
    qtMain->close();
    ASSERT_TRUE(frmMain->isRunning());
    qtMain->btnCancel->click();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(seen, (QStringList{"Overview / Overview", "Confirm / Confirm", "Information / Information"}));
    EXPECT_EQ(settledCaption(qtMain, "Korvex Firmware Update"), "Korvex Firmware Update");
    EXPECT_EQ(FX.caption(xid(qtProtocol)), "Report");
}

// ---------------------------------------------------------------------------------------
// The main window keeps its designed size whatever the status says.

TEST_F(WindowManager, LongStatusTextsLeaveTheMainWindowItsSize) {
    startShown(true);
    const QRect before = mainFrame();
    ASSERT_EQ(FX.clientRect(xid(qtMain)).width(), cMainClientWidth);
    const std::string sLongPort = "/dev/serial/by-id/usb-Korvex_Logger_Interface_0123456789ABCDEF-if00-port0-"
                                  "that-does-not-exist";
    setPort(sLongPort);
    qtMain->btnProg->click(); // the port does not open: error 10 with the port's name
    ASSERT_TRUE(waitIdle());
    const QString sText = QString("Aborted because serial port \"%1\" is not ready!").arg(sLongPort.c_str());
    ASSERT_EQ(qtMain->statusText(), sText);
    // Cut in the bar, whole in the hint.
    EXPECT_EQ(qtMain->statusHint(), sText);
    EXPECT_EQ(mainFrame(), before);

    frmMain->WMUser(cNtfError, 47);
    ASSERT_EQ(qtMain->statusText(), "There is no update available or the logger has another update ID!");
    EXPECT_EQ(mainFrame(), before);
    EXPECT_EQ(FX.clientRect(xid(qtMain)).width(), cMainClientWidth);
}

// ---------------------------------------------------------------------------------------
// Placement with real frames.

TEST_F(WindowManager, ReportHangsUnderTheMainFrameFromTheFirstShow) {
    startShown(true);
    const auto docked = [&] {
        const QRect main = FX.frameRect(xid(qtMain));
        const QRect report = FX.frameRect(xid(qtProtocol));
        return report.topLeft() == main.bottomLeft() + QPoint(0, 1) && report.width() == main.width();
    };
    EXPECT_TRUE(waitUntil(docked, 5000))
        << "main " << testing::PrintToString(FX.frameRect(xid(qtMain))) << ", report "
        << testing::PrintToString(FX.frameRect(xid(qtProtocol)));

    // The main window moved by the user: the report follows, its size unchanged.
    const QSize size = FX.frameRect(xid(qtProtocol)).size();
    qtMain->move(qtMain->frameGeometry().topLeft() + QPoint(-60, -40));
    EXPECT_TRUE(waitUntil(docked, 5000))
        << "main " << testing::PrintToString(FX.frameRect(xid(qtMain))) << ", report "
        << testing::PrintToString(FX.frameRect(xid(qtProtocol)));
    EXPECT_EQ(FX.frameRect(xid(qtProtocol)).size(), size);
}

TEST_F(WindowManager, OverviewLiesOverTheMainWindowOnEveryOpening) {
    startShown(false);
    qtMain->move(200, 150);
    const QRect main = settle<QRect>([&] { return FX.frameRect(xid(qtMain)); },
                                     [](const QRect& r) { return r.topLeft() == QPoint(200, 150); });
    ASSERT_EQ(main.topLeft(), QPoint(200, 150));

    std::vector<QRect> frames;
    gModalHook = [&](QDialog& dialog) {
        waitUntil([&] { return FX.managed(xid(&dialog)); }, 10000);
        frames.push_back(settle<QRect>(
            [&] { return FX.frameRect(xid(&dialog)); },
            [&](const QRect& r) { return r.topLeft() == main.topLeft() && r.height() == main.height(); }));
        static_cast<TQtInfo&>(dialog).Button1->click();
    };
    qtMain->menInfoFirmware->trigger();
    qtMain->menInfoFirmware->trigger();
    ASSERT_EQ(frames.size(), 2u);
    for (const QRect& frame : frames) {
        EXPECT_EQ(frame.topLeft(), main.topLeft()) << testing::PrintToString(frame);
        EXPECT_EQ(frame.height(), main.height()) << testing::PrintToString(frame);
        EXPECT_EQ(frame.size(), frames[0].size());
    }
}

TEST_F(WindowManager, MessageWindowOverTheLowerPartOfTheMainFrame) {
    startShown(false);
    qtMain->move(150, 120);
    const QRect main = settle<QRect>([&] { return FX.frameRect(xid(qtMain)); },
                                     [](const QRect& r) { return r.topLeft() == QPoint(150, 120); });
    std::vector<QRect> frames;
    gModalHook = [&](QDialog& dialog) {
        waitUntil([&] { return FX.managed(xid(&dialog)); }, 10000);
        frames.push_back(settle<QRect>([&] { return FX.frameRect(xid(&dialog)); },
                                       [&](const QRect& r) {
                                           return r.left() == main.left() + 10 &&
                                                  r.width() == main.width() - 20 &&
                                                  r.bottom() == main.bottom() - 10;
                                       }));
        static_cast<TQtMessage&>(dialog).Button1->click();
    };
    frmMain->showInfo("Process cancelled!");
    frmMain->showInfo("Process cancelled!");
    ASSERT_EQ(frames.size(), 2u);
    for (const QRect& frame : frames) {
        SCOPED_TRACE(testing::PrintToString(frame));
        EXPECT_EQ(frame.left(), main.left() + 10);
        EXPECT_EQ(frame.width(), main.width() - 20);
        EXPECT_EQ(frame.bottom(), main.bottom() - 10);
    }
}

// ---------------------------------------------------------------------------------------
// What the title bars offer.

TEST_F(WindowManager, NoMaximiseWhereTheWindowsHaveNone) {
    startShown(true);
    // The fixed-size windows: the window manager offers no maximise at all.
    for (QWidget* pWindow : {static_cast<QWidget*>(qtMain), static_cast<QWidget*>(qtMessage)}) {
        SCOPED_TRACE(pWindow->windowTitle().toStdString());
        if (pWindow == qtMessage) {
            gModalHook = [&](QDialog& dialog) {
                waitUntil([&] { return FX.managed(xid(&dialog)); }, 10000);
                EXPECT_TRUE(waitUntil(
                    [&] { return FX.property(xid(&dialog), "_NET_WM_ALLOWED_ACTIONS").has_value(); }, 5000));
                EXPECT_FALSE(
                    FX.hasAtom(xid(&dialog), "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MAXIMIZE_HORZ"));
                EXPECT_FALSE(
                    FX.hasAtom(xid(&dialog), "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MAXIMIZE_VERT"));
                EXPECT_FALSE(FX.hasAtom(xid(&dialog), "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_RESIZE"));
                static_cast<TQtMessage&>(dialog).Button1->click();
            };
            frmMain->showInfo("done");
            gModalHook = nullptr;
            continue;
        }
        EXPECT_FALSE(FX.hasAtom(xid(pWindow), "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MAXIMIZE_HORZ"));
        EXPECT_FALSE(FX.hasAtom(xid(pWindow), "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MAXIMIZE_VERT"));
    }

    // The report window is sizeable, and its title bar asks for no box at all.
    const std::vector<uint32_t> hints = FX.cardinals(xid(qtProtocol), "_MOTIF_WM_HINTS");
    ASSERT_GE(hints.size(), 3u);
    EXPECT_TRUE(hints[0] & cMwmHintsFunctions);
    EXPECT_FALSE(hints[1] & (cMwmFuncAll | cMwmFuncMaximize | cMwmFuncMinimize | cMwmFuncClose)) << hints[1];
    EXPECT_TRUE(hints[0] & cMwmHintsDecorations);
    EXPECT_FALSE(hints[2] & (cMwmDecorAll | cMwmDecorMaximize | cMwmDecorMinimize | cMwmDecorMenu))
        << hints[2];

    // A window manager that offers maximise and close all the same (openbox does): the
    // report stays docked at its size and stays shown.
    const QRect docked =
        settle<QRect>([&] { return FX.frameRect(xid(qtProtocol)); },
                      [&](const QRect& r) { return r.top() == FX.frameRect(xid(qtMain)).bottom() + 1; });
    // What the maximise box sends: add both maximised states.
    const TEventSpy stateChanges(qtProtocol, QEvent::WindowStateChange);
    FX.askWindowManager(
        xid(qtProtocol), "_NET_WM_STATE",
        {1, FX.atom("_NET_WM_STATE_MAXIMIZED_VERT"), FX.atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 2, 0});
    ASSERT_TRUE(waitUntil([&] { return stateChanges.count() > 0; }, 5000))
        << "the window was never maximised";
    EXPECT_EQ(settle<QRect>([&] { return FX.frameRect(xid(qtProtocol)); },
                            [&](const QRect& r) { return r == docked; }),
              docked);
    // What the close box sends.
    const TEventSpy closes(qtProtocol, QEvent::Close);
    FX.askWindowManager(xid(qtProtocol), "_NET_CLOSE_WINDOW", {0, 2, 0, 0, 0});
    ASSERT_TRUE(waitUntil([&] { return closes.count() > 0; }, 5000)) << "the close never reached the window";
    processEvents();
    EXPECT_TRUE(qtProtocol->isVisible());
    EXPECT_TRUE(waitUntil([&] { return FX.viewable(xid(qtProtocol)); }, 3000));
}

} // namespace

// On an X server, whatever the environment says: the window manager is the point.
int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
