#include "views/summary_table.h"

#include <QHeaderView>
#include <QTest>

using korvane::SummaryRow;
using korvane::SummaryTable;

class SummaryTableTest : public QObject {
    Q_OBJECT
private slots:
    void headingsAndColumns() {
        SummaryTable table;
        QCOMPARE(table.objectName(), QStringLiteral("tree"));
        QVERIFY(!table.rootIsDecorated());
        const QStringList expected = {"Channel", "Average", "Min",
                                      "Max",     "St dev",  "Intermittency"};
        QCOMPARE(table.columnCount(), int(expected.size()));
        for (int c = 0; c < table.columnCount(); ++c) {
            QCOMPARE(table.headerItem()->text(c), expected[c]);
            QCOMPARE(table.columnWidth(c), 50);
            QCOMPARE(Qt::Alignment(table.headerItem()->textAlignment(c)),
                     Qt::Alignment(Qt::AlignCenter));
        }
        QCOMPARE(table.topLevelItemCount(), 0);
    }

    void setRowsReplacesAllRows() {
        SummaryTable table;
        const std::vector<SummaryRow> first = {
            {"1", "0.100", "-0.200", "0.300", "0.050", "1.2"},
            {"3", "2.000", "1.000", "3.000", "0.500", "0.457"},
            {"16", "-0.000", "-1.000", "1.000", "0.700", "3.0"},
        };
        table.setRows(first);
        QCOMPARE(table.topLevelItemCount(), 3);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 6; ++c) {
                QTreeWidgetItem* item = table.topLevelItem(r);
                QCOMPARE(item->text(c), first[std::size_t(r)][std::size_t(c)]);
                QCOMPARE(Qt::Alignment(item->textAlignment(c)), Qt::Alignment(Qt::AlignCenter));
            }

        const std::vector<SummaryRow> second = {{"5", "1", "2", "3", "4", "5"}};
        table.setRows(second);
        QCOMPARE(table.topLevelItemCount(), 1);
        QCOMPARE(table.topLevelItem(0)->text(0), QStringLiteral("5"));

        table.clearRows();
        QCOMPARE(table.topLevelItemCount(), 0);
        QCOMPARE(table.columnCount(), 6); // the headings survive
    }
};

QTEST_MAIN(SummaryTableTest)
#include "tst_summary_table.moc"
