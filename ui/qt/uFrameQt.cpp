#include "uFrameQt.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace {

xcb_connection_t* xcbConnection() {
    if (QGuiApplication::platformName() != "xcb")
        return nullptr;
    auto* pX11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return pX11 != nullptr ? pX11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t* pConn, const char* sName) {
    auto* pReply =
        xcb_intern_atom_reply(pConn, xcb_intern_atom(pConn, 0, std::strlen(sName), sName), nullptr);
    const xcb_atom_t atom = pReply != nullptr ? pReply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(pReply);
    return atom;
}

xcb_window_t rootOf(xcb_connection_t* pConn) {
    return xcb_setup_roots_iterator(xcb_get_setup(pConn)).data->root;
}

// Watches the X events for the window manager's word on the frames of our windows.
class TFrameFilter : public QAbstractNativeEventFilter {
  public:
    explicit TFrameFilter(xcb_connection_t* pConn)
        : FFrameExtents(internAtom(pConn, "_NET_FRAME_EXTENTS")),
          FWmState(internAtom(pConn, "_NET_WM_STATE")) {}

    // By widget, not by X window: Qt gives a window a new X window each time it shows
    // some windows again (a dialog).
    using TWatch = std::map<QWidget*, std::function<void()>>;
    TWatch watched;   // told the frame
    TWatch unmaximed; // told a new window state
    TWatch moved;     // moved on the screen

