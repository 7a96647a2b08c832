// The Qt face of the message window: the text above, "OK" below.
#pragma once

#include "uFaces.h"

#include <QDialog>

class QPlainTextEdit;
class QPushButton;
class QWidget;

class TQtMessage : public QDialog, public TMessageFace {
    Q_OBJECT
  public:
    // pOwner: the main window, which the window belongs to (its transient for).
    explicit TQtMessage(QWidget* pOwner);
    ~TQtMessage() override;

    // TMessageFace
    TRect frame() override;
    void place(int nLeft, int nTop, int nWidth) override;
    void setText(const std::string& sText) override;
    void showModal() override;

    QPlainTextEdit* Memo1;
    QWidget* Panel1;
    QPushButton* Button1;

  protected:
    void resizeEvent(QResizeEvent* pEvent) override;

  private:
    void applyPlace();
    QRect FPlace; // outer left, top and width as placed
    bool FbPlaced = false;
};
