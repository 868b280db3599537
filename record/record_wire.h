// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A run record read back, as bytes: how the record reader's own process hands what it read to
// the program (record_reader_process.h). Little-endian figures, lengths before every text and
// list; decoding checks every length against the bytes left before it allocates, so even a
// reader gone wrong can hand over nothing but a refusal. Pure; safe from any thread.

#include "record/run_record.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace korvane {

// What readRunRecord fills in, and nothing else.
QByteArray encodeRecordRead(const RecordRead& read);
// nullopt with *error set when the bytes are not a whole encoding.
std::optional<RecordRead> decodeRecordRead(QByteArrayView bytes, QString* error = nullptr);

} // namespace korvane
