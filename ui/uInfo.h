// The firmware overview: the images the program can install, one row each, with
// firmware, version, platform, print, build date and bootloader.
#pragma once

#include <QDialog>

class QPushButton;
class QTreeWidget;
class QWidget;

class TfrmInfo : public QDialog {
    Q_OBJECT
  public:
    TfrmInfo();

    // Rebuilds the rows, sizes the columns and shows the overview modally with its outer
    // top-left corner at ALeft, ATop and an outer height of AHeight. AWidth has no effect:
    // the width follows from the columns. Returns the dialog's result (QDialog::Accepted
    // for "OK").
    int Execute(int ALeft, int ATop, int AWidth, int AHeight);

    QTreeWidget* ListView1;
    QWidget* Panel1;
    QPushButton* Button1;

  protected:
    void resizeEvent(QResizeEvent* pEvent) override;

  private:
    void fillRows();
    int sizeColumns();
};

extern TfrmInfo* frmInfo;
