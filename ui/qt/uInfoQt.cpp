#include "uInfoQt.h"

#include "uInfo.h"

#include <QHeaderView>
#include <QTreeWidget>

#include <algorithm>

TQtInfo::TQtInfo(QWidget* pOwner)
    : TQtOkDialog(pOwner, Qt::WindowFlags(), "Overview", "Microsoft Sans Serif", 14) {
    ListView1 = new QTreeWidget(this);
    ListView1->setColumnCount(cInfoColumnCount);
    QStringList headers;
    for (const char* sColumn : cInfoColumns)
        headers << sColumn;
    ListView1->setHeaderLabels(headers);
    // A screen reader names the list by what it lists, not as an unnamed tree.
    ListView1->setAccessibleName("Firmware versions");
    ListView1->setRootIsDecorated(false);
    ListView1->setIndentation(0);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setSortingEnabled(false);
    ListView1->header()->setSectionsClickable(false);
    ListView1->header()->setSectionsMovable(false);
    ListView1->header()->setStretchLastSection(false);

    createOkPanel(cInfoOkBounds, cInfoPanelHeight, *ListView1, 0);
    resize(cInfoClientWidth, cInfoClientHeight);
    attachFrame(false);
}

void TQtInfo::clearRows() {
    ListView1->clear();
}

// A screen reader reads a row as its cells' names, one after the other, without the
// column headers (Orca reads headers only when the focus moves between columns, which a
// list of whole rows never does). Each cell is named with its column's header before
// its text: "Version 2.06".
void TQtInfo::addRow(const std::vector<std::string>& cells) {
    auto* pItem = new QTreeWidgetItem(ListView1);
    for (size_t i = 0; i < cells.size(); ++i) {
        const int nColumn = static_cast<int>(i);
        const QString sText = QString::fromStdString(cells[i]);
        pItem->setText(nColumn, sText);
        if (i < cInfoColumnCount)
            pItem->setData(nColumn, Qt::AccessibleTextRole, QString(cInfoColumns[i]) + ' ' + sText);
    }
}

int TQtInfo::headerFitWidth(int nColumn) {
    return ListView1->header()->sectionSizeHint(nColumn);
}

int TQtInfo::entriesFitWidth(int nColumn) {
    // The view's own fit of the column's entries (public on the item view's interface).
    return static_cast<const QAbstractItemView*>(ListView1)->sizeHintForColumn(nColumn);
}

void TQtInfo::setColumnWidth(int nColumn, int nWidth) {
    ListView1->setColumnWidth(nColumn, nWidth);
}

void TQtInfo::place(int nLeft, int nTop, int nOuterHeight, int nClientWidth) {
    placeOuter(QRect(nLeft, nTop, nClientWidth, nOuterHeight));
}

void TQtInfo::fitTo(const QRect& place, const QMargins& frame) {
    resize(place.width(), std::max(1, place.height() - frame.top() - frame.bottom()));
}

int TQtInfo::showModal() {
    return execOk() == QDialog::Accepted ? cModalOk : cModalCancel;
}
