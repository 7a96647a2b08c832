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
    void appendLines(const std::vector<std::string>& lines) override;
    void startBatchTimer(int nMs) override;
    void clearLines() override;
    void activate() override;
    void setVisible(bool bVisible) override;
    TRect frame() override;
    void moveTo(int nLeft, int nTop) override;
    void setOuterWidth(int nWidth) override;

    // The report's lines, oldest first, as the text box shows them.
    QStringList lines() const;

    QPlainTextEdit* Memo1;

  protected:
    void closeEvent(QCloseEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;

  private:
    static void redock();

    // The report's batch (TfrmProtocol::showPendingLines).
    QTimer FBatchTimer;
};
