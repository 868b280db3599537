// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Summary tab's table of per-channel statistics. A widget: UI thread only.

#include "acquisition/block_types.h"

#include <QTreeWidget>

#include <vector>

namespace korvane {

class SummaryTable : public QTreeWidget {
    Q_OBJECT
public:
    explicit SummaryTable(QWidget* parent = nullptr);

    // Replaces every row by one row per entry, its six texts in column order.
    void setRows(const std::vector<SummaryRow>& rows);
    void clearRows();

private:
    void fitColumns();
};

} // namespace korvane