    bool nativeEventFilter(const QByteArray& eventType, void* pMessage, qintptr* /*pResult*/) override {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* pEvent = static_cast<const xcb_generic_event_t*>(pMessage);
        if ((pEvent->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY) {
            tell(moved, reinterpret_cast<const xcb_configure_notify_event_t*>(pEvent)->window);
            return false;
        }
        if ((pEvent->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* pNotify = reinterpret_cast<const xcb_property_notify_event_t*>(pEvent);
        if (pNotify->atom == FFrameExtents)
            tell(watched, pNotify->window);
        else if (pNotify->atom == FWmState)
            tell(unmaximed, pNotify->window);
        return false;
    }

  private:
    // Qt takes the news in when it handles this same event, after this filter; the
    // watcher hears of it after that.
    static void tell(const TWatch& watch, xcb_window_t window) {
        QWidget* pWidget = QWidget::find(static_cast<WId>(window));
        const auto it = pWidget != nullptr ? watch.find(pWidget) : watch.end();
        if (it != watch.end())
            QTimer::singleShot(0, it->first, it->second);
    }

    xcb_atom_t FFrameExtents;
    xcb_atom_t FWmState;
};

// Sends a request to the window manager about a window, as a pager or a title bar does.
void askWindowManager(xcb_connection_t* pConn, xcb_window_t window, xcb_atom_t type,
                      std::array<uint32_t, 5> data) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = type;
    for (size_t i = 0; i < data.size(); ++i)
        ev.data.data32[i] = data[i];
    xcb_send_event(pConn, 0, rootOf(pConn),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(pConn);
}

// The window's states that the window manager holds (_NET_WM_STATE).
std::vector<xcb_atom_t> wmStates(xcb_connection_t* pConn, xcb_window_t window) {
    const xcb_atom_t atom = internAtom(pConn, "_NET_WM_STATE");
    auto* pReply = xcb_get_property_reply(
        pConn, xcb_get_property(pConn, 0, window, atom, XCB_ATOM_ATOM, 0, 64), nullptr);
    std::vector<xcb_atom_t> states;
    if (pReply != nullptr && pReply->format == 32) {
        const auto* p = static_cast<const xcb_atom_t*>(xcb_get_property_value(pReply));
        states.assign(p, p + xcb_get_property_value_length(pReply) / 4);
    }
    std::free(pReply);
    return states;
}

TFrameFilter* frameFilter() {
    static TFrameFilter* pFilter = nullptr;
    if (pFilter == nullptr) {
        xcb_connection_t* pConn = xcbConnection();
        if (pConn == nullptr)
            return nullptr;
        pFilter = new TFrameFilter(pConn); // lives as long as the application
        qGuiApp->installNativeEventFilter(pFilter);
    }
    return pFilter;
}

// Motif window-manager hints, as the window managers read them.
constexpr uint32_t cMwmHintsFunctions = 1;
constexpr uint32_t cMwmHintsDecorations = 2;
constexpr uint32_t cMwmFuncResize = 2;
constexpr uint32_t cMwmFuncMove = 4;
constexpr uint32_t cMwmDecorBorder = 2;
constexpr uint32_t cMwmDecorResizeH = 4;
constexpr uint32_t cMwmDecorTitle = 8;

} // namespace

namespace {
// The frame each window had when it was last known. A window manager may withdraw what it
// told about a frame when the window is hidden; the frame it draws when the window shows
// again is the same.
std::map<const QWidget*, QMargins> gLastFrames;

// Qt's coordinates are device-independent: at a scale of 150 % or 200 % one of them is 1.5
// or 2 of the X server's pixels, counted from the screen's top-left corner, which both
// share. The frames, drawn by the window manager, are the X server's.
struct TScale {
    double dFactor = 1;
    QPoint origin;
};

TScale scaleOf(const QWidget& window) {
    TScale scale;
    scale.dFactor = window.devicePixelRatioF();
    if (const QScreen* pScreen = window.screen())
        scale.origin = pScreen->geometry().topLeft();
    return scale;
}

// The X server's edges that the program was told in Qt's coordinates, by those
// coordinates: a window put at another window's edge (the report under the main frame)
// lands on that edge to the pixel, not a rounding away from it.
struct TKnownEdges {
    std::map<int, int> x, y, width;
};
TKnownEdges gKnownEdges;

int toLogical(int nNative, int nOrigin, double dFactor) {
    return static_cast<int>(std::lround((nNative - nOrigin) / dFactor)) + nOrigin;
}

int toNative(int nLogical, int nOrigin, double dFactor, const std::map<int, int>& known) {
    const auto it = known.find(nLogical);
    if (dFactor != 1 && it != known.end())
        return it->second;
    return static_cast<int>(std::lround((nLogical - nOrigin) * dFactor)) + nOrigin;
}

// An edge that other windows are put at: remembered.
int anchorToLogical(int nNative, int nOrigin, double dFactor, std::map<int, int>& known) {
    const int nLogical = toLogical(nNative, nOrigin, dFactor);
    if (dFactor != 1)
        known[nLogical] = nNative;
    return nLogical;
}

// An edge of a window that is put at another's: where it lies a pixel of the X server's
// off the place its coordinate stands for (the other window moved by less than one of
// Qt's pixels), it is told one off, so that the window is put there again.
int placedToLogical(int nNative, int nOrigin, double dFactor, const std::map<int, int>& known) {
    const int nLogical = toLogical(nNative, nOrigin, dFactor);
    const int nThere = toNative(nLogical, nOrigin, dFactor, known);
    return nThere == nNative ? nLogical : nLogical + (nNative > nThere ? 1 : -1);
}

// An outer rectangle of the X server's in Qt's coordinates, its edges remembered for the
// windows put at them.
QRect anchorOuter(const QWidget& window, const QRect& native) {
    const TScale s = scaleOf(window);
    const int nLeft = anchorToLogical(native.left(), s.origin.x(), s.dFactor, gKnownEdges.x);
    const int nTop = anchorToLogical(native.top(), s.origin.y(), s.dFactor, gKnownEdges.y);
    const int nRight =
        anchorToLogical(native.left() + native.width(), s.origin.x(), s.dFactor, gKnownEdges.x);
    const int nBottom =
        anchorToLogical(native.top() + native.height(), s.origin.y(), s.dFactor, gKnownEdges.y);
    if (s.dFactor != 1)
        gKnownEdges.width[nRight - nLeft] = native.width();
    return QRect(nLeft, nTop, nRight - nLeft, nBottom - nTop);
}

// The outer rectangle of a window put at another's edges, in Qt's coordinates.
QRect placedOuter(const QWidget& window, const QRect& native) {
    const TScale s = scaleOf(window);
    const int nLeft = placedToLogical(native.left(), s.origin.x(), s.dFactor, gKnownEdges.x);
    const int nTop = placedToLogical(native.top(), s.origin.y(), s.dFactor, gKnownEdges.y);
    const int nWidth = toLogical(native.left() + native.width(), s.origin.x(), s.dFactor) -
                       toLogical(native.left(), s.origin.x(), s.dFactor);
    const int nHeight = toLogical(native.top() + native.height(), s.origin.y(), s.dFactor) -
                        toLogical(native.top(), s.origin.y(), s.dFactor);
    return QRect(nLeft, nTop, nWidth, nHeight);
}

// The frame's widths in the X server's pixels, as the window manager told them
// (_NET_FRAME_EXTENTS); Qt's own, scaled, where it has not told them.
QMargins nativeFrameMargins(const QWidget& window) {
    const double dFactor = scaleOf(window).dFactor;
    const QMargins logical = frameMargins(window);
    QMargins margins(static_cast<int>(std::lround(logical.left() * dFactor)),
                     static_cast<int>(std::lround(logical.top() * dFactor)),
                     static_cast<int>(std::lround(logical.right() * dFactor)),
                     static_cast<int>(std::lround(logical.bottom() * dFactor)));
    xcb_connection_t* pConn = xcbConnection();
    if (pConn == nullptr || window.internalWinId() == 0)
        return margins;
    const xcb_atom_t atom = internAtom(pConn, "_NET_FRAME_EXTENTS");
    auto* pReply =
        xcb_get_property_reply(pConn,
                               xcb_get_property(pConn, 0, static_cast<xcb_window_t>(window.internalWinId()),
                                                atom, XCB_ATOM_CARDINAL, 0, 4),
                               nullptr);
    if (pReply != nullptr && pReply->format == 32 && xcb_get_property_value_length(pReply) == 16) {
        const auto* p = static_cast<const uint32_t*>(xcb_get_property_value(pReply));
        margins = QMargins(static_cast<int>(p[0]), static_cast<int>(p[2]), static_cast<int>(p[1]),
                           static_cast<int>(p[3]));
    }
    std::free(pReply);
    return margins;
}

// The window's client area as the X server holds it now; nullopt where there is none.
std::optional<QRect> nativeClientRect(xcb_connection_t* pConn, xcb_window_t window) {
    auto* pGeo = xcb_get_geometry_reply(pConn, xcb_get_geometry(pConn, window), nullptr);
    auto* pPos = pGeo != nullptr
                     ? xcb_translate_coordinates_reply(
                           pConn, xcb_translate_coordinates(pConn, window, pGeo->root, 0, 0), nullptr)
                     : nullptr;
    std::optional<QRect> rect;
    if (pPos != nullptr)
        rect = QRect(pPos->dst_x, pPos->dst_y, pGeo->width, pGeo->height);
    std::free(pPos);
    std::free(pGeo);
    return rect;
}
} // namespace

QMargins frameMargins(const QWidget& window) {
    // Asked of the window itself: a hidden widget keeps an old frame of its own.
    const QWindow* pWindow = window.windowHandle();
    const QMargins m = pWindow != nullptr ? pWindow->frameMargins() : QMargins();
    if (!m.isNull()) {
        gLastFrames[&window] = m;
        return m;
    }
    const auto it = gLastFrames.find(&window);
    return it != gLastFrames.end() ? it->second : m;
}

QRect outerRect(const QWidget& window) {
    xcb_connection_t* pConn = xcbConnection();
    if (pConn == nullptr || !window.isVisible() || window.internalWinId() == 0)
        return window.geometry().marginsAdded(frameMargins(window));
    // Where the X server has the client area, grown by the frame the window manager told:
    // Qt's own view is rounded to its coordinates at any scale but 100 %.
    const std::optional<QRect> client =
        nativeClientRect(pConn, static_cast<xcb_window_t>(window.internalWinId()));
    if (!client)
        return window.geometry().marginsAdded(frameMargins(window));
    return anchorOuter(window, client->marginsAdded(nativeFrameMargins(window)));
}

namespace {
// The window manager's frame as the X server holds it, in its pixels; nullopt where the
// window is not framed (yet) or there is no X server.
std::optional<QRect> drawnNativeRect(const QWidget& window) {
    xcb_connection_t* pConn = xcbConnection();
    if (pConn == nullptr || !window.isVisible() || window.internalWinId() == 0)
        return std::nullopt;
    // The window manager's frame: the window's ancestor just below the root.
    const auto own = static_cast<xcb_window_t>(window.internalWinId());
    xcb_window_t frame = own;
    for (;;) {
        auto* pTree = xcb_query_tree_reply(pConn, xcb_query_tree(pConn, frame), nullptr);
        if (pTree == nullptr)
            return std::nullopt;
        const xcb_window_t parent = pTree->parent;
        const bool bTop = parent == pTree->root || parent == XCB_WINDOW_NONE;
        std::free(pTree);
        if (bTop)
            break;
        frame = parent;
    }
    if (frame == own)
        return std::nullopt;
    auto* pGeo = xcb_get_geometry_reply(pConn, xcb_get_geometry(pConn, frame), nullptr);
    if (pGeo == nullptr)
        return std::nullopt;
    const int nBorder = pGeo->border_width;
    const QRect rect(pGeo->x, pGeo->y, pGeo->width + 2 * nBorder, pGeo->height + 2 * nBorder);
    std::free(pGeo);
    return rect;
}
} // namespace

QRect drawnOuterRect(const QWidget& window) {
    const std::optional<QRect> native = drawnNativeRect(window);
    return native ? placedOuter(window, *native) : outerRect(window);
}

int drawnOuterHeightRoundedUp(const QWidget& window) {
    const std::optional<QRect> native = drawnNativeRect(window);
    if (!native)
        return outerRect(window).height();
    return static_cast<int>(std::ceil(native->height() / scaleOf(window).dFactor));
}

void moveOuterTo(QWidget& window, QPoint topLeft) {
    xcb_connection_t* pConn = xcbConnection();
    if (pConn == nullptr || !window.isVisible()) {
        const QMargins m = frameMargins(window);
        window.setGeometry(QRect(topLeft + QPoint(m.left(), m.top()), window.size()));
        return;
    }
    // Placed in the X server's pixels: the frame's corner where asked, to the pixel.
    const TScale s = scaleOf(window);
    const QMargins m = nativeFrameMargins(window);
    const QPoint nativeTopLeft(toNative(topLeft.x(), s.origin.x(), s.dFactor, gKnownEdges.x),
                               toNative(topLeft.y(), s.origin.y(), s.dFactor, gKnownEdges.y));
    // A shown window is moved without a word on its size: Qt would send the size it last
    // heard of, which is stale while the window manager resizes the window.
    const int32_t pos[2] = {nativeTopLeft.x() + m.left(), nativeTopLeft.y() + m.top()};
    xcb_configure_window(pConn, static_cast<xcb_window_t>(window.winId()),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, pos);
    xcb_flush(pConn);
}

int clientWidthForOuter(const QWidget& window, int nOuterWidth) {
    const TScale s = scaleOf(window);
    const QMargins logical = frameMargins(window);
    if (s.dFactor == 1)
        return nOuterWidth - logical.left() - logical.right();
    // The width of another window's frame (the main window's, for the report under it):
    // the same to the pixel where the frames are alike.
    const auto it = gKnownEdges.width.find(nOuterWidth);
    const int nNativeOuter =
        it != gKnownEdges.width.end() ? it->second : static_cast<int>(std::lround(nOuterWidth * s.dFactor));
    const QMargins m = nativeFrameMargins(window);
    return static_cast<int>(std::lround((nNativeOuter - m.left() - m.right()) / s.dFactor));
}

void requestFrameExtents(QWidget& window) {
    if (xcb_connection_t* pConn = xcbConnection())
        askWindowManager(pConn, static_cast<xcb_window_t>(window.winId()),
                         internAtom(pConn, "_NET_REQUEST_FRAME_EXTENTS"), {});
}

void watchFrame(QWidget& window, std::function<void()> onFrame) {
    if (TFrameFilter* pFilter = frameFilter())
        pFilter->watched[&window] = std::move(onFrame);
}

void watchMoves(QWidget& window, std::function<void()> onMoved) {
    if (TFrameFilter* pFilter = frameFilter())
        pFilter->moved[&window] = std::move(onMoved);
}

void unwatchFrame(QWidget& window) {
    gLastFrames.erase(&window);
    if (TFrameFilter* pFilter = frameFilter()) {
        pFilter->watched.erase(&window);
        pFilter->unmaximed.erase(&window);
        pFilter->moved.erase(&window);
    }
}

void keepUnmaximised(QWidget& window) {
    TFrameFilter* pFilter = frameFilter();
    if (pFilter == nullptr)
        return;
    QWidget* pWindow = &window;
    pFilter->unmaximed[pWindow] = [pWindow] {
        xcb_connection_t* pConn = xcbConnection();
        const auto xWindow = static_cast<xcb_window_t>(pWindow->winId());
        // Half a maximise (one direction) counts too: Qt has no state for it.
        const xcb_atom_t maximised[] = {internAtom(pConn, "_NET_WM_STATE_MAXIMIZED_VERT"),
                                        internAtom(pConn, "_NET_WM_STATE_MAXIMIZED_HORZ"),
                                        internAtom(pConn, "_NET_WM_STATE_FULLSCREEN")};
        bool bMaximised = false;
        for (xcb_atom_t state : wmStates(pConn, xWindow))
            bMaximised = bMaximised ||
                         std::find(std::begin(maximised), std::end(maximised), state) != std::end(maximised);
        if (!bMaximised)
            return;
        const xcb_atom_t wmState = internAtom(pConn, "_NET_WM_STATE");
        constexpr uint32_t cRemove = 0;
        constexpr uint32_t cFromApplication = 1;
        askWindowManager(pConn, xWindow, wmState, {cRemove, maximised[0], maximised[1], cFromApplication, 0});
        askWindowManager(pConn, xWindow, wmState, {cRemove, maximised[2], 0, cFromApplication, 0});
    };
}

void askForBareTitleBar(QWidget& window, bool bSizeable) {
    xcb_connection_t* pConn = xcbConnection();
    if (pConn == nullptr)
        return;
    const uint32_t hints[5] = {
        cMwmHintsFunctions | cMwmHintsDecorations,
        cMwmFuncMove | (bSizeable ? cMwmFuncResize : 0u),
        cMwmDecorBorder | cMwmDecorTitle | (bSizeable ? cMwmDecorResizeH : 0u),
        0,
        0,
    };
    const xcb_atom_t atom = internAtom(pConn, "_MOTIF_WM_HINTS");
    xcb_change_property(pConn, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()), atom, atom,
                        32, 5, hints);
    xcb_flush(pConn);
}

namespace {
// Calls its function for each new native window of the widget it belongs to.
class TNativeWindowWatch : public QObject {
  public:
    TNativeWindowWatch(QWidget& window, std::function<void()> onCreated)
        : QObject(&window), FOnCreated(std::move(onCreated)) {
        window.installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* pObject, QEvent* pEvent) override {
        if (pEvent->type() == QEvent::WinIdChange && static_cast<QWidget*>(pObject)->internalWinId() != 0)
            FOnCreated();
        return false;
    }

  private:
    std::function<void()> FOnCreated;
};

// Takes the dialog's owner along when the dialog is minimised.
class TOwnerWithDialog : public QObject {
  public:
    explicit TOwnerWithDialog(QWidget& dialog) : QObject(&dialog) { dialog.installEventFilter(this); }

  protected:
    bool eventFilter(QObject* pObject, QEvent* pEvent) override {
        auto* pDialog = static_cast<QWidget*>(pObject);
        if (pEvent->type() != QEvent::WindowStateChange || !pDialog->isMinimized() || !pDialog->isVisible() ||
            pDialog->parentWidget() == nullptr)
            return false;
        QWidget* pOwner = pDialog->parentWidget()->window();
        if (!pOwner->isMinimized())
            pOwner->showMinimized();
        return false;
    }
};
} // namespace

void onEveryNativeWindow(QWidget& window, std::function<void()> onCreated) {
    new TNativeWindowWatch(window, onCreated); // a child of the window
    if (window.internalWinId() != 0)
        onCreated();
}

void minimiseOwnerWithDialog(QWidget& dialog) {
    new TOwnerWithDialog(dialog); // a child of the dialog
}
