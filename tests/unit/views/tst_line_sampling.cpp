// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/line_sampling.h"

#include <QRandomGenerator>
#include <QTest>

#include <map>

using korvane::sampleLine;

namespace {

QVector<QCPGraphData> randomWalk(int count, double dt, quint32 seed) {
    QRandomGenerator rng(seed);
    QVector<QCPGraphData> points;
    double v = 0.0;
    for (int i = 0; i < count; ++i) {
        v += rng.generateDouble() - 0.5;
        points.append(QCPGraphData(i * dt, v));
    }
    return points;
}

} // namespace

class LineSamplingTest : public QObject {
    Q_OBJECT
private slots:
    // Per pixel column the reduced line still reaches the column's lowest and highest
    // value and starts and ends at its real first and last points.
    void denseLineKeepsEachColumnsExtremes_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("origin");
        QTest::addColumn<double>("step");
        // Binary fractions, so that this test's column of a key and the reduction's agree
        // to the last bit.
        QTest::newRow("hour-like density") << 100000 << 0.0 << 1.0;
        QTest::newRow("origin off the grid") << 50000 << -0.375 << 0.75;
        QTest::newRow("three per column") << 3000 << 0.0 << 0.03125;
    }
    void denseLineKeepsEachColumnsExtremes() {
        QFETCH(int, count);
        QFETCH(double, origin);
        QFETCH(double, step);
        const auto points = randomWalk(count, 0.01, 7);
        QVector<QCPGraphData> out;
        sampleLine(points.constData(), points.constData() + points.size(), origin, step, out);

        struct Column {
            double lo = 1e300, hi = -1e300;
            QList<double> firstLast;
        };
        const auto columnOf = [&](double key) { return qint64(std::floor((key - origin) / step)); };
        std::map<qint64, Column> in, reduced;
        for (const auto& p : points) {
            Column& c = in[columnOf(p.key)];
            c.lo = std::min(c.lo, p.value);
            c.hi = std::max(c.hi, p.value);
        }
        for (int i = 1; i < out.size(); ++i)
            QVERIFY(out[i].key >= out[i - 1].key);
        for (const auto& p : out) {
            Column& c = reduced[columnOf(p.key)];
            c.lo = std::min(c.lo, p.value);
            c.hi = std::max(c.hi, p.value);
        }
        QCOMPARE(reduced.size(), in.size());
        for (const auto& [column, c] : in) {
            QCOMPARE(reduced[column].lo, c.lo);
            QCOMPARE(reduced[column].hi, c.hi);
        }
        QVERIFY(out.size() <= 4 * qsizetype(in.size()));
        QCOMPARE(out.front().key, points.front().key);
        QCOMPARE(out.back().key, points.back().key);
        QCOMPARE(out.back().value, points.back().value);
    }

    // Columns of one or two points keep them unchanged; no step keeps all.
    void sparseLinePassesThrough_data() {
        QTest::addColumn<double>("step");
        QTest::newRow("one per column") << 0.01;
        QTest::newRow("two per column") << 0.02;
        QTest::newRow("no step") << 0.0;
        QTest::newRow("negative step") << -1.0;
    }
    void sparseLinePassesThrough() {
        QFETCH(double, step);
        const auto points = randomWalk(500, 0.01, 3);
        QVector<QCPGraphData> out;
        // Origin half a sample early so that no key sits on a column edge.
        sampleLine(points.constData(), points.constData() + points.size(), -0.005, step, out);
        QCOMPARE(out.size(), points.size());
        for (int i = 0; i < out.size(); ++i) {
            QCOMPARE(out[i].key, points[i].key);
            QCOMPARE(out[i].value, points[i].value);
        }
    }

    void emptyLine() {
        QVector<QCPGraphData> out = {QCPGraphData(1, 2)};
        sampleLine(nullptr, nullptr, 0.0, 1.0, out);
        QVERIFY(out.isEmpty());
    }
};

QTEST_APPLESS_MAIN(LineSamplingTest)
#include "tst_line_sampling.moc"
