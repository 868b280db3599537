// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The fields a client or a plan may read and set, named as the settings file names them
// (plus "run" and "comment", which the file does not keep), and the rules a value must pass.
// Pure; safe from any thread.

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvane::automation {

enum class FieldKind {
    Box,        // a check box: "1" ticked, "0" not
    FilterType, // "lowpass" or "highpass"
    Whole,      // digits only, as the field takes them (rate, times, order, run ...)
    Real,       // a zero or a factor: digits, "." and "-"
    Directory,  // the save folder
    FileName,   // the prefix: a part of a file name
    Text,       // the comment
};

// Every field key, in the order "get" lists them.
const QStringList& fieldKeys();
std::optional<FieldKind> fieldKind(const QString& key);

// A JSON value as the field's text: a string as it is, a whole number in digits, a finite
// number in its shortest form, a boolean as "1"/"0" (boxes only).
struct FieldText {
    QString text;
    QString error; // set when the value cannot go into the field
};
FieldText fieldText(const QString& key, const QJsonValue& value);

// Why the text cannot go into the field (the characters its entry refuses, an unknown
// filter type, a prefix that would leave the folder); empty when it can.
QString fieldRefusal(const QString& key, const QString& text);

} // namespace korvane::automation
