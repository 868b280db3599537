// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The signals that ask the program to end (SIGINT from Ctrl+C, SIGTERM, SIGHUP where there
// is one) turned into a Qt signal on the thread that made the object, so that the program
// ends as Ctrl+C ends a batch: the board stopped, the block in flight saved first. The
// handler only writes a byte to a pipe (or sets a flag on Windows), which the event loop
// reads; the first signal also gives the signals back their default, so a second one ends
// the program at once. Thread contract: one object at a time, made and used on one thread
// with an event loop.

#include <QObject>

#include <memory>

class QSocketNotifier;
class QTimer;

namespace korvane::automation {

class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override; // the signals get their default back

signals:
    void stopAsked(int signal);

private:
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer* poll_ = nullptr;
};

} // namespace korvane::automation
