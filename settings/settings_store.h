// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads and rewrites the per-user settings file, keeping the settings in memory between
// writes. Not thread-safe by design: one thread at a time (the UI thread reads at start-up,
// then hands the store to the SettingsWriter, whose thread alone writes through it).

#include "settings/ini_document.h"
#include "settings/settings_keys.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace korvane::settings {

// One value to store: section/key = value.
struct SettingsValue {
    QString section;
    QString key;
    QString value;
    friend bool operator==(const SettingsValue&, const SettingsValue&) = default;
};

class SettingsStore {
public:
    // $APPDATA/Korvane/config.ini when APPDATA is set and not empty, otherwise
    // <per-user configuration folder>/Korvane/config.ini.
    static QString defaultFilePath();

    explicit SettingsStore(QString filePath = defaultFilePath());

    QString filePath() const { return m_filePath; }
    // The settings in memory: what the last read() or write() left.
    const IniDocument& document() const { return m_document; }

    struct ReadResult {
        IniDocument document; // the settings in memory after the read
        QString error;        // empty, or one text for the status panes (no final line feed)
    };
    // Reads the file into the settings in memory (its values win). A missing file is no
    // error: every key is then absent. An unreadable or not-INI file gives an error text and
    // contributes nothing; the file itself is left as it is.
    ReadResult read();

    // Stores one value: creates the folder if missing, re-reads the file into memory (its
    // values win, keys only in memory remain), sets section/key = value and replaces the
    // file as a whole with one durable write (storage/durable_write.h), so that it is always
    // either the old or the new one.
    // A new file starts with section "general". Returns the texts to show in the status
    // panes, each without the final line feed: a folder that cannot be created (the write is
    // tried all the same), a file that cannot be read or is not INI (it is replaced; a not-INI
    // file is first copied to config.ini.bak), a write that fails (the old file stays), an
    // invalid key or section name (nothing is written).
    QStringList write(const QString& key, const QString& value,
                      const QString& section = QString(kGeneral));
    // Stores several values with one re-read and one rewrite, as if written one by one in
    // this order (a key given twice keeps its first position and takes its last value), with
    // the same texts. A value with an invalid key or section name is reported and left out;
    // the others are written. Nothing is touched when no value is left.
    QStringList write(const std::vector<SettingsValue>& values);

private:
    enum class Load { Missing, Loaded, Unreadable, NotIni };
    // Merges the file into m_document; `error` gets the text for Unreadable and NotIni.
    Load load(QString& error);

    QString m_filePath;
    IniDocument m_document;
};

} // namespace korvane::settings
