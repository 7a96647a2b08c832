#include "uInfoQt.h"

#include "uFormsQt.h"
#include "uFrameQt.h"
#include "uInfo.h"

#include <QHeaderView>
#include <QPushButton>
#include <QResizeEvent>
#include <QTreeWidget>
#include <QWidget>

#include <algorithm>

// It belongs to the main window: a window manager keeps it above that window, and
// minimises the two together.
TQtInfo::TQtInfo(QWidget* pOwner) : QDialog(pOwner) {
    setWindowTitle("Overview");
    setWindowIconText("Overview");
    setFormFont(*this, "Microsoft Sans Serif", 14);
    setAttribute(Qt::WA_QuitOnClose, false);

    ListView1 = new QTreeWidget(this);
    ListView1->setColumnCount(cInfoColumnCount);
    QStringList headers;
    for (const char* sColumn : cInfoColumns)
        headers << sColumn;
    ListView1->setHeaderLabels(headers);
    ListView1->setRootIsDecorated(false);
    ListView1->setIndentation(0);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setSortingEnabled(false);
    ListView1->header()->setSectionsClickable(false);
    ListView1->header()->setSectionsMovable(false);
    ListView1->header()->setStretchLastSection(false);

    Panel1 = new QWidget(this);
    Button1 = new QPushButton(cOkText, Panel1);
    Button1->setGeometry(cInfoOkBounds.nLeft, cInfoOkBounds.nTop, cInfoOkBounds.nWidth,
                         cInfoOkBounds.nHeight);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    resize(cInfoClientWidth, cInfoClientHeight);
    winId();
    // It is placed by its frame, known once the window manager has told it: asked for
    // before each opening shows (each has an X window of its own), and placed again should
    // it arrive only when the window shows.
    onEveryNativeWindow(*this, [this] { requestFrameExtents(*this); });
    watchFrame(*this, [this] {
        if (isVisible() && FbPlaced)
            applyPlace();
    });
    minimiseOwnerWithDialog(*this);
}

TQtInfo::~TQtInfo() {
    unwatchFrame(*this);
}

void TQtInfo::resizeEvent(QResizeEvent* pEvent) {
    QDialog::resizeEvent(pEvent);
    Panel1->setGeometry(0, height() - cInfoPanelHeight, width(), cInfoPanelHeight);
    ListView1->setGeometry(0, 0, width(), height() - cInfoPanelHeight);
}

void TQtInfo::clearRows() {
    ListView1->clear();
}

void TQtInfo::addRow(const std::vector<std::string>& cells) {
    auto* pItem = new QTreeWidgetItem(ListView1);
    for (size_t i = 0; i < cells.size(); ++i)
        pItem->setText(static_cast<int>(i), QString::fromStdString(cells[i]));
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
    FPlace = QRect(nLeft, nTop, nClientWidth, nOuterHeight);
    FbPlaced = true;
    applyPlace();
}

void TQtInfo::applyPlace() {
    const QMargins m = frameMargins(*this);
    resize(FPlace.width(), std::max(1, FPlace.height() - m.top() - m.bottom()));
    moveOuterTo(*this, FPlace.topLeft());
}

int TQtInfo::showModal() {
    Button1->setFocus();
    return execModal(*this) == QDialog::Accepted ? cModalOk : cModalCancel;
}
