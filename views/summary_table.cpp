// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/summary_table.h"

#include <QHeaderView>

#include <algorithm>

namespace korvane {

namespace {
// Fills and sizes a tree widget used as a flat table, one top-level item per row. The constructor
// sets up the headings, and setRows and clearRows then swap the contents. Each of the three ends
// in fitColumns, since widths are measured from the text present at that moment.
constexpr int kColumnWidth = 50; // the narrowest a column gets
}

SummaryTable::SummaryTable(QWidget* parent) : QTreeWidget(parent) {
    setObjectName(QStringLiteral("tree"));
    const QStringList headings = {QStringLiteral("Channel"), QStringLiteral("Average"),
                                  QStringLiteral("Min"),     QStringLiteral("Max"),
                                  QStringLiteral("St dev"),  QStringLiteral("Intermittency")};
    setColumnCount(int(headings.size()));
    setHeaderLabels(headings);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Columns as wide as their widest text, never narrower than 50 pixels; the user may
    // still widen them by dragging the header.
    header()->setStretchLastSection(false);
    header()->setDefaultAlignment(Qt::AlignCenter);
    header()->setTextElideMode(Qt::ElideNone);
    setTextElideMode(Qt::ElideNone);
    for (int c = 0; c < columnCount(); ++c)
        headerItem()->setTextAlignment(c, Qt::AlignCenter);
    fitColumns();
}

void SummaryTable::fitColumns() {
    for (int c = 0; c < columnCount(); ++c) {
        resizeColumnToContents(c); // the heading and every cell
        // A column whose contents need 38 pixels becomes 50, while one needing 72 stays at 72. A
        // width the user dragged is overwritten here at the next change of rows.
        setColumnWidth(c, std::max(columnWidth(c), kColumnWidth));
    }
}

void SummaryTable::setRows(const std::vector<SummaryRow>& rows) {
    // Deletes the old items but keeps the headings.
    clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(rows.size()));
    for (const SummaryRow& row : rows) {
        auto* item = new QTreeWidgetItem;
        for (int c = 0; c < int(row.size()); ++c) {
            item->setText(c, row[std::size_t(c)]);
            item->setTextAlignment(c, Qt::AlignCenter);
        }
        items.append(item);
    }
    // Adds the finished items in one insertion; the tree owns them from here on.
    addTopLevelItems(items);
    fitColumns();
}

void SummaryTable::clearRows() {
    clear();
    fitColumns();
}

} // namespace korvane
