#include "views/summary_table.h"

#include <QHeaderView>

namespace korvane {

namespace {
constexpr int kColumnWidth = 50;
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
    // Fixed narrow columns that the user may still widen by dragging the header.
    header()->setStretchLastSection(false);
    header()->setDefaultAlignment(Qt::AlignCenter);
    for (int c = 0; c < columnCount(); ++c) {
        setColumnWidth(c, kColumnWidth);
        headerItem()->setTextAlignment(c, Qt::AlignCenter);
    }
}

void SummaryTable::setRows(const std::vector<SummaryRow>& rows) {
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
    addTopLevelItems(items);
}

void SummaryTable::clearRows() {
    clear();
}

} // namespace korvane
