// SPDX-License-Identifier: GPL-3.0-or-later
// The pane log: the lines the panes show, each stamped once with when it began (a progress
// figure rewritten in place gives one line with its last figure), and the files they go to
// (a new one each day, the next one of the day past the size).
#include "session/pane_log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>

using namespace korvane;

using PaneCalls = std::vector<PaneOps>;
Q_DECLARE_METATYPE(PaneCalls)

namespace {

PaneOp figure(const QString& text) {
    return {PaneOp::Kind::Figure, text};
}

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : "<missing>";
}

} // namespace

class PaneLogTest : public QObject {
    Q_OBJECT
private slots:
    void lines_data() {
        QTest::addColumn<PaneCalls>("calls");   // one add() each, a second apart
        QTest::addColumn<QStringList>("lines"); // texts, with the second they began
        QTest::newRow("pieces of one line")
            << PaneCalls{{paneText("Connecting to p ...")}, {paneText("Connected! \n")}}
            << QStringList{"00  Connecting to p ...Connected! "};
        QTest::newRow("progress rewritten in place")
            << PaneCalls{{paneText("Acquiring... percent:    0")},
                         {figure("   50")},
                         {figure("  100"), paneText("\nProcessing sample...\n")}}
            << QStringList{"00  Acquiring... percent:  100", "02  Processing sample..."};
        QTest::newRow("a warning; empty lines left out")
            << PaneCalls{{{PaneOp::Kind::Clear, {}},
                          {PaneOp::Kind::Highlighted, "WARNING\n"},
                          paneText("\n\nBad folder - run not started.\n")}}
            << QStringList{"00  WARNING", "00  Bad folder - run not started."};
        QTest::newRow("a clear ends a line begun")
            << PaneCalls{{paneText("half")}, {{PaneOp::Kind::Clear, {}}}}
            << QStringList{"00  half"};
    }
    void lines() {
        QFETCH(PaneCalls, calls);
        QFETCH(QStringList, lines);
        PaneLogLines log;
        const QDateTime start(QDate(2026, 12, 17), QTime(9, 5, 0));
        QStringList got;
        for (std::size_t k = 0; k < calls.size(); ++k)
            got += log.add(calls[k], start.addSecs(qint64(k)));
        QStringList expected;
        for (const QString& line : lines)
            expected << "2026-12-17 09:05:" + line.left(2) + ".000" + line.mid(2);
        QCOMPARE(got, expected);
    }

    void filesByDayAndSize() {
        QTemporaryDir tmp;
        const QString dir = tmp.filePath("log"); // made by the first write
        const QString today = QDir(dir).filePath(PaneLog::fileName(QDate::currentDate(), 1));
        {
            PaneLog log(dir);
            log.add({paneText("first\n")});
            log.flush();
            QVERIFY2(readAll(today).endsWith("  first\n"), qPrintable(readAll(today)));
        }
        // A full file is left as it is; the day goes on in the next.
        QFile full(today);
        QVERIFY(full.open(QIODevice::Append));
        QVERIFY(full.resize(PaneLog::kMaxFileBytes));
        full.close();
        PaneLog log(dir);
        log.add({paneText("second\n")});
        log.add({paneText("third\n")});
        log.flush();
        const QString next = QDir(dir).filePath(PaneLog::fileName(QDate::currentDate(), 2));
        QCOMPARE(QFileInfo(today).size(), PaneLog::kMaxFileBytes);
        QCOMPARE(readAll(next).count('\n'), 2);
        QVERIFY(readAll(next).contains("  second\n") && readAll(next).endsWith("  third\n"));
    }

    void folderThatCannotBeMadeIsToldOnce() {
        QTemporaryDir tmp;
        QFile plain(tmp.filePath("plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QStringList errors;
        std::mutex m;
        {
            PaneLog log(tmp.filePath("plain/log"), [&](const QString& e) {
                const std::lock_guard lock(m);
                errors << e;
            });
            log.add({paneText("one\n")});
            log.add({paneText("two\n")});
            log.flush();
        }
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].contains("cannot be written"), qPrintable(errors[0]));
    }
};

QTEST_GUILESS_MAIN(PaneLogTest)
#include "tst_pane_log.moc"
