// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The save folder of a block: made (one level) when missing, and checked before a block
// starts that its files can be written there, so that no block is taken only to be lost.
// Touches only the folder it is given; safe from any thread (it does wait on the disk).

#include <QString>

namespace korvane {

// What a block's files will take on the disk, about and generously: the results file and,
// when asked, the filtered and velocity files and the run record.
struct SaveSize {
    qint64 rows = 0;
    int channels = 0;
    int decimal = 3;
    bool filtered = false;
    bool velocity = false;
    bool record = false;
};
qint64 expectedSaveBytes(const SaveSize& size);

// Makes `dir` when it is missing and its parent exists. Empty when the folder is there,
// else why not (one sentence, no line feed).
QString makeSaveFolder(const QString& dir);

// Empty when the files of a block of `bytes` can be saved in `dir`: the folder exists or was
// made (one level), a file can be created in it, and its disk has room for them. Else why not.
QString saveFolderProblem(const QString& dir, qint64 bytes);

} // namespace korvane
