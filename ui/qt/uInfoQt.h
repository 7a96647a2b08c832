// The Qt face of the firmware overview: a list with six columns and "OK".
#pragma once

#include "uFaces.h"
#include "uOkDialogQt.h"

class QTreeWidget;

class TQtInfo : public TQtOkDialog, public TInfoFace {
    Q_OBJECT
  public:
    // pOwner: the main window, which the window belongs to (its transient for).
    explicit TQtInfo(QWidget* pOwner);

    // TInfoFace
    void clearRows() override;
    void addRow(const std::vector<std::string>& cells) override;
    int headerFitWidth(int nColumn) override;
    int entriesFitWidth(int nColumn) override;
    void setColumnWidth(int nColumn, int nWidth) override;
    void place(int nLeft, int nTop, int nOuterHeight, int nClientWidth) override;
    int showModal() override;

    QTreeWidget* ListView1;

  private:
    // place: outer left and top, client width, outer height.
    void fitTo(const QRect& place, const QMargins& frame) override;
};
