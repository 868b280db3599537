// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Numbers typed into entry fields. Pure functions; safe from any thread.

#include <QStringView>

#include <optional>

namespace korvane {

// The real number a field's text stands for, read as Python's float() reads text: white
// space around it allowed, an optional sign, digits with single underscores between them,
// an optional point and exponent, "inf"/"infinity"/"nan" in any case; Unicode decimal
// digits count as digits. Too large a value gives an infinity, too small a zero.
// nullopt for anything else ("", "1.2.3", "--", "1e"). Stored zeros and factors are read so too.
std::optional<double> parseReal(QStringView text);

// The whole number of a rate, time, order or cut-off field: decimal digits only, at most
// INT_MAX. nullopt for an empty text, any other character, or overflow.
std::optional<int> parseWholeNumber(QStringView text);

} // namespace korvane
