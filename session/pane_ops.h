// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the session asks the three status panes to do, in order. Plain values; safe from
// any thread.

#include <QString>

#include <vector>

namespace korvane {

struct PaneOp {
    enum class Kind {
        Append,      // the text at the end
        Highlighted, // the text at the end, highlighted (only "WARNING\n")
        Clear,       // empty the panes
        Figure,      // rewrite the figure ending the panes (the last len(text) characters)
    };
    Kind kind = Kind::Append;
    QString text;
    bool operator==(const PaneOp&) const = default;
};

using PaneOps = std::vector<PaneOp>;

inline PaneOp paneText(QString text) {
    return {PaneOp::Kind::Append, std::move(text)};
}

// A problem with the user's input: the panes emptied, "WARNING" highlighted, the message.
inline void appendWarning(PaneOps& ops, const QString& message) {
    ops.push_back({PaneOp::Kind::Clear, {}});
    ops.push_back({PaneOp::Kind::Highlighted, QStringLiteral("WARNING\n")});
    ops.push_back(paneText(message));
}

} // namespace korvane
