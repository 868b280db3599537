// SPDX-License-Identifier: GPL-3.0-or-later
// A worker task hands its result back on the owner's thread, or, whatever it threw, the
// failure's text; a result no longer wanted reaches neither.
#include "session/worker_task.h"

#include <QTest>
#include <QThread>

#include <stdexcept>

using namespace korvane;

namespace {
struct Heard {
    std::optional<int> value;
    std::optional<QString> failure;
    QThread* thread = nullptr;
};
} // namespace

class TestWorkerTask : public QObject {
    Q_OBJECT
private slots:
    void resultOrFailureComesBackOnTheOwnersThread_data() {
        QTest::addColumn<int>("thrown"); // 0: nothing
        QTest::addColumn<QString>("failure");
        QTest::newRow("result") << 0 << QString();
        QTest::newRow("bad_alloc") << 1 << "not enough memory";
        QTest::newRow("std::exception") << 2 << "FFTW could not plan a transform";
        QTest::newRow("not an exception") << 3 << "an unknown error";
    }
    void resultOrFailureComesBackOnTheOwnersThread() {
        QFETCH(int, thrown);
        QFETCH(QString, failure);
        QObject owner;
        Heard heard;
        startWorkerTask(
            &owner, {},
            [thrown] {
                if (thrown == 1)
                    throw std::bad_alloc();
                if (thrown == 2)
                    throw std::runtime_error("FFTW could not plan a transform");
                if (thrown == 3)
                    throw 7;
                return 42;
            },
            [&](int v) {
                heard.value = v;
                heard.thread = QThread::currentThread();
            },
            [&](const QString& e) {
                heard.failure = e;
                heard.thread = QThread::currentThread();
            });
        QVERIFY(QTest::qWaitFor([&] { return heard.thread != nullptr; }));
        QCOMPARE(heard.thread, QThread::currentThread());
        if (failure.isEmpty()) {
            QCOMPARE(heard.value, std::optional<int>(42));
            QVERIFY(!heard.failure);
        } else {
            QCOMPARE(heard.failure, std::optional<QString>(failure));
            QVERIFY(!heard.value);
        }
    }

    // The run moved on before the task's end was heard (the owner's loop had no turn yet):
    // its result, and its failure, are dropped.
    void aResultNoLongerWantedIsDropped() {
        QObject owner;
        bool current = true, heard = false;
        int finished = 0;
        for (bool throws : {false, true})
            startWorkerTask(
                &owner, [&] { return ++finished, current; },
                [throws] {
                    if (throws)
                        throw std::runtime_error("late");
                    return 1;
                },
                [&](int) { heard = true; }, [&](const QString&) { heard = true; });
        current = false;
        QVERIFY(QTest::qWaitFor([&] { return finished == 2; }));
        QVERIFY(!heard);
    }
};

QTEST_GUILESS_MAIN(TestWorkerTask)
#include "tst_worker_task.moc"
