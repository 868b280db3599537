// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The sentence the status panes show for a status event of processing. Pure; safe from any
// thread.

#include "acquisition/block_types.h"

#include <QString>

namespace korvane {

// The text of one event, ending in a line feed; a Warning's highlighted "WARNING\n" is the
// window's and not part of it. Values the event lacks read as 0 or an empty text.
QString statusText(const StatusEvent& event);

} // namespace korvane
