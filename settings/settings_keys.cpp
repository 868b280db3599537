// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/settings_keys.h"

#include "acquisition/field_numbers.h"

#include <charconv>
#include <string>

namespace korvane::settings {

namespace keys {
// The number is not checked against the channel range; channel(3) gives "c3".
QString channel(int n) {
    return u'c' + QString::number(n);
}
QString zero(int n) {
    return QStringLiteral("zero_") + QString::number(n);
}
QString cal(int n) {
    return QStringLiteral("cal_") + QString::number(n);
}
} // namespace keys

// Builds a new list on each call. The int defaults are turned into text here, so each entry can be
// used as a stored value as it stands.
QList<KeyDefault> generalKeys() {
    QList<KeyDefault> list;
    // Three loops rather than one, so that the keys stay grouped: c1, c2 and so on first, then the
    // zero_ keys, then the cal_ keys.
    for (int n = 1; n <= kChannelCount; ++n)
        list.append({keys::channel(n), QString::number(defaults::kChannel)});
    for (int n = 1; n <= kChannelCount; ++n)
        list.append({keys::zero(n), defaults::kZero});
    for (int n = 1; n <= kChannelCount; ++n)
        list.append({keys::cal(n), defaults::kCal});
    list.append({keys::kSave, QString::number(defaults::kSave)});
    list.append({keys::kFilt, QString::number(defaults::kFilt)});
    list.append({keys::kRecord, QString::number(defaults::kRecord)});
    list.append({keys::kSubtract, QString::number(defaults::kSubtract)});
    list.append({keys::kRate, defaults::kRate});
    list.append({keys::kDir, defaults::kDir});
    list.append({keys::kZeroTime, defaults::kZeroTime});
    list.append({keys::kMainTime, defaults::kMainTime});
    list.append({keys::kBaud, QString::number(defaults::kBaud)});
    list.append({keys::kPrefix, defaults::kPrefix});
    list.append({keys::kDecimal, defaults::kDecimal});
    list.append({keys::kOrder, defaults::kOrder});
    list.append({keys::kCut, defaults::kCut});
    list.append({keys::kDebug, QString::number(defaults::kDebug)});
    list.append({keys::kFiltType, defaults::kFiltType});
    list.append({keys::kPlotType, defaults::kPlotType});
    list.append({keys::kRemote, QString::number(defaults::kRemote)});
    return list;
}

namespace {

// Walks the text of a whole number as Python writes one, collecting its ASCII digits without
// the underscores so that std::from_chars can convert them.
class Scanner {
public:
    explicit Scanner(QStringView text) : m_text(text) {}

    bool atEnd() const { return m_pos == m_text.size(); }
    // Moves on only when the character matches. sign() relies on this: a failed try for '-' leaves
    // the position unchanged for the try for '+'.
    bool take(char c) {
        if (!atEnd() && m_text[m_pos] == QLatin1Char(c)) {
            ++m_pos;
            return true;
        }
        return false;
    }
    // An optional sign; appends '-' (from_chars refuses '+').
    bool sign(std::string& out) {
        if (take('-')) {
            out += '-';
            return true;
        }
        // A plus sign is consumed but not copied, so "+5" leaves just "5" for the conversion.
        return take('+');
    }
    // digit ( ['_'] digit )*; returns the number of digits taken.
    qsizetype digits(std::string& out) {
        qsizetype count = 0;
        while (!atEnd()) {
            // An underscore is skipped only after a digit and directly before another one. "1_000"
            // yields "1000" and a count of 4; "1__0" and "1_" stop at the first underscore, and
            // "_1" gives 0.
            if (isDigit(m_pos)) {
                out += char(m_text[m_pos].unicode());
                ++m_pos;
                ++count;
            } else if (count > 0 && m_text[m_pos] == u'_' && m_pos + 1 < m_text.size() &&
                       isDigit(m_pos + 1)) {
                ++m_pos;
            } else {
                break;
            }
        }
        return count;
    }

private:
    // Compares with the ASCII range because QChar::isDigit also accepts digits of other scripts,
    // which digits() could not narrow to char. The index is not checked, so callers must test it
    // against the size first.
    bool isDigit(qsizetype i) const { return m_text[i] >= u'0' && m_text[i] <= u'9'; }

    // Only a view: the scanned text must outlive the scanner.
    QStringView m_text;
    qsizetype m_pos = 0;
};

} // namespace

std::optional<double> toNumber(QStringView text) {
    return parseReal(text);
}

bool isNumber(QStringView text) {
    return toNumber(text).has_value();
}

std::optional<qint64> toWholeNumber(QStringView text) {
    // For " -1_0 " the scanner sees "-1_0", collects "-10" and the result is -10.
    Scanner scan(text.trimmed());
    std::string ascii;
    scan.sign(ascii);
    // Refuses a lone sign or empty text (no digits) and anything left over, such as the "a" in
    // "12a".
    if (scan.digits(ascii) == 0 || !scan.atEnd())
        return std::nullopt;
    long long value = 0;
    const auto [ptr, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    // The syntax is already settled, so this mainly catches overflow: 9223372036854775808 is
    // refused, while the same digits with a minus sign still fit.
    if (ec != std::errc() || ptr != ascii.data() + ascii.size())
        return std::nullopt;
    return qint64(value);
}

std::optional<QString> readText(const IniDocument& doc, QAnyStringView key) {
    return doc.value(kGeneral, key);
}

std::optional<qint64> readWholeNumber(const IniDocument& doc, QAnyStringView key) {
    const std::optional<QString> text = readText(doc, key);
    return text ? toWholeNumber(*text) : std::nullopt;
}

QString filtTypeFrom(const std::optional<QString>& stored) {
    // The comparison is exact, so "Lowpass" and an empty stored value both select "highpass".
    return (!stored || *stored == defaults::kFiltType) ? QString(defaults::kFiltType)
                                                       : QStringLiteral("highpass");
}

QString plotTypeFrom(const std::optional<QString>& stored) {
    // Also an exact match; "Filt" falls through to the default.
    if (stored && (*stored == u"filt" || *stored == u"int"))
        return *stored;
    return defaults::kPlotType;
}

} // namespace korvane::settings
