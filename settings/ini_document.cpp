// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/ini_document.h"

#include <algorithm>

namespace korvane::settings {

namespace {

// Reads INI text into sections of key and value entries, looks them up, changes and merges them,
// and writes them as text again. Keys are held in lower case, which lookups rely on: parse() and
// set() lower them on the way in, value() lowers the key it is asked for. Section names are
// compared as written. Sections and keys stay in the order they first appeared, and comments are
// not kept.
bool isCommentStart(QChar c) {
    return c == u'#' || c == u';';
}

// Counts characters, not columns: a tab is one, so two spaces are deeper than one tab.
qsizetype indentOf(QStringView line) {
    qsizetype n = 0;
    while (n < line.size() && line[n].isSpace())
        ++n;
    return n;
}

bool hasLineBreak(QStringView text) {
    return text.contains(u'\n') || text.contains(u'\r');
}

// The refused line, shortened so that a stray binary file does not flood the status panes.
QString quoted(QStringView line) {
    constexpr qsizetype kMax = 60;
    const QStringView trimmed = line.trimmed();
    if (trimmed.size() <= kMax)
        return u'"' + trimmed.toString() + u'"';
    return u'"' + trimmed.left(kMax).toString() + QStringLiteral("...\"");
}

// Starts from a fresh result, so sections read before the refused line are not handed out with the
// error.
IniParseResult notIni(int lineNumber, const QString& why, QStringView line) {
    IniParseResult result;
    result.isIni = false;
    result.errorLine = lineNumber;
    result.errorReason = why + QStringLiteral(": ") + quoted(line);
    return result;
}

} // namespace

IniParseResult IniDocument::parse(QStringView text) {
    // A byte order mark left in place would hide the first line's bracket or comment sign.
    if (text.startsWith(QChar(0xFEFF)))
        text = text.mid(1);

    IniParseResult result;
    IniDocument& doc = result.document;
    Section* section = nullptr;
    // The entry whose value a deeper-indented line continues, and the indent of its line.
    qsizetype continued = -1;
    qsizetype keyIndent = 0;

    int lineNumber = 0;
    qsizetype pos = 0;
    // The test is `<=` so that a last line without a line break, or an empty text, still gets its
    // pass. After a final break the extra pass sees an empty line and does nothing.
    while (pos <= text.size()) {
        qsizetype end = pos;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        const QStringView line = text.sliced(pos, end - pos);
        pos = end + 1;
        // A CR followed by LF is one break; counting two would put the reported line numbers out.
        if (end < text.size() && text[end] == u'\r' && pos < text.size() && text[pos] == u'\n')
            ++pos;
        ++lineNumber;

        const QStringView stripped = line.trimmed();
        // A blank line ends a value, so an indented line after it is read as a line of its own.
        // The comment lines skipped below do not end it.
        if (stripped.isEmpty()) {
            continued = -1;
            continue;
        }
        if (isCommentStart(stripped.front()))
            continue;

        const qsizetype indent = indentOf(line);
        // Measured against the key's line, not the line before: below a key indented by 2, lines
        // indented by 4 and then 3 both continue it. Tested before sections and keys, so an
        // indented "[x]" or "a = b" there is value text.
        if (section && continued >= 0 && indent > keyIndent) {
            QString& value = section->entries[continued].value;
            value += u'\n';
            value += stripped;
            continue;
        }
        continued = -1;

        if (stripped.front() == u'[') {
            const qsizetype close = stripped.lastIndexOf(u']');
            // Taking the last bracket lets a name contain one: "[a]b]" names "a]b". "[]" has its
            // bracket at 1 and goes on to the tests below.
            if (close >= 2) {
                const QString name = stripped.sliced(1, close - 1).trimmed().toString();
                if (name.isEmpty())
                    return notIni(lineNumber, QStringLiteral("empty section name"), line);
                doc.addSection(name);
                // Looked up again after adding, since appending may move the sections. A header
                // seen before leads back to its section, whose entries go on growing.
                section = doc.findSection(name);
                continue;
            }
        }
        if (!section)
            return notIni(lineNumber, QStringLiteral("text before the first section"), line);

        const qsizetype eq = stripped.indexOf(u'=');
        const qsizetype colon = stripped.indexOf(u':');
        // The earlier separator wins and the other belongs to the value: "a:b=c" splits at 1 into
        // "a" and "b=c".
        const qsizetype split = (eq < 0) ? colon : (colon < 0 ? eq : std::min(eq, colon));
        if (split < 0)
            return notIni(lineNumber, QStringLiteral("neither a section, a key nor a comment"),
                          line);
        const QString key = stripped.first(split).trimmed().toString().toLower();
        if (key.isEmpty())
            return notIni(lineNumber, QStringLiteral("empty key"), line);
        const QString value = stripped.sliced(split + 1).trimmed().toString();

        // A repeated key keeps its first position and takes the newer value; continuation lines
        // then extend that entry.
        qsizetype index = 0;
        while (index < section->entries.size() && section->entries[index].key != key)
            ++index;
        if (index == section->entries.size())
            section->entries.append({key, value});
        else
            section->entries[index].value = value;
        continued = index;
        keyIndent = indent;
    }
    return result;
}

QString IniDocument::toText() const {
    QString out;
    for (const Section& section : m_sections) {
        out += u'[' + section.name + QStringLiteral("]\n");
        for (const Entry& entry : section.entries) {
            out += entry.key + QStringLiteral(" = ");
            QString value = entry.value;
            value.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
            bool first = true;
            for (QStringView line : QStringView(value).split(u'\n')) {
                if (!first) {
                    // An empty continuation would read back as the end of the value.
                    if (line.trimmed().isEmpty())
                        continue;
                    // The tab gives an indent of 1 against the key's 0, which is what parse()
                    // needs to take the line as a continuation.
                    out += QStringLiteral("\n\t");
                }
                out += line;
                first = false;
            }
            out += u'\n';
        }
        out += u'\n';
    }
    return out;
}

bool IniDocument::hasSection(QAnyStringView section) const {
    return findSection(section) != nullptr;
}

// A key that is present with an empty value gives an empty string; only a missing section or key
// gives nullopt.
std::optional<QString> IniDocument::value(QAnyStringView section, QAnyStringView key) const {
    const Section* s = findSection(section);
    if (!s)
        return std::nullopt;
    const QString lower = key.toString().toLower();
    for (const Entry& entry : s->entries) {
        if (entry.key == lower)
            return entry.value;
    }
    return std::nullopt;
}

void IniDocument::addSection(const QString& section) {
    if (!findSection(section))
        m_sections.append({section, {}});
}

bool IniDocument::set(const QString& section, const QString& key, const QString& value) {
    const QString lower = key.toLower();
    // Checked before the section is added, so a refused call leaves no empty section behind. The
    // value itself is not checked.
    if (!isValidSectionName(section) || !isValidKey(lower))
        return false;
    addSection(section);
    Section* s = findSection(section);
    for (Entry& entry : s->entries) {
        if (entry.key == lower) {
            entry.value = value;
            return true;
        }
    }
    s->entries.append({lower, value});
    return true;
}

void IniDocument::merge(const IniDocument& other) {
    // No validation here: what another document holds came from parsing or from set(), so
    // it already reads back the way it is written.
    for (const Section& section : other.m_sections) {
        addSection(section.name);
        Section* s = findSection(section.name);
        for (const Entry& entry : section.entries) {
            // The other document's value wins, entries found only here stay, and new ones go to
            // the end. Keys can be compared directly as both sides hold them in lower case.
            auto it = std::find_if(s->entries.begin(), s->entries.end(),
                                   [&](const Entry& e) { return e.key == entry.key; });
            if (it == s->entries.end())
                s->entries.append(entry);
            else
                it->value = entry.value;
        }
    }
}

// Refuses keys that parse() would read differently: "a=b" would split at its "=", and a leading
// bracket or comment sign would change the kind of line.
bool IniDocument::isValidKey(QStringView key) {
    if (key.isEmpty() || key.trimmed().size() != key.size() || hasLineBreak(key))
        return false;
    if (key.contains(u'=') || key.contains(u':'))
        return false;
    return !(key.front() == u'[' || isCommentStart(key.front()));
}

bool IniDocument::isValidSectionName(QStringView section) {
    return !section.isEmpty() && section.trimmed().size() == section.size() &&
           !hasLineBreak(section);
}

// The pointer leads into m_sections, so it must not be kept across an added section.
IniDocument::Section* IniDocument::findSection(QAnyStringView name) {
    for (Section& section : m_sections) {
        if (section.name == name)
            return &section;
    }
    return nullptr;
}

const IniDocument::Section* IniDocument::findSection(QAnyStringView name) const {
    for (const Section& section : m_sections) {
        if (section.name == name)
            return &section;
    }
    return nullptr;
}

} // namespace korvane::settings
