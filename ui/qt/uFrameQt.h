// The frames that the window manager draws around the windows. On X11 they are known only
// once the window manager has framed a window, or has answered a request for them: until
// then Qt counts them as 0 px. The faces place their windows by outer rectangles, so they
// place them again when the real frame becomes known (or changes).
//
// Every rectangle and point here is in Qt's coordinates (device-independent pixels); the
// frame code reads and places the windows in the X server's pixels, scaled at 150 % or
// 200 %, and converts both ways.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>

#include <functional>

class QWidget;

// The frame as far as it is known now (0 px where there is none, or none known yet); for
// a hidden window the frame it had when last known.
QMargins frameMargins(const QWidget& window);
// The window's outer rectangle: its client area grown by the frame. Its edges are
// remembered in the X server's pixels: a window put at one of them later (the report under
// the main frame) lands on it exactly.
QRect outerRect(const QWidget& window);
// The outer rectangle as the X server holds it now: where the window manager has put the
// frame, which Qt learns only a moment later (its own view may lag behind while the window
// manager moves the window, as in taking back a maximise).
// For a window that is put at another's edges (the report): where it is a device pixel
// off the place its Qt coordinates stand for, its left or top is told one off.
QRect drawnOuterRect(const QWidget& window);
// The drawn frame's height in Qt's coordinates, rounded up: at 150 % or 200 % a frame of
// the X server's pixels may cover part of one of Qt's, and a window kept above a bottom edge
// must keep that part above it too.
int drawnOuterHeightRoundedUp(const QWidget& window);
// Puts the frame's top-left corner at topLeft, with the frame known now.
void moveOuterTo(QWidget& window, QPoint topLeft);
// The client width that gives the window a frame nOuterWidth wide.
int clientWidthForOuter(const QWidget& window, int nOuterWidth);

// Asks the window manager to tell the window's frame before the window is shown.
void requestFrameExtents(QWidget& window);
// Calls onFrame (from the event loop, after Qt has taken the news in) each time the window
// manager tells the window's frame. Nothing happens on platforms without frames.
void watchFrame(QWidget& window, std::function<void()> onFrame);
// Calls onMoved (from the event loop) each time the X server tells that the window was
// moved or resized: Qt may have told its own move before the window manager carried it out.
void watchMoves(QWidget& window, std::function<void()> onMoved);
// Forgets the window (before it goes).
void unwatchFrame(QWidget& window);

// Takes back every maximised or full-screen state the window manager gives the window: it
// goes back to the place and size it had before.
void keepUnmaximised(QWidget& window);

// Asks the window manager for a title bar with no box (no menu, minimise, maximise or
// close) and, unless bSizeable, a fixed frame. A window manager may still offer them.
void askForBareTitleBar(QWidget& window, bool bSizeable);

// Calls onCreated for the window's native window now, if it has one, and for each new one
// Qt makes: Qt gives a dialog a new X window each time it shows it again, without the
// properties that the program had set on the old one.
void onEveryNativeWindow(QWidget& window, std::function<void()> onCreated);

// Where the window manager minimises the (modal) dialog alone, its owner goes with it: no
// owner window may look idle while a hidden dialog blocks it. (Window managers that keep
// the transients with their owner, openbox among them, minimise both anyway; activating
// the owner again brings the dialog back, as Qt hands the focus on to it.)
void minimiseOwnerWithDialog(QWidget& dialog);
