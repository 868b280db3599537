// SPDX-License-Identifier: GPL-3.0-or-later
// Races on purpose, along the paths the program crosses threads by (a queued signal from a
// worker thread, a slot and a functor queued to an object moved to a QThread, a QtConcurrent
// task), so that the sanitizer script can prove ThreadSanitizer still reports races in this
// project's code with tsan.supp applied. Each race is in a function whose name the script looks
// for.

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

int sharedAfterEmit = 0; // the worker writes it after emitting, the UI thread reads it
int sharedInSlot = 0;    // a slot on the device-like thread writes it, main reads it
int sharedInTask = 0;    // a QtConcurrent task writes it, main reads it before waiting
int sharedInFunctor = 0; // a functor queued to the device-like thread writes it, main reads it
std::atomic<int> pending{3};

} // namespace

class Sender : public QObject {
    Q_OBJECT
signals:
    void value(int v);
};

class Receiver : public QObject {
    Q_OBJECT
public slots:
    void raceAfterEmitRead(int v) {
        std::printf("received %d, shared %d\n", v, sharedAfterEmit);
        if (--pending == 0)
            QCoreApplication::quit();
    }
};

class Link : public QObject {
    Q_OBJECT
public slots:
    void raceInMovedObjectWrite() { sharedInSlot = 42; }
};

// Not inlined, so that the function names stand in the report.
[[gnu::noinline]] void raceAfterEmitWrite(Sender& sender) {
    emit sender.value(1);
    sharedAfterEmit = 2; // after the emit: nothing orders it before the slot's read
}

[[gnu::noinline]] int raceInMovedObjectRead() {
    return sharedInSlot;
}

[[gnu::noinline]] void raceInQueuedFunctorWrite() {
    sharedInFunctor = 5;
}

[[gnu::noinline]] int raceInQueuedFunctorRead() {
    return sharedInFunctor;
}

[[gnu::noinline]] void raceInConcurrentTask() {
    sharedInTask = 7;
}

[[gnu::noinline]] int raceInConcurrentRead() {
    return sharedInTask;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);

    Receiver receiver;
    Sender sender;
    QObject::connect(&sender, &Sender::value, &receiver, &Receiver::raceAfterEmitRead,
                     Qt::QueuedConnection);
    std::thread worker([&sender] { raceAfterEmitWrite(sender); });

    QThread linkThread;
    Link link;
    link.moveToThread(&linkThread);
    linkThread.start();
    QMetaObject::invokeMethod(&link, "raceInMovedObjectWrite", Qt::QueuedConnection);
    QMetaObject::invokeMethod(&link, [] { raceInQueuedFunctorWrite(); });

    auto task = QtConcurrent::run([] { raceInConcurrentTask(); });

    QTimer::singleShot(50, [&] {
        std::printf("link %d, functor %d, task %d\n", raceInMovedObjectRead(),
                    raceInQueuedFunctorRead(), raceInConcurrentRead());
        if (--pending == 0)
            QCoreApplication::quit();
    });
    QTimer::singleShot(100, [&] {
        if (--pending == 0)
            QCoreApplication::quit();
    });
    const int rc = app.exec();

    worker.join();
    task.waitForFinished();
    linkThread.quit();
    linkThread.wait();
    return rc;
}

#include "tsan_canary.moc"
