// The Qt face of the report window: a read-only text box of report lines.
#pragma once

#include "uFaces.h"

#include <QStringList>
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

    // The lines as shown, oldest first.
    QStringList lines() const;

    QPlainTextEdit* Memo1;

  protected:
    void closeEvent(QCloseEvent* pEvent) override;

  private:
    static void redock();
};
