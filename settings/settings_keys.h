// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The keys of the settings file with their defaults, and the rules for reading their values.
// Constants and pure functions; safe from any thread.

#include "device/protocol/protocol.h"
#include "settings/ini_document.h"

#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace korvane::settings {

// The one section the program uses.
inline constexpr QLatin1StringView kGeneral{"general"};
using protocol::kChannelCount;

namespace keys {
// Channel n runs from 1 to kChannelCount.
QString channel(int n); // "c<n>": box n ticked, whole number 0/1
QString zero(int n);    // "zero_<n>": zero of channel n, applied when isNumber
QString cal(int n);     // "cal_<n>": calibration factor of channel n, applied when isNumber

inline constexpr QLatin1StringView kSave{"save"};         // whole number 0/1
inline constexpr QLatin1StringView kFilt{"filt"};         // whole number 0/1
inline constexpr QLatin1StringView kRecord{"record"};     // whole number 0/1: the HDF5 record
inline constexpr QLatin1StringView kSavePsd{"savepsd"};   // whole number 0/1: the _psd file
inline constexpr QLatin1StringView kSegment{"segment"};   // spectrum segment length, samples
inline constexpr QLatin1StringView kMaxLag{"maxlag"};     // largest autocorrelation lag
inline constexpr QLatin1StringView kSubtract{"subtract"}; // whole number 0/1
inline constexpr QLatin1StringView kRate{"rate"};
inline constexpr QLatin1StringView kDir{"dir"};
inline constexpr QLatin1StringView kZeroTime{"zerotime"};
inline constexpr QLatin1StringView kMainTime{"maintime"};
inline constexpr QLatin1StringView kBaud{"baud"}; // whole number, never written
inline constexpr QLatin1StringView kPrefix{"prefix"};
inline constexpr QLatin1StringView kDecimal{"decimal"}; // field text and whole number
inline constexpr QLatin1StringView kOrder{"order"};
inline constexpr QLatin1StringView kCut{"cut"};
inline constexpr QLatin1StringView kDebug{"debug"};         // whole number, never written
inline constexpr QLatin1StringView kReconnect{"reconnect"}; // whole number 0/1, never written
inline constexpr QLatin1StringView kFiltType{"filttype"};
inline constexpr QLatin1StringView kPlotType{"plottype"};
inline constexpr QLatin1StringView kRemote{"remote"}; // whole number 0/1: the control socket
} // namespace keys

// What an absent key (or, for the whole-number keys, a value that is not a whole number)
// stands for.
namespace defaults {
inline constexpr int kChannel = 1; // ticked
inline constexpr QLatin1StringView kZero{"0"};
inline constexpr QLatin1StringView kCal{"0.000157"};
inline constexpr int kSave = 1;
inline constexpr int kFilt = 1;
inline constexpr int kRecord = 1;
inline constexpr int kSavePsd = 1;
inline constexpr QLatin1StringView kSegment{""}; // the analysis' own default
inline constexpr QLatin1StringView kMaxLag{""};
inline constexpr int kSubtract = 1;
inline constexpr QLatin1StringView kRate{"100"};
inline constexpr QLatin1StringView kDir{""};
inline constexpr QLatin1StringView kZeroTime{"5"};
inline constexpr QLatin1StringView kMainTime{"10"};
inline constexpr int kBaud = protocol::kDefaultBaud;
inline constexpr QLatin1StringView kPrefix{"run_"};
inline constexpr QLatin1StringView kDecimal{"3"};
inline constexpr int kDecimalPlaces = 3;
inline constexpr QLatin1StringView kOrder{"3"};
inline constexpr QLatin1StringView kCut{"50"};
inline constexpr int kDebug = 0;
inline constexpr int kReconnect = 1;
inline constexpr QLatin1StringView kFiltType{"lowpass"};
inline constexpr QLatin1StringView kPlotType{"raw"};
inline constexpr int kRemote = 1;
} // namespace defaults

// Every key of the section "general" with its default as text, channel keys first.
struct KeyDefault {
    QString key;
    QString defaultText;
};
QList<KeyDefault> generalKeys();

// A real number as an entry field reads one (parseReal, acquisition/field_numbers.h): a
// stored zero or factor is applied only when the field can use it.
std::optional<double> toNumber(QStringView text);
bool isNumber(QStringView text);

// A whole number the way Python's int() reads one: blanks around it, an optional sign,
// ASCII digits with single '_' between digits. Values outside qint64 are refused.
// Deliberately not parseWholeNumber: the file takes int()'s signs and blanks, fields only digits.
std::optional<qint64> toWholeNumber(QStringView text);

// The key's text in section "general"; nullopt when absent.
std::optional<QString> readText(const IniDocument& doc, QAnyStringView key);
// The key's whole number in section "general"; nullopt when absent or not a whole number.
std::optional<qint64> readWholeNumber(const IniDocument& doc, QAnyStringView key);

// "lowpass" for "lowpass" or an absent key, "highpass" for any other value.
QString filtTypeFrom(const std::optional<QString>& stored);
// "filt" or "int" when stored so, "raw" for any other value or an absent key.
QString plotTypeFrom(const std::optional<QString>& stored);

} // namespace korvane::settings
