// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/event_panes.h"

#include "acquisition/status_text.h"

namespace korvane {

// Walks the events once into a single list, warnings through appendWarning and other kinds as
// plain text, so their order is kept.
PaneOps eventPanes(const std::vector<StatusEvent>& events) {
    PaneOps ops;
    for (const StatusEvent& event : events) {
        if (event.kind == StatusEvent::Kind::Warning)
            appendWarning(ops, statusText(event));
        else
            ops.push_back(paneText(statusText(event)));
    }
    return ops;
}

} // namespace korvane
