// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reduction of a dense line to what a screen can show: per pixel column the first, lowest,
// highest and last point. Pure functions; any thread.

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace korvane {

// Points 0..count-1, sorted by key, reduced into `out` (replaced) column by column, the
// columns being key intervals [origin + i * step, origin + (i + 1) * step). A column with
// one or two points keeps them as they are; one with more keeps its first point, its lowest
// and highest values (in that order, at keys between) and its last point, so the drawn line
// covers every value the column held. visit(i) is called once per point, in order, so a
// caller can copy the points in the same sweep. Requires step > 0.
template <typename KeyAt, typename ValueAt, typename Visit>
void sampleColumns(qsizetype count, KeyAt keyAt, ValueAt valueAt, double origin, double step,
                   QVector<QCPGraphData>& out, Visit visit) {
    out.clear();
    if (count <= 0)
        return;
    const double span = keyAt(count - 1) - keyAt(0);
    out.reserve(qsizetype(std::min(4.0 * (span / step + 2.0), 4.0 * double(count))));
    qsizetype i = 0;
    while (i < count) {
        const double k0 = keyAt(i);
        const double end = origin + (std::floor((k0 - origin) / step) + 1.0) * step;
        double lo = valueAt(i);
        double hi = lo;
        visit(i);
        qsizetype j = i + 1;
        // The hot loop of a large redraw: one predictable compare, min and max without
        // branches.
        for (; j < count && keyAt(j) < end; ++j) {
            const double v = valueAt(j);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            visit(j);
        }
        const qsizetype tail = j - 1;
        out.append(QCPGraphData(k0, valueAt(i)));
        if (j - i > 2) {
            const double dk = keyAt(tail) - k0;
            out.append(QCPGraphData(k0 + dk / 3.0, lo));
            out.append(QCPGraphData(k0 + 2.0 * dk / 3.0, hi));
        }
        if (tail != i)
            out.append(QCPGraphData(keyAt(tail), valueAt(tail)));
        i = j;
    }
}

// The same over stored points [first, last); a non-positive step keeps every point.
void sampleLine(const QCPGraphData* first, const QCPGraphData* last, double origin, double step,
                QVector<QCPGraphData>& out);

} // namespace korvane
