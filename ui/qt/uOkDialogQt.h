// The dialogs that close with "OK" alone (the overview and the message window): a panel
// along the bottom with the button, "OK" accepts, and the window is placed by its outer
// frame, again whenever the window manager tells that frame.
#pragma once

#include "uFaces.h"

#include <QDialog>
#include <QMargins>
#include <QRect>

class QPushButton;
class QResizeEvent;
class QWidget;

class TQtOkDialog : public QDialog {
    Q_OBJECT
  public:
    ~TQtOkDialog() override;

    QWidget* Panel1 = nullptr;
    QPushButton* Button1 = nullptr;

  protected:
    // pOwner: the main window, which the dialog belongs to (its transient for). sTitle is
    // the caption and the icon name alike.
    TQtOkDialog(QWidget* pOwner, Qt::WindowFlags flags, const char* sTitle, const char* sFontFamily,
                int nFontPixelHeight);

    // The panel with "OK" at okBounds within it, nPanelHeight high across the bottom of
    // the client area; content fills the area above it, nMargin inside its edges.
    void createOkPanel(const TRect& okBounds, int nPanelHeight, QWidget& content, int nMargin);
    // Once the dialog has its size: its X window, with the frame asked for before each
    // opening shows (each has an X window of its own) and, with bBareTitleBar, a title bar
    // without any box. The dialog is placed again should the frame arrive only when it shows.
    void attachFrame(bool bBareTitleBar);
    // Remembers where the window logic puts the dialog (outer left and top; what the rest
    // of the rectangle means is the dialog's own) and puts it there.
    void placeOuter(const QRect& place);
    // Runs the dialog modally with "OK" focused.
    int execOk();

    void resizeEvent(QResizeEvent* pEvent) override;

  private:
    // Sizes the client area for the place, with the frame known now.
    virtual void fitTo(const QRect& place, const QMargins& frame) = 0;
    void applyPlace();

    QWidget* FpContent = nullptr;
    int FnPanelHeight = 0;
    int FnMargin = 0;
    QRect FPlace;
    bool FbPlaced = false;
};
