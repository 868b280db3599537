// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/settings_store.h"

#include "storage/durable_write.h"
#include "storage/user_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <filesystem>
#include <system_error>

namespace korvane::settings {

namespace {

// Files written by earlier versions of the program may carry the system's 8-bit encoding;
// such bytes are taken as Latin-1 rather than replaced, so they are kept on rewriting.
QString decode(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    // One bad sequence switches the whole text to Latin-1, not just the bad bytes. Latin-1 maps
    // each byte to one character, so this cannot fail: a lone byte E9 becomes "é", but a valid C3
    // A9 elsewhere in the same file then reads as "Ã©".
    if (utf8.hasError())
        return QString::fromLatin1(bytes);
    return text;
}

// QDir::mkpath gives no reason on failure; std::filesystem does.
QString createFolder(const QString& folder) {
    std::error_code ec;
    // The error_code overload reports failure without throwing. Its bool result is not used
    // because it is also false when the folder already exists.
    std::filesystem::create_directories(std::filesystem::path(folder.toStdU16String()), ec);
    if (!ec && QFileInfo(folder).isDir())
        return {};
    const QString reason =
        ec ? QString::fromStdString(ec.message()) : QStringLiteral("not a folder");
    return QStringLiteral("Cannot create the settings folder %1: %2")
        .arg(QDir::toNativeSeparators(folder), reason);
}

} // namespace

QString SettingsStore::defaultFilePath() {
    return storage::perUserPath(storage::PerUser::Config, QStringLiteral("config.ini"));
}

SettingsStore::SettingsStore(QString filePath) : m_filePath(std::move(filePath)) {}

// Changes m_document only on the last path; every earlier return leaves the settings in memory as
// they were.
SettingsStore::Load SettingsStore::load(QString& error) {
    QFile file(m_filePath);
    if (!file.exists())
        return Load::Missing;
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Cannot read the settings file %1: %2")
                    .arg(QDir::toNativeSeparators(m_filePath), file.errorString());
        return Load::Unreadable;
    }
    const QByteArray bytes = file.readAll();
    // readAll() returns bytes without a failure flag, so the file has to be asked; otherwise a
    // partly read file would be merged as if complete.
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("Cannot read the settings file %1: %2")
                    .arg(QDir::toNativeSeparators(m_filePath), file.errorString());
        return Load::Unreadable;
    }
    const IniParseResult parsed = IniDocument::parse(decode(bytes));
    if (!parsed.isIni) {
        error = QStringLiteral("The settings file %1 is not an INI file (line %2: %3)")
                    .arg(QDir::toNativeSeparators(m_filePath))
                    .arg(parsed.errorLine)
                    .arg(parsed.errorReason);
        return Load::NotIni;
    }
    // Merging keeps keys that exist only in memory. With rate=100 and dir=x in memory and rate=200
    // in the file, the result is rate=200 and dir=x. A key removed from the file therefore stays
    // in memory and returns with the next write.
    m_document.merge(parsed.document);
    return Load::Loaded;
}

SettingsStore::ReadResult SettingsStore::read() {
    ReadResult result;
    QString error;
    switch (load(error)) {
    case Load::Missing:
    case Load::Loaded:
        break;
    case Load::Unreadable:
        result.error = error;
        break;
    case Load::NotIni:
        // The name must match the backup name that write() builds.
        result.error = error + QStringLiteral("; its settings are ignored and the next change "
                                              "replaces it, keeping a copy as %1")
                                   .arg(QDir::toNativeSeparators(m_filePath + ".bak"));
        break;
    }
    // Filled in on failure too, so the caller still gets the settings held in memory.
    result.document = m_document;
    return result;
}

QStringList SettingsStore::write(const QString& key, const QString& value, const QString& section) {
    return write({SettingsValue{section, key, value}});
}

QStringList SettingsStore::write(const std::vector<SettingsValue>& values) {
    QStringList errors;
    std::vector<const SettingsValue*> valid;
    valid.reserve(values.size());
    for (const SettingsValue& v : values) {
        // The key is tested in lower case because set() stores it that way. The pointers collected
        // here refer to the caller's vector, which is not changed during the call.
        if (IniDocument::isValidKey(v.key.toLower()) && IniDocument::isValidSectionName(v.section))
            valid.push_back(&v);
        else
            errors << QStringLiteral("Invalid settings key \"%1\" in section \"%2\"; not stored")
                          .arg(v.key, v.section);
    }
    // Leaves before the folder or the file is touched.
    if (valid.empty())
        return errors;

    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        const QString error = createFolder(folder);
        if (!error.isEmpty())
            errors << error;
    }

    QString loadError;
    // Must come before the new values are set: the file's values win over memory in load(), so
    // loading later would overwrite them with the old ones.
    const Load loaded = load(loadError);
    // A not-INI file is about to be replaced: keep its content first.
    bool backedUp = false;
    const QString backup = m_filePath + QStringLiteral(".bak");
    if (loaded == Load::NotIni) {
        // QFile::copy does not overwrite an existing file, so an earlier backup has to go first.
        QFile::remove(backup);
        backedUp = QFile::copy(m_filePath, backup);
    }

    // Makes "general" the first section even when the first value belongs to another one.
    if (m_document.isEmpty())
        m_document.addSection(QString(kGeneral));
    // Applied in the given order, so the last of several values for one key wins. The result of
    // set() can be ignored because the names were checked above.
    for (const SettingsValue* v : valid)
        m_document.set(v->section, v->key, v->value);

    const QString writeError =
        storage::writeDurably(m_filePath, storage::Existing::Replace, m_document.toText().toUtf8());
    const bool written = writeError.isEmpty();

    // The load error is reported only now because its ending depends on whether the write replaced
    // the file.
    if (loaded == Load::Unreadable) {
        errors << loadError + (written
                                   ? QStringLiteral("; it is replaced by the settings in memory")
                                   : QStringLiteral("; it is left as it is"));
    } else if (loaded == Load::NotIni) {
        const QString copy = QDir::toNativeSeparators(backup);
        if (!written)
            errors << loadError + QStringLiteral("; it is left as it is");
        else if (backedUp)
            errors << loadError + QStringLiteral("; it is replaced, the old content is kept as %1")
                                      .arg(copy);
        else
            errors << loadError + QStringLiteral("; it is replaced, a copy could not be kept as %1")
                                      .arg(copy);
    }
    // The new values stay in m_document after a failed write, so the next write tries to store
    // them again.
    if (!written)
        errors << QStringLiteral("Cannot write the settings file %1: %2")
                      .arg(QDir::toNativeSeparators(m_filePath), writeError);
    return errors;
}

} // namespace korvane::settings
