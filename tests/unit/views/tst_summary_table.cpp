// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/summary_table.h"

#include <QAbstractItemDelegate>
#include <QHeaderView>
#include <QStyleOptionViewItem>
#include <QTest>

using korvane::SummaryRow;
using korvane::SummaryTable;

// Checks SummaryTable through its public interface: the state its constructor leaves, column
// widths after setRows, and how rows are replaced and cleared. Qt Test calls each private slot in
// turn, and the width test once per line of its _data table. Every slot builds its own table, so
// no state passes from one test to the next and their order does not matter.
class SummaryTableTest : public QObject {
    Q_OBJECT
private slots:
    // Runs on a table that was given no rows, so headings, alignment and widths must all come from
    // the constructor.
    void headingsAndColumns() {
        SummaryTable table;
        QCOMPARE(table.objectName(), QStringLiteral("tree"));
        QVERIFY(!table.rootIsDecorated());
        const QStringList expected = {"Channel", "Average", "Min",
                                      "Max",     "St dev",  "Intermittency"};
        QCOMPARE(table.columnCount(), int(expected.size()));
        for (int c = 0; c < table.columnCount(); ++c) {
            QCOMPARE(table.headerItem()->text(c), expected[c]);
            // The 50 pixels are the least; a heading wider than that widens its column.
            QVERIFY(table.columnWidth(c) >= 50);
            QVERIFY(table.columnWidth(c) >= table.header()->sectionSizeHint(c));
            // Both sides are made Qt::Alignment because QCOMPARE needs equal types and
            // Qt::AlignCenter is a plain enumerator.
            QCOMPARE(Qt::Alignment(table.headerItem()->textAlignment(c)),
                     Qt::Alignment(Qt::AlignCenter));
        }
        QCOMPARE(table.topLevelItemCount(), 0);
    }

    // After a block every heading and every figure is whole in its column, for one channel
    // as for sixteen, with the longest texts the summary's number form makes.
    void everyTextFitsItsColumn_data() {
        // Names and types here must match the QFETCH lines of the test, which look the values up
        // by name.
        QTest::addColumn<int>("channels");
        QTest::addColumn<QString>("figure");
        QTest::newRow("1 channel, short figures") << 1 << "0.1";
        QTest::newRow("1 channel, longest figures") << 1 << "-1.23e-05";
        QTest::newRow("16 channels, longest figures") << 16 << "-1.23e+102";
        QTest::newRow("16 channels, small fixed figures") << 16 << "-0.000157";
    }
    void everyTextFitsItsColumn() {
        QFETCH(int, channels);
        QFETCH(QString, figure);
        SummaryTable table;
        table.resize(600, 500);
        table.show();
        std::vector<SummaryRow> rows;
        // The same figure fills all five columns after the channel number, so each one is tested
        // with the long text.
        for (int n = 1; n <= channels; ++n)
            rows.push_back({QString::number(n), figure, figure, figure, figure, figure});
        table.setRows(rows);
        // Waiting runs the event loop, so pending layout work is done before the widths are read.
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        for (int c = 0; c < table.columnCount(); ++c) {
            QVERIFY(table.columnWidth(c) >= 50);
            QVERIFY2(table.header()->sectionSizeHint(c) <= table.columnWidth(c),
                     qPrintable(table.headerItem()->text(c) + " is cut"));
            for (int r = 0; r < table.topLevelItemCount(); ++r) {
                const QModelIndex index = table.model()->index(r, c);
                QStyleOptionViewItem option;
                // Gives the option the table's own font and metrics, with which the delegate then
                // measures the text.
                option.initFrom(&table);
                const int needed = table.itemDelegate()->sizeHint(option, index).width();
                QVERIFY2(needed <= table.columnWidth(c),
                         qPrintable(QString("row %1 column %2 needs %3 px, has %4")
                                        .arg(r)
                                        .arg(c)
                                        .arg(needed)
                                        .arg(table.columnWidth(c))));
            }
        }
        // Short figures again: the columns narrow to the headings, never below 50 pixels.
        table.setRows({{"1", "1", "1", "1", "1", "1"}});
        for (int c = 0; c < table.columnCount(); ++c)
            QVERIFY(table.columnWidth(c) >= 50);
        // The exact 50 proves the narrowing: the checks of at least 50 would also pass if the
        // columns had kept the width of the long figures.
        QCOMPARE(table.columnWidth(3), 50); // "Max" and "1" are narrower than that
    }

    void setRowsReplacesAllRows() {
        SummaryTable table;
        // The channel numbers have gaps, so a row's position differs from its channel: channel 16
        // sits in row 2.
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
        // One row, not four: the second call must drop the three earlier rows instead of adding to
        // them.
        QCOMPARE(table.topLevelItemCount(), 1);
        QCOMPARE(table.topLevelItem(0)->text(0), QStringLiteral("5"));

        table.clearRows();
        QCOMPARE(table.topLevelItemCount(), 0);
        QCOMPARE(table.columnCount(), 6); // the headings survive
    }
};

// Supplies main. The Q_OBJECT class is defined in a .cpp, so its moc output has to be included
// below.
QTEST_MAIN(SummaryTableTest)
#include "tst_summary_table.moc"
