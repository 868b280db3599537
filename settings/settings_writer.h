// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writes the settings file on a thread of its own, so that a change never makes the UI thread
// wait for the disk: values set are coalesced and go out in one store write per batch.

#include "settings/settings_keys.h"
#include "settings/settings_store.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace korvane::settings {

// Values waiting to be written. A key set again takes the new value and keeps its first
// position (keys compared lower-cased, as the file stores them), so writing the list gives
// the file that writing every value in turn would. Plain value type; one thread at a time.
class PendingSettings {
public:
    void add(const SettingsValue& value);
    bool isEmpty() const { return m_values.empty(); }
    // The values in order of first appearance; the list is empty afterwards.
    std::vector<SettingsValue> take();

private:
    std::vector<SettingsValue> m_values;
    QHash<std::pair<QString, QString>, std::size_t> m_index; // (section, lower-case key)
};

// Reading stays with the store: at start-up the owner calls SettingsStore::read() and then
// hands the store over, so that the settings read remain in memory for every write (an
// unreadable file is replaced by them, as with the store alone).
// Called from the owner's thread only; writes on its own thread, emits on the owner's thread.
class SettingsWriter : public QObject {
    Q_OBJECT
public:
    explicit SettingsWriter(SettingsStore store = SettingsStore(), QObject* parent = nullptr);
    // Flushes: every value set is written, and the texts of that last write are emitted
    // from here, so an owner that wants to show them calls flush() first.
    ~SettingsWriter() override;

    QString filePath() const { return m_filePath; }

    // Return at once; the values are written on the writer thread, in the order set.
    void set(const QString& key, const QString& value, const QString& section = QString(kGeneral));
    void set(const std::vector<SettingsValue>& values);

    // Waits until everything set so far has been written (or its write has failed), then
    // emits the texts not yet emitted. Used when the window closes.
    void flush();

    // Store writes made so far; fewer than the values set when they were coalesced.
    quint64 writesDone() const;

signals:
    // The texts of one store write, as SettingsStore::write returns them; never empty.
    void writeErrors(const QStringList& texts);

private:
    void run();
    void deliverErrors();

    const QString m_filePath;
    SettingsStore m_store; // writer thread only

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;    // the writer thread waits for values or the stop
    std::condition_variable m_written; // flush() waits for a batch to be done
    PendingSettings m_pending;
    quint64 m_setCount = 0;     // set() calls that gave values
    quint64 m_writtenCount = 0; // of these, the ones written
    quint64 m_writes = 0;
    bool m_stop = false;
    QList<QStringList> m_undelivered; // texts for the owner's thread, in order
    std::thread m_thread;             // last: starts once everything above is set up
};

} // namespace korvane::settings
