// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The real window on a private settings folder against a simulated board, with a probe
// that measures how long the UI thread's event loop went without turning. Shared by the
// responsiveness benchmark and the live-view soak. UI thread only.

#include "app/acquisition_window.h"
#include "app/custom_text.h"
#include "device/sim/simulated_board.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace korvane::bench {

// Nanoseconds this thread has waited for a CPU while runnable (Linux schedstat), so that a
// gap can be split into the machine being busy and the thread itself being busy or blocked.
inline qint64 runQueueWaitNs() {
    QFile file("/proc/thread-self/schedstat");
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return 0;
    return file.readAll().split(' ').value(1).toLongLong();
}

// Ticks every few milliseconds on the UI thread and keeps the longest gap between ticks,
// per named phase (the phase in force when the gap began). The "own" gap leaves out the
// time the thread stood runnable waiting for a CPU that other processes held.
class StallProbe {
public:
    explicit StallProbe(int intervalMs = 5) {
        timer_.setInterval(intervalMs);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start(int phase = 0) {
        clock_.start();
        last_ = 0;
        lastWait_ = runQueueWaitNs();
        phase_ = phase;
        maxGapNs_.assign(8, 0);
        maxOwnNs_.assign(8, 0);
        timer_.start();
    }
    void setPhase(int phase) {
        tick();
        phase_ = phase;
    }
    void stop() {
        tick();
        timer_.stop();
    }
    double maxGapMs(int phase) const { return maxGapNs_[std::size_t(phase)] / 1e6; }
    double maxGapMs() const { return *std::max_element(maxGapNs_.begin(), maxGapNs_.end()) / 1e6; }
    double maxOwnGapMs(int phase) const { return maxOwnNs_[std::size_t(phase)] / 1e6; }
    double maxOwnGapMs() const {
        return *std::max_element(maxOwnNs_.begin(), maxOwnNs_.end()) / 1e6;
    }

private:
    void tick() {
        const qint64 now = clock_.nsecsElapsed();
        const qint64 wait = runQueueWaitNs();
        const qint64 gap = now - last_;
        auto& worst = maxGapNs_[std::size_t(phase_)];
        worst = std::max(worst, gap);
        auto& own = maxOwnNs_[std::size_t(phase_)];
        own = std::max(own, gap - (wait - lastWait_));
        last_ = now;
        lastWait_ = wait;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 lastWait_ = 0;
    int phase_ = 0;
    std::vector<qint64> maxGapNs_ = std::vector<qint64>(8, 0);
    std::vector<qint64> maxOwnNs_ = std::vector<qint64>(8, 0);
};

// The application with a clock on every event it delivers on the UI thread: the slowest
// deliveries name the receiver and the event, which is where a stall comes from.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    ~TimedApplication() override {
        watching_ = false;
        if (watchdog_.joinable())
            watchdog_.join();
    }
    // A diagnosis: when one delivery has run `ms` milliseconds, gdb prints the UI thread's
    // stack (once per delivery), which shows what the thread is doing or waiting for.
    void dumpStacksAfter(int ms) {
        watching_ = true;
        watchdog_ = std::thread([this, ms] {
            qint64 dumped = -1;
            while (watching_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                const qint64 started = deliveryStart_.load();
                if (started <= 0 || started == dumped)
                    continue;
                if (QDateTime::currentMSecsSinceEpoch() - started < ms)
                    continue;
                dumped = started;
                const QByteArray command =
                    "gdb -batch -p " + QByteArray::number(QCoreApplication::applicationPid()) +
                    " -ex 'thread 1' -ex 'bt 30' 2>/dev/null | grep -E '^#' 1>&2";
                std::fprintf(stderr, "--- the UI thread %lld ms into one delivery:\n",
                             QDateTime::currentMSecsSinceEpoch() - started);
                (void)std::system(command.constData());
            }
        });
    }
    struct Slow {
        double ms;
        QString what;
    };
    bool notify(QObject* receiver, QEvent* event) override {
        if (QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        QElapsedTimer clock;
        clock.start();
        if (depth_ == 0)
            deliveryStart_ = QDateTime::currentMSecsSinceEpoch();
        ++depth_;
        const int type = event->type();
        // Taken before the delivery: a receiver may delete itself while it handles the event
        // (a single-shot timer does).
        const char* className = receiver->metaObject()->className();
        const QString objectName = receiver->objectName();
        const bool result = QApplication::notify(receiver, event);
        --depth_;
        if (depth_ == 0)
            deliveryStart_ = 0;
        const double ms = clock.nsecsElapsed() / 1e6;
        if (ms >= 20) {
            QString what = QString("%1%2 \"%3\" event %4")
                               .arg(QString(depth_, '>'))
                               .arg(QString::fromLatin1(className), objectName)
                               .arg(type);
            slow_.push_back({ms, what});
        }
        return result;
    }
    // The slowest deliveries since the last call, slowest first, and forgets them.
    std::vector<Slow> takeSlowest(std::size_t count) {
        std::vector<Slow> out = std::move(slow_);
        slow_.clear();
        std::sort(out.begin(), out.end(), [](const Slow& a, const Slow& b) { return a.ms > b.ms; });
        if (out.size() > count)
            out.resize(count);
        return out;
    }

private:
    int depth_ = 0;
    std::vector<Slow> slow_;
    std::atomic<qint64> deliveryStart_{0};
    std::atomic<bool> watching_{false};
    std::thread watchdog_;
};

// Runs the event loop until `done` holds or the time is up; true when it held.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// A field of /proc/self/status in kB ("VmHWM", "VmRSS").
inline long procStatusKb(const char* field) {
    QFile file("/proc/self/status");
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(QByteArray(field) + ':'))
            return line.mid(qsizetype(qstrlen(field)) + 1).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Starts the peak resident size afresh (Linux: writing 5 to clear_refs).
inline void resetPeakRss() {
    QFile file("/proc/self/clear_refs");
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

struct SessionOptions {
    sim::BoardConfig board;
    WindowTiming timing;
    std::vector<std::pair<QString, QString>> settings;
    QString externalPort; // a board served by another process, instead of `board`
};

class Session {
public:
    explicit Session(SessionOptions options) {
        qputenv("APPDATA", appdata_.path().toLocal8Bit());
        QDir().mkpath(appdata_.path() + "/Korvane");
        QFile config(appdata_.path() + "/Korvane/config.ini");
        config.open(QIODevice::WriteOnly);
        QByteArray text = "[general]\n";
        text += "dir = " + files_.path().toUtf8() + "\n";
        for (const auto& [key, value] : options.settings)
            text += (key + " = " + value + "\n").toUtf8();
        // KORVANE_BENCH_RECORD=0 measures the runs without the HDF5 record.
        if (qEnvironmentVariableIsSet("KORVANE_BENCH_RECORD"))
            text += "record = " + qgetenv("KORVANE_BENCH_RECORD") + "\n";
        config.write(text);
        config.close();
        QString port = options.externalPort;
        if (port.isEmpty()) {
            options.board.resetQuietMs = 100;
            board_ = std::make_unique<sim::SimulatedBoard>(options.board);
            QString error;
            if (!board_->start(&error))
                qFatal("cannot start the simulated board: %s", qPrintable(error));
            port = board_->portPath();
        }
        const QList<PortEntry> ports{{port, "Arduino (simulated board)"}};
        window_ = std::make_unique<AcquisitionWindow>([ports] { return ports; }, options.timing);
        window_->resize(1280, 900);
        window_->show();
    }
    AcquisitionWindow& window() { return *window_; }
    sim::SimulatedBoard* board() { return board_.get(); }
    QString saveDir() const { return files_.path(); }
    QPushButton* button(const char* name) { return window_->findChild<QPushButton*>(name); }
    QString panes() { return window_->findChild<CustomText*>("txtInfo")->toPlainText(); }
    void clearSaved() {
        for (const QString& name : QDir(files_.path()).entryList(QDir::Files))
            QFile::remove(files_.path() + "/" + name);
    }

private:
    QTemporaryDir appdata_;
    QTemporaryDir files_;
    std::unique_ptr<sim::SimulatedBoard> board_;
    std::unique_ptr<AcquisitionWindow> window_;
};

// Sixteen channels ticked, no zeros to subtract, both files saved.
inline std::vector<std::pair<QString, QString>> sixteenChannels(int rate, int seconds) {
    std::vector<std::pair<QString, QString>> values = {{"rate", QString::number(rate)},
                                                       {"maintime", QString::number(seconds)},
                                                       {"subtract", "0"},
                                                       {"save", "1"},
                                                       {"filt", "1"},
                                                       {"order", "3"},
                                                       {"cut", "50"}};
    for (int n = 1; n <= 16; ++n)
        values.emplace_back(QString("c%1").arg(n), "1");
    return values;
}

} // namespace korvane::bench
