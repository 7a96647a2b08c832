// The Qt window under a real window manager (Xvfb and openbox, started by run_wm.sh):
// what the X server holds for each window once the window manager has framed it. The
// captions, the frames' places and sizes, the actions the window manager offers. These
// are the faults that the offscreen tests cannot see: there frames are 0 px and nobody
// draws a caption.
//
// Every check of something the window manager does waits for it (polls the server with
// a deadline): the window manager frames, moves and names windows after the program
// asked, never at once.
#include "common/env_scope.h"
#include "common/temp_dir.h"
#include "ui_kit.h"

#include "uExceptions1V0.h"
#include "uFrameQt.h"
#include "uNotify.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QImage>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextCursor>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace ui_test;

// How long a check waits for the window manager's answer (a map, a frame, a property, a
// move): it ends as soon as the answer is there, and a loaded machine may take seconds.
constexpr int cWmAnswerMs = 15000;
// How long a start waits for the program's second placement to reach the server; where the
// window manager keeps the window elsewhere, the wait ends without it.
constexpr int cPlacedMs = 3000;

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

    // A property's bytes (and its type); nullopt when the window has no such property.
    std::optional<std::string> property(xcb_window_t window, const char* sName, xcb_atom_t* pType = nullptr) {
        // Long enough for an icon of 256 x 256 pixels.
        auto* pReply = xcb_get_property_reply(
            FpConn, xcb_get_property(FpConn, 0, window, atom(sName), XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
            nullptr);
        std::optional<std::string> result;
        if (pReply != nullptr && pReply->type != XCB_ATOM_NONE) {
            const auto* p = static_cast<const char*>(xcb_get_property_value(pReply));
            result = std::string(p, p + xcb_get_property_value_length(pReply));
            if (pType != nullptr)
                *pType = pReply->type;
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
        xcb_atom_t type = XCB_ATOM_NONE;
        const auto net = property(window, "_NET_WM_NAME");
        const auto icccm = property(window, "WM_NAME", &type);
        const QString sNet = net ? QString::fromStdString(*net) : QString();
        const QString sIcccm = icccm ? icccmText(*icccm, type) : QString();
        if (!net || !icccm || sNet != sIcccm)
            return QString("<_NET_WM_NAME %1, WM_NAME %2>").arg(net ? sNet : "none", icccm ? sIcccm : "none");
        return sNet;
    }
    // The icon name as the taskbars that show it read it (Qt sets the EWMH one only).
    QString iconName(xcb_window_t window) {
        return QString::fromStdString(property(window, "_NET_WM_ICON_NAME").value_or("<none>"));
    }

    // A window id that a property holds (WM_TRANSIENT_FOR, _NET_ACTIVE_WINDOW); 0: none.
    xcb_window_t windowIn(xcb_window_t window, const char* sName) {
        const std::vector<uint32_t> values = cardinals(window, sName);
        return values.empty() ? xcb_window_t(XCB_WINDOW_NONE) : values[0];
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

    // A click of the first mouse button at a point of the screen, through the X server's
    // input as a user's (XTEST): it reaches the program as any click does, modal windows'
    // blocking included.
    void click(QPoint at) {
        xcb_test_fake_input(FpConn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, FRoot,
                            static_cast<int16_t>(at.x()), static_cast<int16_t>(at.y()), 0);
        xcb_test_fake_input(FpConn, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        xcb_test_fake_input(FpConn, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        xcb_flush(FpConn);
    }

    // A key pressed and let go through the X server's input (XTEST), with Alt held when
    // bAlt: it reaches the window with the input focus as a user's typing does.
    void key(xcb_keysym_t sym, bool bAlt = false) { keyWith(bAlt ? cKeyAltL : 0, sym); }
    // The same with a modifier key (cKeyControlL, cKeyShiftL, cKeyAltL; 0 for none) held.
    void keyWith(xcb_keysym_t modifier, xcb_keysym_t sym) {
        const xcb_keycode_t held = modifier != 0 ? keycode(modifier) : 0;
        const xcb_keycode_t code = keycode(sym);
        if (held != 0)
            xcb_test_fake_input(FpConn, XCB_KEY_PRESS, held, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        xcb_test_fake_input(FpConn, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        xcb_test_fake_input(FpConn, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        if (held != 0)
            xcb_test_fake_input(FpConn, XCB_KEY_RELEASE, held, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        xcb_flush(FpConn);
    }
    static constexpr xcb_keysym_t cKeyTab = 0xff09;
    static constexpr xcb_keysym_t cKeyReturn = 0xff0d;
    static constexpr xcb_keysym_t cKeyEscape = 0xff1b;
    static constexpr xcb_keysym_t cKeyHome = 0xff50;
    static constexpr xcb_keysym_t cKeyDown = 0xff54;
    static constexpr xcb_keysym_t cKeyEnd = 0xff57;
    static constexpr xcb_keysym_t cKeyF6 = 0xffc3;
    static constexpr xcb_keysym_t cKeyShiftL = 0xffe1;
    static constexpr xcb_keysym_t cKeyControlL = 0xffe3;
    static constexpr xcb_keysym_t cKeyAltL = 0xffe9;

    // Moves a window on the screen by delta of the server's pixels, as a user's drag does
    // (the window manager carries the request out).
    void moveBy(xcb_window_t window, QPoint delta) {
        const QRect r = clientRect(window);
        const uint32_t pos[2] = {static_cast<uint32_t>(r.x() + delta.x()),
                                 static_cast<uint32_t>(r.y() + delta.y())};
        xcb_configure_window(FpConn, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, pos);
        xcb_flush(FpConn);
    }

    xcb_window_t root() const { return FRoot; }

  private:
    // The key that gives the symbol on the server's keyboard map (0: none).
    xcb_keycode_t keycode(xcb_keysym_t sym) {
        const xcb_setup_t* pSetup = xcb_get_setup(FpConn);
        const int nCount = pSetup->max_keycode - pSetup->min_keycode + 1;
        auto* pMap = xcb_get_keyboard_mapping_reply(
            FpConn, xcb_get_keyboard_mapping(FpConn, pSetup->min_keycode, static_cast<uint8_t>(nCount)),
            nullptr);
        xcb_keycode_t code = 0;
        if (pMap != nullptr) {
            const xcb_keysym_t* pSyms = xcb_get_keyboard_mapping_keysyms(pMap);
            const int nPer = pMap->keysyms_per_keycode;
            for (int i = 0; i < nCount * nPer && code == 0; ++i)
                if (pSyms[i] == sym)
                    code = static_cast<xcb_keycode_t>(pSetup->min_keycode + i / nPer);
        }
        std::free(pMap);
        return code;
    }

    // An ICCCM text property: STRING is Latin-1; COMPOUND_TEXT is Latin-1 with segments of
    // UTF-8 between ESC % G and ESC % @, as Qt writes a text beyond Latin-1.
    QString icccmText(const std::string& sBytes, xcb_atom_t type) {
        if (type != atom("COMPOUND_TEXT"))
            return QString::fromLatin1(sBytes.data(), static_cast<qsizetype>(sBytes.size()));
        QString sText;
        std::string sUtf8;
        bool bUtf8 = false;
        for (size_t i = 0; i < sBytes.size(); ++i) {
            if (sBytes.compare(i, 3, "\x1b%G") == 0 || sBytes.compare(i, 3, "\x1b%@") == 0) {
                sText += QString::fromStdString(sUtf8);
                sUtf8.clear();
                bUtf8 = sBytes[i + 2] == 'G';
                i += 2;
            } else if (bUtf8) {
                sUtf8 += sBytes[i];
            } else {
                sText += QChar(static_cast<unsigned char>(sBytes[i]));
            }
        }
        return sText + QString::fromStdString(sUtf8);
    }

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
        ASSERT_TRUE(waitUntil([&] { return FX.property(FX.root(), "_NET_SUPPORTING_WM_CHECK").has_value(); },
                              cWmAnswerMs))
            << "no window manager";
    }

    // Starts as the program does and waits until the window manager has framed the main
    // window (and the report window in internal mode): a user sees nothing before. The
    // program learns each frame from the window manager's word a moment after the server
    // holds it; the tests place the windows by their frames from then on.
    void startShown(bool bInternal, const std::vector<std::string>& args = {}) {
        if (bInternal)
            setIntern("7149");
        start(args);
        ASSERT_TRUE(waitUntil([&] { return FX.managed(xid(qtMain)) && knowsFrame(qtMain); }, cWmAnswerMs))
            << "main window not framed";
        // Once it knows its frame the program places the main window again; what a test
        // reads of the frame is where that placement put it, not where it was a moment
        // before. Where the window manager keeps it elsewhere, the test's own checks tell.
        waitUntil([&] { return frameWhereTheProgramPutIt(qtMain); }, cPlacedMs);
        // The program places the window once with the frame counted as 0 and again when the
        // window manager tells the frame; Qt may know the frame a moment before that second
        // placement, and then the two checks above hold at the first place (9 pixels higher
        // at 100 % in one CI run). What the tests read is where the window comes to rest.
        waitUntilAtRest(qtMain);
        if (bInternal) {
            ASSERT_TRUE(
                waitUntil([&] { return FX.managed(xid(qtProtocol)) && knowsFrame(qtProtocol); }, cWmAnswerMs))
                << "report not framed";
        }
    }

    // Waits (at most cPlacedMs) until the window's frame on the server has not moved for
    // half a second.
    void waitUntilAtRest(QWidget* pWindow) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(cPlacedMs);
        QRect last = FX.frameRect(xid(pWindow));
        while (std::chrono::steady_clock::now() < deadline) {
            waitUntil([] { return false; }, 500);
            const QRect now = FX.frameRect(xid(pWindow));
            if (now == last)
                return;
            last = now;
        }
    }

    // The frame as the program knows it is the one the window manager has told (Qt's own
    // guess before that may even be negative while the frame is being built).
    bool knowsFrame(QWidget* pWindow) {
        const std::vector<uint32_t> extents = FX.cardinals(xid(pWindow), "_NET_FRAME_EXTENTS");
        // Qt holds it in its own coordinates, the X server's pixels divided by the scale.
        const auto logical = [&](uint32_t n) { return static_cast<int>(std::lround(n / scale())); };
        return extents.size() == 4 &&
               frameMargins(*pWindow) == QMargins(logical(extents[0]), logical(extents[2]),
                                                  logical(extents[1]), logical(extents[3]));
    }

    bool frameWhereTheProgramPutIt(QWidget* pWindow) {
        const QRect server = FX.frameRect(xid(pWindow));
        const QPoint placed = pWindow->frameGeometry().topLeft();
        return near(server.left(), px(placed.x())) && near(server.top(), px(placed.y()));
    }

    // The scale the program runs at (QT_SCALE_FACTOR): 1, 1.5 or 2 of the X server's
    // pixels for one of Qt's.
    static double scale() { return qtMain->devicePixelRatioF(); }
    // Designed pixels in the X server's pixels.
    static int px(int n) { return static_cast<int>(std::lround(n * scale())); }
    // What a place computed in Qt's coordinates may be off in the X server's: nothing at
    // 100 %, a rounding of one of Qt's pixels at any other scale.
    static int slack() { return scale() == 1 ? 0 : static_cast<int>(std::ceil(scale())); }
    static bool near(int nActual, int nExpected) { return std::abs(nActual - nExpected) <= slack(); }

    // Starts a whole update of the logger in internal mode with the file functions ("Update"
    // asks nothing), every dialog answered with "OK"; the caller waits for its end.
    void startUpdate(sim::TSimLogger& logger) {
        startShown(true, {"f:+"});
        gModalHook = [](QDialog& dialog) { dialog.accept(); };
        setPort(logger.slavePath());
        qtMain->btnProg->click();
    }

    // Puts the main window's frame at topLeft by its client area, with the frame that the
    // window manager has told: Qt's own frame of a window (used by move()) may lag behind.
    void moveMainFrameTo(QPoint topLeft) {
        const QMargins m = frameMargins(*qtMain);
        qtMain->setGeometry(QRect(topLeft + QPoint(m.left(), m.top()), qtMain->size()));
    }
    // Moves the main frame to topLeft (Qt's coordinates) and gives the frame once the
    // window manager has put it there (the X server's pixels).
    QRect mainFrameMovedTo(QPoint topLeft) {
        moveMainFrameTo(topLeft);
        return settle<QRect>([&] { return FX.frameRect(xid(qtMain)); },
                             [&](const QRect& r) {
                                 return near(r.left(), px(topLeft.x())) && near(r.top(), px(topLeft.y()));
                             });
    }

    // Waits until pred holds for the server's state; gives the last state seen either way.
    template <class T>
    T settle(const std::function<T()>& read, const std::function<bool(const T&)>& pred,
             int nTimeoutMs = cWmAnswerMs) {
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
        waitUntil([&] { return FX.clientRect(xid(qtMain)).size() == qtMain->size(); }, cWmAnswerMs);
        return FX.frameRect(xid(qtMain));
    }

    TXServer FX;
};

// ---------------------------------------------------------------------------------------
// Captions: every window its own, in every state; the run's percentage on the program's
// taskbar entry (the main window's caption) while it lasts, in front of the program's name
// (an en dash between), and the name alone after it. The icon name says the same.

TEST_F(WindowManager, CaptionsOfEveryWindowInEveryState) {
    sim::TSimConfig config;
    config.bPace9600 = true; // a run that lasts while the windows are looked at
    sim::TSimLogger logger(config);
    startShown(true);
    EXPECT_EQ(settledCaption(qtMain, "Korvex Firmware Update"), "Korvex Firmware Update");
    EXPECT_EQ(settledCaption(qtProtocol, "Report"), "Report");

    setPort(logger.slavePath());
    qtMain->btnProg->click();
    ASSERT_TRUE(waitUntil([] { return qtMain->ProgressBar1->value() >= 1; }, 60000))
        << "status: " << qtMain->statusText().toStdString();
    // The taskbar entry shows the percentage: the main window's caption while the run lasts.
    const QRegularExpression running(QString::fromUtf8("^[0-9]{1,2}% \u2013 Korvex Firmware Update$"));
    const QString sRunning = settle<QString>([&] { return FX.caption(xid(qtMain)); },
                                             [&](const QString& s) { return running.match(s).hasMatch(); });
    EXPECT_TRUE(running.match(sRunning).hasMatch()) << sRunning.toStdString();
    // Taskbars that show the icon name instead read the same (the program sets it just after
    // the caption).
    const QString sIconName = settle<QString>([&] { return FX.iconName(xid(qtMain)); },
                                              [&](const QString& s) { return running.match(s).hasMatch(); });
    EXPECT_TRUE(running.match(sIconName).hasMatch()) << sIconName.toStdString();
    EXPECT_EQ(FX.caption(xid(qtProtocol)), "Report");

    // The windows opened during the run keep their own captions.
    QStringList seen;
    gModalHook = [&](QDialog& dialog) {
        const bool bMapped = waitUntil([&] { return FX.managed(xid(&dialog)); }, cWmAnswerMs);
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
    EXPECT_EQ(settle<QString>([&] { return FX.iconName(xid(qtMain)); },
                              [](const QString& s) { return s == "Korvex Firmware Update"; }),
              "Korvex Firmware Update");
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
    EXPECT_TRUE(waitUntil(docked, cWmAnswerMs))
        << "main " << testing::PrintToString(FX.frameRect(xid(qtMain))) << ", report "
        << testing::PrintToString(FX.frameRect(xid(qtProtocol)));
    // Both on the screen from the start (it has room for both at every scale tested).
    const QRect screen = FX.rootRect(FX.root());
    EXPECT_TRUE(screen.contains(FX.frameRect(xid(qtMain))) && screen.contains(FX.frameRect(xid(qtProtocol))))
        << "main " << testing::PrintToString(FX.frameRect(xid(qtMain))) << ", report "
        << testing::PrintToString(FX.frameRect(xid(qtProtocol))) << ", screen "
        << testing::PrintToString(screen);

    // The main window moved by the user: the report follows, its size unchanged.
    const QSize size = FX.frameRect(xid(qtProtocol)).size();
    qtMain->move(qtMain->frameGeometry().topLeft() + QPoint(-60, -40));
    EXPECT_TRUE(waitUntil(docked, cWmAnswerMs))
        << "main " << testing::PrintToString(FX.frameRect(xid(qtMain))) << ", report "
        << testing::PrintToString(FX.frameRect(xid(qtProtocol)));
    EXPECT_EQ(FX.frameRect(xid(qtProtocol)).size(), size);
    // Put near the screen's corner, as a user drags it there; then by one of the server's
    // pixels, less than one of Qt's at 150 % or 200 %.
    mainFrameMovedTo(QPoint(100, 100));
    EXPECT_TRUE(waitUntil(docked, cWmAnswerMs))
        << "main " << testing::PrintToString(FX.frameRect(xid(qtMain))) << ", report "
        << testing::PrintToString(FX.frameRect(xid(qtProtocol)));
    for (const QPoint delta : {QPoint(1, 1), QPoint(-1, 0), QPoint(0, -1)}) {
        const QRect before = FX.frameRect(xid(qtMain));
        FX.moveBy(xid(qtMain), delta);
        ASSERT_TRUE(waitUntil([&] { return FX.frameRect(xid(qtMain)).topLeft() == before.topLeft() + delta; },
                              cWmAnswerMs))
            << "the window manager did not move the main window";
        EXPECT_TRUE(waitUntil(docked, cWmAnswerMs))
            << "moved by " << testing::PrintToString(delta) << ": main "
            << testing::PrintToString(FX.frameRect(xid(qtMain))) << ", report "
            << testing::PrintToString(FX.frameRect(xid(qtProtocol)));
    }
}

// Where the screen has no room for both (1024x768 at 200 %: test_ui_wm_small_screen), the
// main window's title bar stays on the screen and so does the whole report, over the main
// window's lower part; the same after the main window is dragged to the screen's bottom.
TEST_F(WindowManager, TitleBarAndReportStayOnTheScreen) {
    startShown(true);
    const QRect screen = FX.rootRect(FX.root());
    const auto onScreen = [&] {
        const QRect main = FX.frameRect(xid(qtMain));
        const QRect report = FX.frameRect(xid(qtProtocol));
        return main.top() >= screen.top() && main.left() >= screen.left() && screen.contains(report) &&
               report.top() <= main.bottom() + 1;
    };
    EXPECT_TRUE(waitUntil(onScreen, cWmAnswerMs))
        << "main " << testing::PrintToString(FX.frameRect(xid(qtMain))) << ", report "
        << testing::PrintToString(FX.frameRect(xid(qtProtocol))) << ", screen "
        << testing::PrintToString(screen);
    // At the screen's bottom edge (Qt's coordinates), the whole main window still on it.
    const QRect qtScreen = qtMain->screen()->geometry();
    mainFrameMovedTo(QPoint(50, qtScreen.bottom() + 1 - qtMain->frameGeometry().height()));
    EXPECT_TRUE(waitUntil(onScreen, cWmAnswerMs))
        << "after the move: main " << testing::PrintToString(FX.frameRect(xid(qtMain))) << ", report "
        << testing::PrintToString(FX.frameRect(xid(qtProtocol))) << ", screen "
        << testing::PrintToString(screen);
}

// Qt gives a dialog a new X window at each opening: the place, the frame, the owner and
// the title bar's hints hold on the second and third opening as on the first.
TEST_F(WindowManager, OverviewLiesOverTheMainWindowOnEveryOpening) {
    startShown(false);
    const QRect main = mainFrameMovedTo(QPoint(200, 150));
    ASSERT_TRUE(near(main.left(), px(200)) && near(main.top(), px(150))) << testing::PrintToString(main);

    std::vector<QRect> frames;
    std::vector<xcb_window_t> windows;
    gModalHook = [&](QDialog& dialog) {
        waitUntil([&] { return FX.managed(xid(&dialog)); }, cWmAnswerMs);
        windows.push_back(xid(&dialog));
        frames.push_back(settle<QRect>([&] { return FX.frameRect(xid(&dialog)); },
                                       [&](const QRect& r) {
                                           return near(r.left(), main.left()) && near(r.top(), main.top()) &&
                                                  near(r.height(), main.height());
                                       }));
        EXPECT_EQ(FX.windowIn(xid(&dialog), "WM_TRANSIENT_FOR"), xid(qtMain)) << "opening " << frames.size();
        static_cast<TQtInfo&>(dialog).Button1->click();
    };
    for (int i = 0; i < 3; ++i)
        qtMain->menInfoFirmware->trigger();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_NE(windows[1], windows[0]) << "the same X window every time: this test needs a new one";
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("opening " + std::to_string(i + 1) + ": " + testing::PrintToString(frames[i]));
        EXPECT_TRUE(near(frames[i].left(), main.left()) && near(frames[i].top(), main.top()))
            << "main " << testing::PrintToString(main);
        EXPECT_TRUE(near(frames[i].height(), main.height())) << "main " << testing::PrintToString(main);
        EXPECT_EQ(frames[i].size(), frames[0].size());
    }
}

TEST_F(WindowManager, MessageWindowOverTheLowerPartOfTheMainFrameOnEveryOpening) {
    startShown(false);
    const QRect main = mainFrameMovedTo(QPoint(150, 120));
    std::vector<QRect> frames;
    std::vector<xcb_window_t> windows;
    gModalHook = [&](QDialog& dialog) {
        waitUntil([&] { return FX.managed(xid(&dialog)); }, cWmAnswerMs);
        windows.push_back(xid(&dialog));
        frames.push_back(settle<QRect>([&] { return FX.frameRect(xid(&dialog)); },
                                       [&](const QRect& r) {
                                           return near(r.left(), main.left() + px(10)) &&
                                                  near(r.width(), main.width() - px(20)) &&
                                                  near(r.bottom(), main.bottom() - px(10));
                                       }));
        SCOPED_TRACE("opening " + std::to_string(frames.size()));
        EXPECT_EQ(FX.windowIn(xid(&dialog), "WM_TRANSIENT_FOR"), xid(qtMain));
        // A title bar without any box: neither the hints nor the window manager's actions
        // offer to minimise, maximise, close or resize it.
        const std::vector<uint32_t> hints = FX.cardinals(xid(&dialog), "_MOTIF_WM_HINTS");
        EXPECT_GE(hints.size(), 3u);
        if (hints.size() >= 3) {
            EXPECT_TRUE(hints[0] & cMwmHintsFunctions);
            EXPECT_FALSE(hints[1] & (cMwmFuncAll | cMwmFuncMaximize | cMwmFuncMinimize | cMwmFuncClose))
                << hints[1];
            EXPECT_TRUE(hints[0] & cMwmHintsDecorations);
            EXPECT_FALSE(hints[2] & (cMwmDecorAll | cMwmDecorMaximize | cMwmDecorMinimize | cMwmDecorMenu))
                << hints[2];
        }
        EXPECT_TRUE(waitUntil(
            [&] { return FX.property(xid(&dialog), "_NET_WM_ALLOWED_ACTIONS").has_value(); }, cWmAnswerMs));
        EXPECT_FALSE(FX.hasAtom(xid(&dialog), "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MAXIMIZE_HORZ"));
        EXPECT_FALSE(FX.hasAtom(xid(&dialog), "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MAXIMIZE_VERT"));
        EXPECT_FALSE(FX.hasAtom(xid(&dialog), "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_RESIZE"));
        static_cast<TQtMessage&>(dialog).Button1->click();
    };
    for (int i = 0; i < 3; ++i)
        frmMain->showInfo("Process cancelled!");
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_NE(windows[1], windows[0]) << "the same X window every time: this test needs a new one";
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("opening " + std::to_string(i + 1) + ": " + testing::PrintToString(frames[i]));
        EXPECT_TRUE(near(frames[i].left(), main.left() + px(10)) &&
                    near(frames[i].width(), main.width() - px(20)) &&
                    near(frames[i].bottom(), main.bottom() - px(10)))
            << "main " << testing::PrintToString(main) << ", scale " << scale();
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
                waitUntil([&] { return FX.managed(xid(&dialog)); }, cWmAnswerMs);
                EXPECT_TRUE(waitUntil(
                    [&] { return FX.property(xid(&dialog), "_NET_WM_ALLOWED_ACTIONS").has_value(); },
                    cWmAnswerMs));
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
        // The list as the window manager has set it: an absent list holds no maximise either.
        ASSERT_TRUE(waitUntil(
            [&] { return FX.property(xid(pWindow), "_NET_WM_ALLOWED_ACTIONS").has_value(); }, cWmAnswerMs))
            << "the window manager lists no actions";
        EXPECT_TRUE(FX.hasAtom(xid(pWindow), "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MINIMIZE"));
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
    ASSERT_TRUE(waitUntil([&] { return stateChanges.count() > 0; }, cWmAnswerMs))
        << "the window was never maximised";
    EXPECT_EQ(settle<QRect>([&] { return FX.frameRect(xid(qtProtocol)); },
                            [&](const QRect& r) { return r == docked; }),
              docked);
    // What the close box sends.
    const TEventSpy closes(qtProtocol, QEvent::Close);
    FX.askWindowManager(xid(qtProtocol), "_NET_CLOSE_WINDOW", {0, 2, 0, 0, 0});
    ASSERT_TRUE(waitUntil([&] { return closes.count() > 0; }, cWmAnswerMs))
        << "the close never reached the window";
    processEvents();
    EXPECT_TRUE(qtProtocol->isVisible());
    EXPECT_TRUE(waitUntil([&] { return FX.viewable(xid(qtProtocol)); }, cWmAnswerMs));
}

TEST_F(WindowManager, FullScreenAndMaximiseOfTheMainWindowAreUndone) {
    startShown(false);
    const QRect before = mainFrame();
    struct TRequest {
        const char* sName;
        std::vector<const char*> states;
    };
    // What a window menu's or a key binding's "Fullscreen" and "Maximize" send.
    for (const TRequest& request :
         {TRequest{"full screen", {"_NET_WM_STATE_FULLSCREEN"}},
          TRequest{"maximise", {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}}}) {
        SCOPED_TRACE(request.sName);
        const TEventSpy stateChanges(qtMain, QEvent::WindowStateChange);
        FX.askWindowManager(xid(qtMain), "_NET_WM_STATE",
                            {1, FX.atom(request.states[0]),
                             request.states.size() > 1 ? FX.atom(request.states[1]) : 0u, 2, 0});
        // Openbox makes the window full screen, and offers no maximise: either way the
        // window ends at its place and size, without the state.
        const bool bFullScreen = std::string(request.sName) == "full screen";
        waitUntil([&] { return stateChanges.count() > 0; }, bFullScreen ? cWmAnswerMs : 2000);
        if (bFullScreen) {
            EXPECT_GT(stateChanges.count(), 0) << "the window was never full screen: this test needs it";
        }
        const auto undone = [&] {
            for (const char* sState : request.states)
                if (FX.hasAtom(xid(qtMain), "_NET_WM_STATE", sState))
                    return false;
            return FX.frameRect(xid(qtMain)) == before &&
                   (qtMain->windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized)) ==
                       Qt::WindowNoState;
        };
        waitUntil(undone, cWmAnswerMs);
        EXPECT_EQ(FX.frameRect(xid(qtMain)), before);
        for (const char* sState : request.states)
            EXPECT_FALSE(FX.hasAtom(xid(qtMain), "_NET_WM_STATE", sState)) << sState;
        EXPECT_EQ(qtMain->windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized), Qt::WindowNoState);
    }
}

// ---------------------------------------------------------------------------------------
// The program's icon on every window; the dialogs belong to the main window.

struct TWindowCase {
    const char* sName;
    bool bInternal;
    // Opens the window modally, or returns the window that shows already.
    std::function<QWidget*()> open;
    bool bDialog; // transient for the main window
};

class EveryWindow : public WindowManager, public ::testing::WithParamInterface<TWindowCase> {};

TEST_P(EveryWindow, CarriesTheProgramsIconAndBelongsToTheMainWindow) {
    // The icon as the project keeps it, as the window manager gets it: width, height, then
    // the pixels (ARGB, one 32-bit value each), after Qt's own storage of a picture with
    // transparency (premultiplied: the colour of a translucent pixel multiplied by its alpha).
    const QImage icon = QImage(KORVEX_SOURCE_DIR "/ui/res/korvex-update.png")
                            .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                            .convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(icon.isNull());
    startShown(GetParam().bInternal);
    const auto check = [&](QWidget* pWindow) {
        const std::vector<uint32_t> data = FX.cardinals(xid(pWindow), "_NET_WM_ICON");
        // Qt's own icon when the program's is missing: 48 x 48.
        ASSERT_GE(data.size(), 2u) << "no _NET_WM_ICON";
        EXPECT_EQ(QSize(static_cast<int>(data[0]), static_cast<int>(data[1])), icon.size());
        ASSERT_EQ(data.size(), 2u + static_cast<size_t>(icon.width()) * static_cast<size_t>(icon.height()));
        int nDiffering = 0;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x)
                nDiffering += data[2 + static_cast<size_t>(y * icon.width() + x)] != icon.pixel(x, y) ? 1 : 0;
        EXPECT_EQ(nDiffering, 0) << "pixels differ from ui/res/korvex-update.png";
        if (GetParam().bDialog) {
            EXPECT_EQ(FX.windowIn(xid(pWindow), "WM_TRANSIENT_FOR"), xid(qtMain));
        }
    };
    int nShown = 0;
    gModalHook = [&](QDialog& dialog) {
        ++nShown;
        EXPECT_TRUE(waitUntil([&] { return FX.managed(xid(&dialog)); }, cWmAnswerMs));
        check(&dialog);
        if (auto* pBox = qobject_cast<QMessageBox*>(&dialog))
            pBox->reject();
        else
            dialog.accept();
    };
    if (QWidget* pWindow = GetParam().open()) {
        check(pWindow);
    } else {
        EXPECT_EQ(nShown, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EveryWindow,
    ::testing::Values(TWindowCase{"Main", false, [] { return static_cast<QWidget*>(qtMain); }, false},
                      TWindowCase{"Report", true, [] { return static_cast<QWidget*>(qtProtocol); }, false},
                      TWindowCase{"Message", false,
                                  [] {
                                      frmMain->showInfo("Process cancelled!");
                                      return static_cast<QWidget*>(nullptr);
                                  },
                                  true},
                      TWindowCase{"Overview", false,
                                  [] {
                                      qtMain->menInfoFirmware->trigger();
                                      return static_cast<QWidget*>(nullptr);
                                  },
                                  true},
                      // A normal user's "Update" asks first.
                      TWindowCase{"Question", false,
                                  [] {
                                      qtMain->btnProg->click();
                                      return static_cast<QWidget*>(nullptr);
                                  },
                                  true}),
    [](const auto& info) { return std::string(info.param.sName); });

// A modal window must never end up hidden while the main window shows and ignores every
// click: asked to minimise it, the window manager refuses (openbox offers no minimise for a
// dialog that belongs to a window) or minimises the main window with it; then the two come
// back together. After "OK" the main window answers the user.
TEST_F(WindowManager, MinimisedMessageLeavesNoHiddenModalWindow) {
    startShown(false);
    int nQuestions = 0;
    gModalHook = [&](QDialog& dialog) {
        if (auto* pBox = qobject_cast<QMessageBox*>(&dialog)) {
            ++nQuestions;
            pBox->reject(); // "No": nothing runs
            return;
        }
        EXPECT_TRUE(waitUntil([&] { return FX.managed(xid(&dialog)); }, cWmAnswerMs));
        // What a window menu's "Iconify" sends (ICCCM: WM_CHANGE_STATE, IconicState).
        FX.askWindowManager(xid(&dialog), "WM_CHANGE_STATE", {3, 0, 0, 0, 0});
        // Watched for two seconds: the message hidden while the main window shows lasts no
        // longer than the window manager needs to hide or show the other one as well.
        using namespace std::chrono;
        std::optional<steady_clock::time_point> alone; // since when the main window shows alone
        milliseconds longest{0};
        waitUntil(
            [&] {
                if (!FX.viewable(xid(&dialog)) && FX.viewable(xid(qtMain))) {
                    alone = alone.value_or(steady_clock::now());
                    longest = std::max(longest, duration_cast<milliseconds>(steady_clock::now() - *alone));
                } else {
                    alone.reset();
                }
                return false;
            },
            2000);
        EXPECT_LT(longest.count(), 300)
            << "the main window shows while the modal message that blocks it is hidden";
        if (!FX.viewable(xid(&dialog))) {
            // The user brings the program back (its taskbar entry: the main window).
            FX.askWindowManager(xid(qtMain), "_NET_ACTIVE_WINDOW", {2, 0, 0, 0, 0});
        }
        EXPECT_TRUE(
            waitUntil([&] { return FX.viewable(xid(qtMain)) && FX.viewable(xid(&dialog)); }, cWmAnswerMs))
            << "main " << FX.viewable(xid(qtMain)) << ", message " << FX.viewable(xid(&dialog));
        static_cast<TQtMessage&>(dialog).Button1->click();
    };
    frmMain->showInfo("Process cancelled!");
    // After "OK" the main window answers a user's click on "Update": its question comes.
    ASSERT_TRUE(waitUntil([&] { return FX.viewable(xid(qtMain)); }, cWmAnswerMs));
    // The user puts it in front (openbox leaves no window active after the dance), and
    // clicks where the window is once the window manager has shown it again (openbox animates
    // the frame between the screen and the taskbar meanwhile).
    FX.askWindowManager(xid(qtMain), "_NET_ACTIVE_WINDOW", {2, 0, 0, 0, 0});
    EXPECT_TRUE(waitUntil([&] { return qtMain->isActiveWindow(); }, cWmAnswerMs));
    const QRect client = settle<QRect>([&] { return FX.clientRect(xid(qtMain)); },
                                       [&](const QRect& r) { return r == qtMain->geometry(); });
    FX.click(client.topLeft() + qtMain->btnProg->mapTo(qtMain, qtMain->btnProg->rect().center()));
    EXPECT_TRUE(waitUntil([&] { return nQuestions == 1; }, cWmAnswerMs))
        << "the click on \"Update\" was lost (main window at " << testing::PrintToString(client) << ")";
}

// ---------------------------------------------------------------------------------------
// The keyboard focus: the port box at start; the report window never takes it.

class Focus : public WindowManager, public ::testing::WithParamInterface<bool> {};

TEST_P(Focus, MainWindowActiveWithThePortBoxFocused) {
    startShown(GetParam());
    const auto active = [&] { return FX.windowIn(FX.root(), "_NET_ACTIVE_WINDOW"); };
    const auto portBoxFocused = [] {
        QWidget* pFocus = QApplication::focusWidget();
        return pFocus != nullptr && (pFocus == qtMain->cbxPort || pFocus == qtMain->cbxPort->lineEdit());
    };
    EXPECT_TRUE(waitUntil([&] { return active() == xid(qtMain); }, cWmAnswerMs))
        << "active " << active() << ", main " << xid(qtMain) << ", report " << xid(qtProtocol);
    // Nothing takes it a moment later either (a window manager activates a window it maps).
    EXPECT_FALSE(waitUntil([&] { return active() != xid(qtMain); }, 500)) << "active " << active();
    EXPECT_TRUE(waitUntil(portBoxFocused, cWmAnswerMs));
    // Lines arrive in the report (it shows in internal mode).
    for (int i = 0; i < 5; ++i)
        frmMain->addToReport("line " + std::to_string(i));
    EXPECT_FALSE(waitUntil([&] { return active() != xid(qtMain); }, 500)) << "active " << active();
    EXPECT_TRUE(portBoxFocused());
}

INSTANTIATE_TEST_SUITE_P(Table, Focus, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Internal" : "Normal"); });

// ---------------------------------------------------------------------------------------
// A user without a mouse: starts a run, cancels it, reads the message and closes the
// program with keys alone, through the X server's input.

TEST_F(WindowManager, KeyboardAloneStartsCancelsAndCloses) {
    sim::TSimConfig config;
    config.bPace9600 = true; // a run that lasts while the keys reach it
    sim::TSimLogger logger(config);
    startShown(true, {"f:+"}); // "Update" asks nothing
    setPort(logger.slavePath());
    const auto focused = [](QWidget* pWidget) {
        return [pWidget] { return QApplication::focusWidget() == pWidget; };
    };
    ASSERT_TRUE(waitUntil([] { return qtMain->isActiveWindow(); }, cWmAnswerMs));
    ASSERT_TRUE(waitUntil(
        [] {
            QWidget* pFocus = QApplication::focusWidget();
            return pFocus != nullptr && (pFocus == qtMain->cbxPort || pFocus == qtMain->cbxPort->lineEdit());
        },
        cWmAnswerMs));

    // Alt with a letter that selects nothing is no text for the port box.
    FX.key('k', true);
    FX.key('e', true);
    // What a typed letter would have done by now: a plain one does reach the box.
    FX.key('x');
    ASSERT_TRUE(waitUntil([&] { return qtMain->cbxPort->currentText().endsWith('x'); }, cWmAnswerMs));
    EXPECT_EQ(qtMain->cbxPort->currentText(), QString::fromStdString(logger.slavePath()) + "x");
    FX.key(0xff08); // BackSpace
    ASSERT_TRUE(waitUntil(
        [&] { return qtMain->cbxPort->currentText() == QString::fromStdString(logger.slavePath()); },
        cWmAnswerMs));

    // Tab to "Update", Return presses it; the focus goes to "Cancel" (never to the check box
    // or to nothing), and Return there cancels.
    FX.key(FX.cKeyTab);
    ASSERT_TRUE(waitUntil(focused(qtMain->btnProg), cWmAnswerMs))
        << "focus on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    QString sMessage;
    gModalHook = [&](QDialog& dialog) {
        // The message opens with "OK" focused; Return closes it.
        EXPECT_TRUE(
            waitUntil([&] { return FX.managed(xid(&dialog)) && dialog.isActiveWindow(); }, cWmAnswerMs));
        if (auto* pMsg = qobject_cast<TQtMessage*>(&dialog))
            sMessage = pMsg->Memo1->toPlainText();
        FX.key(FX.cKeyReturn);
        EXPECT_TRUE(waitUntil([&] { return !dialog.isVisible(); }, cWmAnswerMs))
            << "Return left the message open";
        if (dialog.isVisible())
            dialog.reject();
    };
    FX.key(FX.cKeyReturn);
    ASSERT_TRUE(waitUntil([] { return frmMain->isRunning(); }, cWmAnswerMs))
        << "Return did not press \"Update\"";
    EXPECT_TRUE(waitUntil(focused(qtMain->btnCancel), cWmAnswerMs))
        << "focus on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    FX.key(FX.cKeyReturn);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(sMessage, "Process cancelled!");
    EXPECT_TRUE(waitUntil(focused(qtMain->btnProg), cWmAnswerMs));

    // Alt+L is "Close".
    gModalHook = nullptr;
    FX.key('l', true);
    EXPECT_TRUE(waitUntil([] { return !qtMain->isVisible(); }, cWmAnswerMs))
        << "Alt+L did not close the window";
}

// ---------------------------------------------------------------------------------------
// The report read by keys while a run adds its lines: F6 reaches it, the caret stays where
// the keys put it (the selection too) while later batches arrive, follows again from the
// end, and Escape there cancels the run; idle, Escape leaves the report as it is.

TEST_F(WindowManager, ReportReadByKeysDuringARunAndEscapeCancels) {
    sim::TSimConfig config;
    config.bPace9600 = true; // a run whose lines keep coming while the keys reach the report
    sim::TSimLogger logger(config);
    startShown(true, {"f:+"});
    setPort(logger.slavePath());
    QString sMessage;
    gModalHook = [&](QDialog& dialog) {
        if (auto* pMsg = qobject_cast<TQtMessage*>(&dialog))
            sMessage = pMsg->Memo1->toPlainText();
        dialog.accept();
    };
    ASSERT_TRUE(waitUntil([] { return qtMain->isActiveWindow(); }, cWmAnswerMs));
    QPlainTextEdit* pMemo = qtProtocol->Memo1;
    const auto blocks = [pMemo] { return pMemo->blockCount(); };
    const auto caretLine = [pMemo] { return pMemo->textCursor().blockNumber(); };
    // Some batches later: the caret is read after lines that came since.
    const auto afterMoreLines = [&](int nMore) {
        const int nTarget = blocks() + nMore;
        return waitUntil([&] { return blocks() >= nTarget; }, 60000);
    };

    FX.key('u', true);
    ASSERT_TRUE(waitUntil([] { return frmMain->isRunning(); }, cWmAnswerMs)) << "Alt+U";
    ASSERT_TRUE(waitUntil([&] { return blocks() >= 3; }, 60000));

    FX.key(FX.cKeyF6);
    ASSERT_TRUE(waitUntil([&] { return qtProtocol->isActiveWindow() && pMemo->hasFocus(); }, cWmAnswerMs))
        << "F6 in the main window";
    FX.keyWith(FX.cKeyControlL, FX.cKeyHome);
    ASSERT_TRUE(waitUntil([&] { return caretLine() == 0; }, cWmAnswerMs)) << "Ctrl+Home";
    ASSERT_TRUE(afterMoreLines(2)) << "no more lines came";
    EXPECT_EQ(caretLine(), 0) << "the caret stayed on the first line";
    EXPECT_EQ(pMemo->verticalScrollBar()->value(), 0) << "the first line stayed in view";
    FX.key(FX.cKeyDown);
    ASSERT_TRUE(waitUntil([&] { return caretLine() == 1; }, cWmAnswerMs)) << "Down";
    FX.keyWith(FX.cKeyShiftL, FX.cKeyDown);
    ASSERT_TRUE(waitUntil([&] { return pMemo->textCursor().hasSelection(); }, cWmAnswerMs)) << "Shift+Down";
    const QTextCursor selected = pMemo->textCursor();
    ASSERT_TRUE(afterMoreLines(2)) << "no more lines came";
    EXPECT_EQ(pMemo->textCursor().anchor(), selected.anchor());
    EXPECT_EQ(pMemo->textCursor().position(), selected.position());

    // Back at the end, the caret follows the new lines again.
    FX.keyWith(FX.cKeyControlL, FX.cKeyEnd);
    ASSERT_TRUE(waitUntil([&] { return pMemo->textCursor().atEnd(); }, cWmAnswerMs)) << "Ctrl+End";
    const int nEndLine = caretLine();
    ASSERT_TRUE(afterMoreLines(2)) << "no more lines came";
    EXPECT_GT(caretLine(), nEndLine);
    EXPECT_TRUE(pMemo->textCursor().atEnd());

    FX.key(FX.cKeyEscape);
    ASSERT_TRUE(waitIdle()) << "Escape in the report";
    EXPECT_TRUE(sMessage.startsWith("Process cancelled!")) << sMessage.toStdString();
    // The message has gone; the window manager gives the activation back to one of the two.
    ASSERT_TRUE(
        waitUntil([] { return qtMain->isActiveWindow() || qtProtocol->isActiveWindow(); }, cWmAnswerMs));
    if (qtMain->isActiveWindow())
        FX.key(FX.cKeyF6);

    // Idle, Escape in the report does nothing: the report stays, and so does the focus.
    ASSERT_TRUE(waitUntil([&] { return qtProtocol->isActiveWindow() && pMemo->hasFocus(); }, cWmAnswerMs))
        << "the report, idle";
    FX.key(FX.cKeyEscape);
    EXPECT_FALSE(waitUntil([] { return frmMain->isRunning() || !qtProtocol->isVisible(); }, 500));
    EXPECT_TRUE(qtProtocol->isActiveWindow());
    FX.key(FX.cKeyF6);
    EXPECT_TRUE(waitUntil([] { return qtMain->isActiveWindow(); }, cWmAnswerMs)) << "F6 in the report";
}

// ---------------------------------------------------------------------------------------
// The progress in the docks and taskbars that read the launcher-entry signal, seen by a
// listener on a session bus of the test's own (dbus-daemon).

// Standard error into a file while it lives.
class TStderrTo {
  public:
    explicit TStderrTo(const std::string& sFile) {
        std::fflush(stderr);
        FnSaved = ::dup(2);
        const int nFile = ::open(sFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(nFile, 2);
        ::close(nFile);
    }
    ~TStderrTo() {
        std::fflush(stderr);
        ::dup2(FnSaved, 2);
        ::close(FnSaved);
    }
    TStderrTo(const TStderrTo&) = delete;
    TStderrTo& operator=(const TStderrTo&) = delete;

  private:
    int FnSaved;
};

// A session bus: dbus-daemon with the session's configuration, listening where told (or
// where it chooses), ended at the end.
class TSessionBus {
  public:
    explicit TSessionBus(const std::string& sListen = {}) {
        std::string sCommand = "dbus-daemon --session --fork --print-address=1 --print-pid=1";
        if (!sListen.empty())
            sCommand += " --address=" + sListen;
        FILE* pOut = ::popen(sCommand.c_str(), "r");
        if (pOut == nullptr)
            return;
        char sLine[1024];
        if (std::fgets(sLine, sizeof sLine, pOut) != nullptr)
            sAddress = QString::fromLocal8Bit(sLine).trimmed();
        if (std::fgets(sLine, sizeof sLine, pOut) != nullptr)
            FnPid = std::atoi(sLine);
        ::pclose(pOut);
    }
    // The daemon removes its socket as it ends: gone before the folder that holds it is.
    ~TSessionBus() {
        if (FnPid > 0) {
            ::kill(FnPid, SIGTERM);
            waitUntil([&] { return ended(FnPid); }, 10000);
        }
    }
    QString sAddress;

  private:
    // Not a child of ours (it forks away): ended once it is gone or only a zombie is left.
    static bool ended(pid_t nPid) {
        std::ifstream stat("/proc/" + std::to_string(nPid) + "/stat");
        std::string sLine;
        if (!std::getline(stat, sLine))
            return true;
        const size_t nState = sLine.rfind(')');
        return nState == std::string::npos || sLine.compare(nState, 3, ") Z") == 0;
    }

    pid_t FnPid = 0;
};

// What the docks read: each "Update" of com.canonical.Unity.LauncherEntry.
class TLauncherListener : public QObject {
    Q_OBJECT
  public:
    struct TUpdate {
        QString sUri;
        std::optional<double> progress;
        std::optional<bool> visible;
    };

    explicit TLauncherListener(const QString& sAddress) {
        QDBusConnection bus = QDBusConnection::connectToBus(sAddress, cName);
        bListening =
            bus.isConnected() && bus.connect(QString(), QString(), "com.canonical.Unity.LauncherEntry",
                                             "Update", this, SLOT(onUpdate(QDBusMessage)));
        // A call answered after the match rule was sent: the bus has it by then.
        bListening = bListening &&
                     bus.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                             "org.freedesktop.DBus", "GetId"))
                             .type() == QDBusMessage::ReplyMessage;
    }
    ~TLauncherListener() override { QDBusConnection::disconnectFromBus(cName); }

    bool bListening = false;
    std::vector<TUpdate> updates;

  public slots:
    void onUpdate(const QDBusMessage& message) {
        TUpdate update;
        const QList<QVariant> args = message.arguments();
        if (args.size() == 2) {
            update.sUri = args[0].toString();
            const QVariantMap properties = qdbus_cast<QVariantMap>(args[1].value<QDBusArgument>());
            if (properties.contains("progress"))
                update.progress = properties["progress"].toDouble();
            if (properties.contains("progress-visible"))
                update.visible = properties["progress-visible"].toBool();
        }
        updates.push_back(update);
    }

  private:
    static constexpr char cName[] = "korvex-test-listener";
};

struct TBusCase {
    const char* sName;
    bool bAddressInEnvironment; // else only the socket in XDG_RUNTIME_DIR
};

class LauncherEntry : public WindowManager, public ::testing::WithParamInterface<TBusCase> {};

TEST_P(LauncherEntry, ProgressRisesAndIsHiddenAtTheEnd) {
    TTempDir runtime("korvex-wm");
    TEnvScope env;
    env.set("XDG_RUNTIME_DIR", runtime.str().c_str());
    const std::string sSocket = "unix:path=" + runtime.str() + "/bus";
    TSessionBus bus(GetParam().bAddressInEnvironment ? std::string() : sSocket);
    ASSERT_FALSE(bus.sAddress.isEmpty()) << "dbus-daemon did not start";
    env.set("DBUS_SESSION_BUS_ADDRESS",
            GetParam().bAddressInEnvironment ? bus.sAddress.toLocal8Bit().constData() : nullptr);
    TLauncherListener listener(bus.sAddress);
    ASSERT_TRUE(listener.bListening);

    sim::TSimLogger logger;
    startUpdate(logger);
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(qtMain->ProgressBar1->value(), 100) << "the update did not succeed";
    EXPECT_TRUE(waitUntil(
        [&] { return !listener.updates.empty() && listener.updates.back().visible == std::optional(false); },
        cWmAnswerMs))
        << listener.updates.size() << " updates";

    // The whole sequence for a failure's message: percentages shown, "-" for hidden.
    std::string sSequence;
    for (const auto& update : listener.updates)
        sSequence += update.visible == std::optional(true) && update.progress
                         ? std::to_string(static_cast<int>(*update.progress * 100 + 0.5)) + " "
                         : std::string("- ");
    SCOPED_TRACE("updates: " + sSequence);
    ASSERT_GE(listener.updates.size(), 3u);
    double dLast = -1;
    std::set<double> values;
    for (size_t i = 0; i + 1 < listener.updates.size(); ++i) {
        const auto& update = listener.updates[i];
        SCOPED_TRACE("update " + std::to_string(i));
        EXPECT_EQ(update.sUri, "application://korvex-update.desktop");
        EXPECT_EQ(update.visible, std::optional(true));
        ASSERT_TRUE(update.progress.has_value());
        EXPECT_GE(*update.progress, dLast); // never back
        EXPECT_LE(*update.progress, 1.0);
        dLast = *update.progress;
        values.insert(dLast);
    }
    EXPECT_GE(values.size(), 3u) << "the progress did not rise";
    EXPECT_GE(dLast, 0.9);
    EXPECT_EQ(listener.updates.back().sUri, "application://korvex-update.desktop");
}

INSTANTIATE_TEST_SUITE_P(Table, LauncherEntry,
                         ::testing::Values(TBusCase{"BusNamedInTheEnvironment", true},
                                           TBusCase{"BusInTheRuntimeFolder", false}),
                         [](const auto& info) { return std::string(info.param.sName); });

struct TNoBusCase {
    const char* sName;
    const char* sAddress; // DBUS_SESSION_BUS_ADDRESS; nullptr: unset
};

class NoSessionBus : public WindowManager, public ::testing::WithParamInterface<TNoBusCase> {};

// Without a session bus the run goes as anywhere, and nothing is printed.
TEST_P(NoSessionBus, NothingSentNothingPrinted) {
    TTempDir runtime("korvex-wm"); // no bus in it
    TEnvScope env;
    env.set("XDG_RUNTIME_DIR", runtime.str().c_str());
    env.set("DBUS_SESSION_BUS_ADDRESS", GetParam().sAddress);
    sim::TSimLogger logger;
    const std::string sErr = runtime.str() + "/stderr";
    {
        // What the program writes to its standard error meanwhile, windows made and gone
        // included.
        const TStderrTo redirect(sErr);
        startUpdate(logger);
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(qtMain->ProgressBar1->value(), 100) << "the update did not succeed";
        stop();
    }
    std::ifstream in(sErr);
    const std::string sPrinted((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(sPrinted, "");
}

INSTANTIATE_TEST_SUITE_P(Table, NoSessionBus,
                         ::testing::Values(TNoBusCase{"NoAddressNoSocket", nullptr},
                                           TNoBusCase{"AddressWithoutABus",
                                                      "unix:path=/nonexistent/korvex-bus"}),
                         [](const auto& info) { return std::string(info.param.sName); });

} // namespace

// On an X server, whatever the environment says: the window manager is the point.
int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

#include "test_ui_wm.moc"
