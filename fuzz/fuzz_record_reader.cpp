// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: opening a run record the way the window does, through the reader in a process
// of its own (record/record_reader_process.h). The input is the file's bytes. Whatever they
// are, the answer is a record that holds together or a refusal with its reason; a fault or a
// loop of the HDF5 library stays in the reader's process.

#include "fuzz/fuzz_check.h"
#include "record/record_reader_process.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace korvane;

namespace {

void checkRead(const RecordRead& read) {
    const RecordContent& c = read.content;
    KORVANE_FUZZ_CHECK(c.block != nullptr);
    const BlockResult& b = *c.block;
    const std::size_t nch = c.channels.size();
    KORVANE_FUZZ_CHECK(nch >= 1 && nch <= 16);
    KORVANE_FUZZ_CHECK(std::is_sorted(c.channels.begin(), c.channels.end()));
    KORVANE_FUZZ_CHECK(b.actualChans == c.channels);
    const std::size_t rows = b.raw.rows();
    KORVANE_FUZZ_CHECK(b.raw.columns.size() == nch);
    for (const auto& column : b.raw.columns)
        KORVANE_FUZZ_CHECK(column.size() == rows);
    KORVANE_FUZZ_CHECK(b.counts.empty() || b.counts.size() == rows * nch);
    KORVANE_FUZZ_CHECK(c.cals.size() == nch);
    KORVANE_FUZZ_CHECK(c.decimal >= 0 && c.decimal <= 17);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_record_reader";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static const QString program = QStringLiteral(KORVANE_RECORD_READER_PATH);
    QTemporaryDir dir;
    KORVANE_FUZZ_CHECK(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("input.h5"));
    {
        QFile file(path);
        KORVANE_FUZZ_CHECK(file.open(QIODevice::WriteOnly));
        KORVANE_FUZZ_CHECK(file.write(reinterpret_cast<const char*>(data), qint64(size)) ==
                           qint64(size));
    }
    RecordReaderLimits limits;
    limits.baseSeconds = 20;
    QString error;
    const auto read = readRunRecordApart(program, path, &error, limits);
    if (read)
        checkRead(*read);
    else
        KORVANE_FUZZ_CHECK(!error.isEmpty());
    return 0;
}
