// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: reading the settings file. The input is the file's bytes, decoded as the
// store decodes them (UTF-8, or Latin-1 when they are not UTF-8); the document must come
// back unchanged from writing and reading it, and every key reader must take any value.

#include "fuzz/fuzz_check.h"
#include "settings/ini_document.h"
#include "settings/settings_keys.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringDecoder>

#include <cmath>
#include <cstddef>
#include <cstdint>

using namespace korvane::settings;

namespace {

QString decode(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

void checkValueReaders(const QString& value) {
    const auto number = toNumber(value);
    KORVANE_FUZZ_CHECK(isNumber(value) == number.has_value());
    if (const auto whole = toWholeNumber(value)) {
        // A whole number is a number, and the same one (both are rounded to nearest).
        KORVANE_FUZZ_CHECK(number && *number == static_cast<double>(*whole));
    }
    const QString filt = filtTypeFrom(value);
    KORVANE_FUZZ_CHECK(filt == u"lowpass" || filt == u"highpass");
    KORVANE_FUZZ_CHECK((filt == u"lowpass") == (value == u"lowpass"));
    const QString plot = plotTypeFrom(value);
    KORVANE_FUZZ_CHECK(plot == u"raw" || plot == u"filt" || plot == u"int");
}

void checkDocument(const IniDocument& doc) {
    QSet<QString> names;
    for (const auto& section : doc.sections()) {
        KORVANE_FUZZ_CHECK(IniDocument::isValidSectionName(section.name));
        KORVANE_FUZZ_CHECK(!names.contains(section.name)); // a repeated section is merged
        names.insert(section.name);
        KORVANE_FUZZ_CHECK(doc.hasSection(section.name));
        QSet<QString> keys;
        for (const auto& entry : section.entries) {
            KORVANE_FUZZ_CHECK(entry.key == entry.key.toLower());
            KORVANE_FUZZ_CHECK(!keys.contains(entry.key)); // a repeated key is merged
            keys.insert(entry.key);
            const auto found = doc.value(section.name, entry.key);
            KORVANE_FUZZ_CHECK(found && *found == entry.value);
            checkValueReaders(entry.value);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = decode(bytes);
    const IniParseResult parsed = IniDocument::parse(text);
    if (!parsed.isIni) {
        KORVANE_FUZZ_CHECK(parsed.document.isEmpty());
        KORVANE_FUZZ_CHECK(parsed.errorLine >= 1 && !parsed.errorReason.isEmpty());
        return 0;
    }
    const IniDocument& doc = parsed.document;
    checkDocument(doc);

    // Written and read back, the document is the same, and so is its text.
    const QString written = doc.toText();
    const IniParseResult reread = IniDocument::parse(written);
    KORVANE_FUZZ_CHECK(reread.isIni);
    KORVANE_FUZZ_CHECK(reread.document == doc);
    KORVANE_FUZZ_CHECK(reread.document.toText() == written);

    // The program's own keys, read the way the window reads them at start.
    for (const KeyDefault& key : generalKeys()) {
        const auto stored = readText(doc, key.key);
        KORVANE_FUZZ_CHECK(stored.has_value() == doc.value(kGeneral, key.key).has_value());
        const auto whole = readWholeNumber(doc, key.key);
        KORVANE_FUZZ_CHECK(!whole || (stored && toWholeNumber(*stored) == whole));
    }
    KORVANE_FUZZ_CHECK(filtTypeFrom(readText(doc, keys::kFiltType)).size() > 0);
    KORVANE_FUZZ_CHECK(plotTypeFrom(readText(doc, keys::kPlotType)).size() > 0);

    // Merging a document into an empty one copies it.
    IniDocument copy;
    copy.merge(doc);
    KORVANE_FUZZ_CHECK(copy.toText() == written);
    return 0;
}
