#include "uInfo.h"

#include "uFWOverview.h"
#include "uInitForms.h"

#include <QHeaderView>
#include <QPushButton>
#include <QResizeEvent>
#include <QTreeWidget>
#include <QWidget>

#include <algorithm>

TfrmInfo* frmInfo = nullptr;

namespace {
constexpr int cClientWidth = 318;
constexpr int cClientHeight = 209;
constexpr int cPanelHeight = 37;
// Room to the right of the last column.
constexpr int cExtraWidth = 30;
// Air added to each column's fitted width.
constexpr int cColumnAir = 5;
} // namespace

TfrmInfo::TfrmInfo() : QDialog(nullptr) {
    setWindowTitle("Overview");
    setFormFont(*this, "Microsoft Sans Serif", 14);
    setAttribute(Qt::WA_QuitOnClose, false);

    ListView1 = new QTreeWidget(this);
    ListView1->setColumnCount(6);
    ListView1->setHeaderLabels({"Firmware", "Version", "Platform", "Print", "Date", "BL"});
    ListView1->setRootIsDecorated(false);
    ListView1->setIndentation(0);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setSortingEnabled(false);
    ListView1->header()->setSectionsClickable(false);
    ListView1->header()->setSectionsMovable(false);
    ListView1->header()->setStretchLastSection(false);

    Panel1 = new QWidget(this);
    Button1 = new QPushButton("OK", Panel1);
    Button1->setGeometry(13, 7, 98, 24);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    resize(cClientWidth, cClientHeight);
}

void TfrmInfo::resizeEvent(QResizeEvent* pEvent) {
    QDialog::resizeEvent(pEvent);
    Panel1->setGeometry(0, height() - cPanelHeight, width(), cPanelHeight);
    ListView1->setGeometry(0, 0, width(), height() - cPanelHeight);
}

void TfrmInfo::fillRows() {
    ListView1->clear();
    for (const TOverviewRow& row : getOverviewRows()) {
        auto* pItem = new QTreeWidgetItem(ListView1);
        const std::string* cells[] = {&row.sFirmware, &row.sVersion, &row.sPlatform,
                                      &row.sPrint,    &row.sDate,    &row.sBL};
        for (int i = 0; i < 6; ++i)
            pItem->setText(i, QString::fromStdString(*cells[i]));
    }
}

// Each column gets the larger of the width its header needs and the width its widest
// entry needs, plus some air; returns the total.
int TfrmInfo::sizeColumns() {
    int nTotal = 0;
    for (int i = 0; i < ListView1->columnCount(); ++i) {
        const int nHeader = ListView1->header()->sectionSizeHint(i);
        // The view's own fit of the column's entries (public on the item view's interface).
        const int nEntries = static_cast<const QAbstractItemView*>(ListView1)->sizeHintForColumn(i);
        const int nWidth = std::max(nHeader, nEntries) + cColumnAir;
        ListView1->setColumnWidth(i, nWidth);
        nTotal += nWidth;
    }
    return nTotal;
}

int TfrmInfo::Execute(int ALeft, int ATop, int /*AWidth*/, int AHeight) {
    fillRows();
    winId(); // the frame's size is known once the window is made
    const int nFrameHeight = frameGeometry().height() - height();
    const int nTotal = sizeColumns();
    resize(nTotal + cExtraWidth, AHeight - nFrameHeight);
    move(ALeft, ATop);
    Button1->setFocus();
    return execModal(*this);
}
