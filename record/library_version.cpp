// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/library_version.h"

#include <hdf5.h>

namespace korvane {
// Asks the HDF5 library itself for its numbers: 1, 2 and 3 give "1.2.3", a failed call "unknown".
QString hdf5Version() {
    unsigned major = 0, minor = 0, release = 0;
    if (H5get_libversion(&major, &minor, &release) < 0)
        return QStringLiteral("unknown");
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(release);
}
} // namespace korvane
