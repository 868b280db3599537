// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/line_sampling.h"

namespace korvane {

// Reduces stored points through sampleColumns, reading keys and values in place and passing an
// empty visitor; a step that is NaN, infinite or not positive copies them all.
void sampleLine(const QCPGraphData* first, const QCPGraphData* last, double origin, double step,
                QVector<QCPGraphData>& out) {
    if (!(step > 0.0) || !std::isfinite(step)) {
        out = QVector<QCPGraphData>(first, last);
        return;
    }
    sampleColumns(
        qsizetype(last - first), [first](qsizetype i) { return first[i].key; },
        [first](qsizetype i) { return first[i].value; }, origin, step, out, [](qsizetype) {});
}

} // namespace korvane
