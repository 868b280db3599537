// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/stop_signals.h"

#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <initializer_list>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

namespace korvane::automation {

namespace {

#ifdef Q_OS_WIN
// Carries a stop signal from the handler, where hardly any call is allowed, to the event loop,
// which emits stopAsked(). On Unix the signal number travels as one byte through a pipe watched by
// a notifier; on Windows a timer polls an atomic. The pipe and the atomic are shared by the whole
// process.
constexpr std::initializer_list<int> kStopSignals = {SIGINT, SIGTERM};
#else
constexpr std::initializer_list<int> kStopSignals = {SIGINT, SIGTERM, SIGHUP};
int stopPipe[2] = {-1, -1};
#endif
std::atomic<int> lastSignal{0};

extern "C" void onStopSignal(int signal) {
    lastSignal = signal;
#ifndef Q_OS_WIN
    const char byte = char(signal);
    [[maybe_unused]] const auto written = ::write(stopPipe[1], &byte, 1);
#endif
    for (int s : kStopSignals)
        std::signal(s, SIG_DFL);
}

} // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
#ifndef Q_OS_WIN
    if (::pipe(stopPipe) == 0) {
        ::fcntl(stopPipe[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(stopPipe[1], F_SETFD, FD_CLOEXEC);
        ::fcntl(stopPipe[1], F_SETFL, O_NONBLOCK);
        // Both pipe ends are set up before the handlers are installed below, so a signal finds
        // somewhere to write; the non-blocking write end keeps the handler from hanging on a full
        // pipe.
        notifier_ = std::make_unique<QSocketNotifier>(stopPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
            char byte = 0;
            if (::read(stopPipe[0], &byte, 1) == 1)
                emit stopAsked(int(static_cast<unsigned char>(byte)));
        });
    }
#else
    poll_ = new QTimer(this);
    QObject::connect(poll_, &QTimer::timeout, this, [this] {
        // Taking the value and zeroing it in one step reports a signal once, not at every tick.
        if (const int signal = lastSignal.exchange(0))
            emit stopAsked(signal);
    });
    poll_->start(100);
#endif
    for (int s : kStopSignals)
        std::signal(s, onStopSignal);
}

StopSignals::~StopSignals() {
    for (int s : kStopSignals)
        std::signal(s, SIG_DFL);
#ifndef Q_OS_WIN
    // The notifier goes before the descriptor it watches is closed.
    notifier_.reset();
    for (int& fd : stopPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
#endif
}

} // namespace korvane::automation
