// The Qt face of the message window: the text above, "OK" below.
#pragma once

#include "uFaces.h"
#include "uOkDialogQt.h"

class QPlainTextEdit;

class TQtMessage : public TQtOkDialog, public TMessageFace {
    Q_OBJECT
  public:
    // pOwner: the main window, which the window belongs to (its transient for).
    explicit TQtMessage(QWidget* pOwner);

    // TMessageFace
    TRect frame() override;
    void place(int nLeft, int nTop, int nWidth) override;
    void setText(const std::string& sText) override;
    void showModal() override;

    QPlainTextEdit* Memo1;

  private:
    // place: outer left, top and width.
    void fitTo(const QRect& place, const QMargins& frame) override;
};
