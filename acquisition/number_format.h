// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two number forms of the text blocks and the summary: fixed form with p places and
// short3. Never locale-dependent. Pure functions; safe from any thread.

#include <QString>

#include <cstddef>
#include <string>

namespace korvane {

// Appends x rounded correctly to `places` digits after the point ("-0.000" keeps its
// sign; NaN gives "nan", infinities "inf" and "-inf"). Hot path of the text blocks.
void appendFixed(std::string& out, double x, int places);
// The same written at dest, which must have room for fixedMaxLength(places) characters;
// returns the end of the text. For building long blocks without a call per character.
char* writeFixed(char* dest, double x, int places);
// The most decimal places a run takes (the setting, a reopened file or record, a journal):
// beyond 17 a double has no more digits to show.
inline constexpr int kMaxDecimalPlaces = 17;
constexpr std::size_t fixedMaxLength(int places) {
    return 320 + static_cast<std::size_t>(places < 0 ? 0 : places);
}
std::string formatFixed(double x, int places);
QString fixedText(double x, int places);

// The value rounded to three significant digits: fixed notation for exponents -4 to 1 with
// trailing zeros dropped (one digit kept after the point), scientific notation otherwise
// ("1.23e+02", "1e+02"). NaN gives "nan", infinities "inf" and "-inf".
void appendShort3(std::string& out, double x);
std::string formatShort3(double x);
QString short3Text(double x);

} // namespace korvane
