// The report window: the log of every run, one time-stamped line per event. It hangs
// directly under the main window and follows it when that window moves.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QPlainTextEdit;

class TfrmProtocol : public QWidget {
    Q_OBJECT
  public:
    // mainForm: the application's main window, which exists already.
    explicit TfrmProtocol(QWidget& mainForm);

    // Appends "hh-nn-ss -> sLine" and brings the newest line into view.
    void Add(const QString& sLine);
    void Clear();
    // The lines as shown, oldest first.
    QStringList lines() const;

    QPlainTextEdit* Memo1;

  private:
    void FormCreate(QWidget& mainForm);
};

extern TfrmProtocol* frmProtocol;
