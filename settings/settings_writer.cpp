// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/settings_writer.h"

#include <QMetaObject>

namespace korvane::settings {

// Keeps at most one entry per section and lower-cased key. After rate=100, dir=x, Rate=200 the
// list is rate=200, dir=x: the first position and spelling stay, the value is the latest.
void PendingSettings::add(const SettingsValue& value) {
    const auto id = std::pair(value.section, value.key.toLower());
    if (const auto it = m_index.constFind(id); it != m_index.cend()) {
        m_values[*it].value = value.value;
        return;
    }
    // The size before the push is the index the new element gets.
    m_index.insert(id, m_values.size());
    m_values.push_back(value);
}

std::vector<SettingsValue> PendingSettings::take() {
    // The index holds positions in m_values, so both must be emptied together.
    m_index.clear();
    return std::exchange(m_values, {});
}

SettingsWriter::SettingsWriter(SettingsStore store, QObject* parent)
    : QObject(parent), m_filePath(store.filePath()), m_store(std::move(store)),
      m_thread([this] { run(); }) {}

SettingsWriter::~SettingsWriter() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    // The thread uses this object's members, so it must end before they are destroyed.
    m_thread.join(); // the thread writes what is pending before it ends
    // Emits directly, since a queued delivery is dropped once the object is gone.
    deliverErrors();
}

void SettingsWriter::set(const QString& key, const QString& value, const QString& section) {
    set({SettingsValue{section, key, value}});
}

void SettingsWriter::set(const std::vector<SettingsValue>& values) {
    if (values.empty())
        return;
    {
        const std::lock_guard lock(m_mutex);
        for (const SettingsValue& value : values)
            m_pending.add(value);
        // Counts calls, not values; flush() compares this number with m_writtenCount.
        ++m_setCount;
    }
    m_wake.notify_one();
}

void SettingsWriter::flush() {
    {
        std::unique_lock lock(m_mutex);
        // Later set() calls are not waited for.
        const quint64 target = m_setCount;
        m_written.wait(lock, [&] { return m_writtenCount >= target; });
    }
    deliverErrors();
}

quint64 SettingsWriter::writesDone() const {
    const std::lock_guard lock(m_mutex);
    return m_writes;
}

void SettingsWriter::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stop || !m_pending.isEmpty(); });
        if (m_pending.isEmpty())
            return; // stopped with nothing left
        const std::vector<SettingsValue> batch = m_pending.take();
        // Read under the same lock as the batch, so it counts exactly the calls whose values have
        // been taken so far.
        const quint64 covered = m_setCount;
        // Unlocked during the file access, so set() does not wait for the disk.
        lock.unlock();
        const QStringList errors = m_store.write(batch);
        lock.lock();
        ++m_writes;
        // Advanced after a failed write too; otherwise flush() would wait forever.
        m_writtenCount = covered;
        if (!errors.isEmpty()) {
            // One queued call per time the list fills; it takes everything there by then.
            if (m_undelivered.isEmpty())
                QMetaObject::invokeMethod(
                    this, [this] { deliverErrors(); }, Qt::QueuedConnection);
            m_undelivered.append(errors);
        }
        m_written.notify_all();
    }
}

void SettingsWriter::deliverErrors() {
    QList<QStringList> texts;
    {
        const std::lock_guard lock(m_mutex);
        // Swapping under the lock and emitting outside it lets a directly connected slot call
        // set() without deadlock.
        texts.swap(m_undelivered);
    }
    for (const QStringList& batch : texts)
        emit writeErrors(batch);
}

} // namespace korvane::settings
