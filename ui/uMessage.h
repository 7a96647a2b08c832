// The message window: the final outcome of a run, shown modally over the lower part of
// the main window and dismissed with "OK".
#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QPushButton;
class QWidget;

class TfrmMessage : public QDialog {
    Q_OBJECT
  public:
    TfrmMessage();

    // Shows sMsg modally, placed by the main window's outer rectangle (left x, top y,
    // width w, height h); returns when the user has pressed "OK".
    void showMsg(const QString& sMsg, int x, int y, int w, int h);

    QPlainTextEdit* Memo1;
    QWidget* Panel1;
    QPushButton* Button1;

  protected:
    void resizeEvent(QResizeEvent* pEvent) override;

  private:
    void Button1Click();
};

extern TfrmMessage* frmMessage;
