// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An ordered INI document: sections in order, each an ordered list of key = value texts.
// Pure value type, no I/O; safe to use from any thread, one writer at a time.

#include <QAnyStringView>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace korvane::settings {

struct IniParseResult;

// Reading is lenient in the manner of Python's configparser:
// - blank lines and lines whose first non-blank character is '#' or ';' are skipped
//   (there are no comments at the end of a line: "a = 1 ; x" has the value "1 ; x");
// - "[name]" opens a section; the name runs to the last ']' of the line, blanks around it
//   are dropped and letter case is kept; anything after that ']' is ignored;
// - "key = value" and "key : value" (the first '=' or ':' splits), any spacing; keys are
//   lower-cased, keys and values trimmed; an empty value is the empty text;
// - a line indented deeper than the key line above it continues that key's value
//   (joined with a line feed); a blank line ends a value;
// - a key given twice keeps its first position and takes the last value; a section given
//   twice is one section, its later keys merged in the same way;
// - "[DEFAULT]" is an ordinary section; '%' has no special meaning;
// - line ends may be LF, CR LF or CR; a leading byte-order mark is skipped.
// The file is not INI, and nothing of it is taken, when a line is none of the above: a key
// before the first section, a line without '=' or ':', an empty key, an empty section name.
//
// Writing gives "[name]", then "key = value" per key in order, then an empty line, per
// section; LF line ends; an empty value as "key = ". A value's line breaks become
// continuation lines indented by a tab. Comments are not kept; blanks around a value (or
// around a line of it), empty lines inside a value and a value line after a break that
// starts with '#' or ';' (read back as a comment) do not survive a round trip.
class IniDocument {
public:
    struct Entry {
        QString key;
        QString value;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    struct Section {
        QString name;
        QList<Entry> entries;
        friend bool operator==(const Section&, const Section&) = default;
    };

    static IniParseResult parse(QStringView text);
    QString toText() const;

    bool isEmpty() const { return m_sections.isEmpty(); }
    const QList<Section>& sections() const { return m_sections; }
    bool hasSection(QAnyStringView section) const;
    // Keys are looked up lower-cased, as they are stored.
    std::optional<QString> value(QAnyStringView section, QAnyStringView key) const;

    // Appends the section when it is missing; does nothing otherwise.
    void addSection(const QString& section);
    // Replaces the value in place, or appends the key (and the section) when missing. The key
    // is lower-cased. Returns false, changing nothing, when the key or section name could not
    // be read back from the written file.
    bool set(const QString& section, const QString& key, const QString& value);
    // Takes every key of `other` as set() would: its values win, keys found only here
    // remain, sections and keys new to this document are appended in `other`'s order.
    void merge(const IniDocument& other);

    // A key survives writing and reading when it is non-empty, has no surrounding blanks,
    // no '=', ':' or line break, and does not start with '[', '#' or ';'.
    static bool isValidKey(QStringView key);
    // A section name survives when it is non-empty, has no surrounding blanks and no line
    // break.
    static bool isValidSectionName(QStringView section);

    friend bool operator==(const IniDocument&, const IniDocument&) = default;

private:
    Section* findSection(QAnyStringView name);
    const Section* findSection(QAnyStringView name) const;

    QList<Section> m_sections;
};

struct IniParseResult {
    IniDocument document; // empty when the text is not INI
    bool isIni = true;
    int errorLine = 0;   // 1-based line that made the text not INI
    QString errorReason; // why that line was refused, with the line itself
};

} // namespace korvane::settings
