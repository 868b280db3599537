// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/result_paths.h"

namespace korvane {

namespace {

// The initialisers fill ResultPaths by position, so their order must stay that of its fields.
ResultPaths pathsOfStem(const QString& stem) {
    return {stem + QStringLiteral(".txt"), stem + QStringLiteral("_filt.txt"),
            stem + QStringLiteral("_psd.txt"), stem + QStringLiteral("_vel.txt"),
            stem + QStringLiteral(".h5")};
}

} // namespace

ResultPaths resultFilePaths(const QString& dir, const QString& prefix, const QString& runText,
                            QTime time) {
    // Prefix "p" and run "7" in "d" at 09:05:03 give the stem "d/p7_090503"; an invalid time
    // leaves nothing after the underscore.
    return pathsOfStem(dir + u'/' + prefix + runText + u'_' + time.toString(u"HHmmss"));
}

ResultPaths resultPathsBeside(const QString& resultsPath) {
    // The match is case-sensitive: "a.txt" gives the stem "a", while "a.TXT" stays whole and
    // yields "a.TXT.h5".
    return pathsOfStem(resultsPath.endsWith(QStringLiteral(".txt")) ? resultsPath.chopped(4)
                                                                    : resultsPath);
}

} // namespace korvane
