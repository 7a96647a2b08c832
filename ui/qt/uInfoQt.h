// The Qt face of the firmware overview: a list with six columns and "OK".
#pragma once

#include "uFaces.h"

#include <QDialog>

class QPushButton;
class QTreeWidget;
class QWidget;

class TQtInfo : public QDialog, public TInfoFace {
    Q_OBJECT
  public:
    // pOwner: the main window, which the window belongs to (its transient for).
    explicit TQtInfo(QWidget* pOwner);
    ~TQtInfo() override;

    // TInfoFace
    void clearRows() override;
    void addRow(const std::vector<std::string>& cells) override;
    int headerFitWidth(int nColumn) override;
    int entriesFitWidth(int nColumn) override;
    void setColumnWidth(int nColumn, int nWidth) override;
    void place(int nLeft, int nTop, int nOuterHeight, int nClientWidth) override;
    int showModal() override;

    QTreeWidget* ListView1;
    QWidget* Panel1;
    QPushButton* Button1;

  protected:
    void resizeEvent(QResizeEvent* pEvent) override;

  private:
    void applyPlace();
    QRect FPlace; // outer left and top, client width, outer height
    bool FbPlaced = false;
};
