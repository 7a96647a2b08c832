// The Qt face of the report window: a read-only text box of report lines.
#pragma once

#include "uFaces.h"

#include <QStringList>
#include <QTimer>
#include <QWidget>

class QPlainTextEdit;

class TQtProtocol : public QWidget, public TProtocolFace {
    Q_OBJECT
  public:
    TQtProtocol();
    ~TQtProtocol() override;

    // TProtocolFace
    void appendLine(const std::string& sLine) override;
    void clearLines() override;
    void setVisible(bool bVisible) override;
    TRect frame() override;
    void moveTo(int nLeft, int nTop) override;
    void setOuterWidth(int nWidth) override;

    // The report's lines, oldest first: those shown and those waiting for the next batch.
    QStringList lines() const;
    // How long a line may wait to be shown with the lines after it.
    static constexpr int cBatchMs = 150;

    QPlainTextEdit* Memo1;

  protected:
    void closeEvent(QCloseEvent* pEvent) override;

  private:
    static void redock();
    // Shows the waiting lines in one insertion and brings the newest into view.
    void showPendingLines();

    // Lines come in bursts (an unpaced run adds hundreds a second). Each insertion into
    // the text box is an event on the accessibility bus, with the caret's and the scroll
    // bar's moves; one per line floods a screen reader, which then falls behind or drops
    // what it should speak (the outcome). They are shown in batches instead.
    QStringList FPending;
    QTimer FBatchTimer;
};
