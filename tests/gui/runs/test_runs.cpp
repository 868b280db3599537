// SPDX-License-Identifier: GPL-3.0-or-later
// Zero runs and sample runs with the real window against the simulated board: what is sent,
// what the panes say, what lands in the calibration table and in the files.
#include "../../common/sim_boards.h"
#include "../common/run_fixture.h"
#include "acquisition/dsp/butterworth.h"
#include "acquisition/dsp/filtfilt.h"
#include "acquisition/dsp/statistics.h"
#include "acquisition/number_format.h"

#include <QApplication>
#include <QFocusEvent>
#include <QRegularExpression>

using namespace korvane;
using namespace korvane::testing;

namespace {
// Channel 1 walks 100, 102 .. 108; channel 3 alternates 400 and 404; the rest sit at 1000.
std::vector<std::array<int, 16>> pipelineRows() {
    // Fifty rows are one second at 50 Hz. They hold whole cycles of both patterns, so the averages
    // are exact: 104 for channel 1 and 402 for channel 3. Columns count from 0, so channel 3 is
    // row[2].
    std::vector<std::array<int, 16>> rows;
    for (int i = 0; i < 50; ++i) {
        std::array<int, 16> row;
        row.fill(1000);
        row[0] = 100 + 2 * (i % 5);
        row[2] = 400 + 4 * (i % 2);
        rows.push_back(row);
    }
    return rows;
}

using Bench = ConnectedBench;

// The kind selects replay and the path says what to replay; both are needed. The callers declare
// the folder of the file before the bench, so the file is there until the board is gone.
sim::BoardConfig replayConfig(const QString& replayFile) {
    sim::BoardConfig config;
    config.defaultSignal.kind = sim::SignalKind::Replay;
    config.replayFile = replayFile;
    return config;
}
} // namespace

// Each test builds its own bench, so settings, files and run numbers start afresh. Fields are
// mostly filled with setText() alone, because a run reads them when its button is clicked; a
// focus-out event is sent only where a stored setting matters.
class TestRuns : public QObject {
    Q_OBJECT
private slots:
    // Runs one block of known counts and checks that each ticked channel's zero becomes its
    // average count times its factor.
    void zeroRunFillsTheZerosOfTheTickedChannels() {
        QTemporaryDir dir;
        Bench bench(replayConfig(writeReplay(dir.path(), pipelineRows())));
        AcquisitionWindow& w = bench.w();
        tickOnly(w, {1, 3});
        field(w, "entRate")->setText("50");
        field(w, "entZeroTime")->setText("1");
        field(w, "entCal1")->setText("0.5");
        field(w, "entCal3")->setText("0.5");
        // A value no average here would give, so that an overwritten zero of an unticked channel
        // is noticed.
        field(w, "entZero2")->setText("7");
        QVERIFY(!button(w, "btnAcq")->isEnabled());
        button(w, "btnZero")->click();
        // Checked before the event loop runs again, so the button must change within the click
        // itself, not when the first line arrives.
        QCOMPARE(button(w, "btnZero")->text(), QString("Acquiring"));
        QCOMPARE(look(w, "btnZero"), QString("busy"));
        QVERIFY(waitRunEnd(w));
        QCOMPARE(bench.board->receivedCommands().last(), QString("<000A,0005,0032>"));
        // Channel 1 averages 104 counts, and 104 x 0.5 = 52. Channel 3 averages 402, which gives
        // 201.
        QCOMPARE(field(w, "entZero1")->text(), QString("52.000"));
        QCOMPARE(field(w, "entZero3")->text(), QString("201.000"));
        QCOMPARE(field(w, "entZero2")->text(), QString("7")); // not acquired, untouched
        QVERIFY(button(w, "btnAcq")->isEnabled());
        QCOMPARE(button(w, "btnZero")->text(), QString("Acquire zeros"));
        QVERIFY(!button(w, "btnStop")->isEnabled());
        // Settings are written off the UI thread, shortly after.
        QTRY_VERIFY_WITH_TIMEOUT(
            readFile(bench.settings.configFile()).contains("zero_1 = 52.000\n"),
            korvane::testing::kPatienceMs);
        // Needs no wait of its own, since the file was already seen to hold the first channel's
        // new zero.
        QVERIFY(readFile(bench.settings.configFile()).contains("zero_3 = 201.000\n"));
        QVERIFY(savedFiles(bench.files.path()).isEmpty()); // zero runs save nothing
    }

    // A zero run and a sample run over the same replayed rows, so each channel's scaled average
    // must come out as 0. The expected files are built here from the counts and compared as whole
    // texts, which also pins tabs, decimals and line ends.
    void sampleRunWithZerosWritesBothFilesExactly() {
        QTemporaryDir dir;
        Bench bench(replayConfig(writeReplay(dir.path(), pipelineRows())));
        AcquisitionWindow& w = bench.w();
        tickOnly(w, {1, 3});
        for (const char* name : {"entCal1", "entCal3"})
            field(w, name)->setText("0.5");
        field(w, "entRate")->setText("50");
        field(w, "entZeroTime")->setText("1");
        field(w, "entAcqTime")->setText("1");
        field(w, "entCut")->setText("10");
        field(w, "entPrefix")->setText("run_");
        field(w, "entRun")->setText("7");
        field(w, "entComment")->setText("pipeline check");
        button(w, "btnZero")->click();
        QVERIFY(waitRunEnd(w));
        button(w, "btnAcq")->click();
        QVERIFY(waitRunEnd(w));
        QCOMPARE(bench.board->receivedCommands().last(), QString("<000A,0005,0032>"));
        // The run number moves on by one after a saved run, while the files of this run still
        // carry the 7.
        QCOMPARE(field(w, "entRun")->text(), QString("8"));

        const QStringList files = savedFiles(bench.files.path());
        QCOMPARE(files.size(), 3);
        QVERIFY(QRegularExpression("^run_7_\\d{6}\\.txt$").match(files[0]).hasMatch());
        // The three files share one name stem, and the checks below take them by position: plain
        // results first, then _filt, then _psd.
        QCOMPARE(files[1], QString(files[0]).replace(".txt", "_filt.txt"));
        QCOMPARE(files[2], QString(files[0]).replace(".txt", "_psd.txt"));
        for (const QString& file : files)
            QVERIFY(panes(w).contains("Written data to " + bench.files.path() + "/" + file + "\n"));
        // The spectrum file: the comment, the header, then one line per frequency from 0 Hz.
        const QStringList psd = readFile(bench.files.path() + "/" + files[2]).split('\n');
        QCOMPARE(psd.value(1), QString("Frequency\tChan_1\tChan_3\t"));
        QVERIFY2(psd.value(2).startsWith("0\t"), qPrintable(psd.value(2)));
        // Each column ends with a tab, the last one too, so three tabs mean the frequency and two
        // channels.
        QCOMPARE(psd.value(2).count('\t'), 3);

        // The scaled values are count x 0.5 less the zeros shown (52 and 201).
        std::vector<double> ch1, ch3, time;
        QString raw;
        for (int i = 0; i < 50; ++i) {
            // For i = 0 this is 0.5 x 100 - 52 = -2, and for i = 4 it is 0.5 x 108 - 52 = 2, which
            // are the Min and Max expected in the summary.
            ch1.push_back(0.5 * (100 + 2 * (i % 5)) - 52.0);
            ch3.push_back(0.5 * (400 + 4 * (i % 2)) - 201.0);
            time.push_back(i / 50.0);
            // Times have four decimals here and three in the filtered file. The row for i = 1
            // reads 0.0200, -1.000, 1.000.
            raw += QString("%1\t%2\t%3\t\n")
                       .arg(fixedText(time.back(), 4), fixedText(ch1.back(), 3),
                            fixedText(ch3.back(), 3));
        }
        // The cut-off is given as a fraction of half the sample rate: 10 Hz over 25 Hz is 0.4. The
        // order of 3 has to match what the window's order field holds, as the test does not set
        // it.
        const auto design = dsp::butter(3, 10.0 / 25.0, dsp::FilterType::Lowpass);
        QVERIFY(design);
        const auto f1 = dsp::filtfilt(*design, ch1);
        const auto f3 = dsp::filtfilt(*design, ch3);
        QVERIFY(f1 && f3);
        // The deviation divides by one less than the number of rows: channel 1 has a sum of
        // squares of 100, and the root of 100 / 49 is 1.43, where dividing by 50 would give 1.41.
        // The intermittency comes from the filtered values, the other figures from the unfiltered
        // ones.
        const QString summary =
            QString("Channels\t1\t3\t\nAverage\t0.0\t0.0\t\nMin\t-2.0\t-1.0\t\nMax\t2.0\t1.0\t\n"
                    "StDev\t1.43\t1.01\t\nIntermittency\t%1\t%2\t\n")
                .arg(short3Text(dsp::intermittency(*f1)), short3Text(dsp::intermittency(*f3)));
        const QString header = "pipeline check\nTime\tChan_1\tChan_3\t\n";
        QCOMPARE(readFile(bench.files.path() + "/" + files[0]),
                 "pipeline check\n" + summary + header + raw);
        QString filtered;
        for (int i = 0; i < 50; ++i)
            filtered +=
                QString("%1\t%2\t%3\t\n")
                    .arg(fixedText(time[i], 3), fixedText((*f1)[i], 3), fixedText((*f3)[i], 3));
        // The filtered file has no summary, so the column header follows the comment directly.
        QCOMPARE(readFile(bench.files.path() + "/" + files[1]),
                 "pipeline check\n" + header + filtered);
    }

    void progressFigureCountsUpInPlace() {
        Bench bench;
        AcquisitionWindow& w = bench.w();
        tickOnly(w, {1, 2});
        // This click relies on the box being ticked at the start, and turns it off so that a
        // sample run is offered without zeros. If the default changed, the click would switch
        // subtraction on instead.
        box(w, "chkSubZeros")->click();
        box(w, "chkSave")->setChecked(false);
        field(w, "entRate")->setText("90");
        field(w, "entAcqTime")->setText("1");
        QStringList figures;
        auto* pane = control<CustomText>(w, "txtInfo2");
        // Connected before the run starts so that the first figure is caught. The signal fires on
        // every change of the document, so only a figure that differs from the last one is kept.
        QObject::connect(pane->document(), &QTextDocument::contentsChanged, pane, [&] {
            const QString text = pane->toPlainText();
            const int at = text.lastIndexOf("percent:");
            if (at >= 0) {
                // "percent:" has 8 characters and the figure after it is padded to 5, so "percent:
                // 100" gives "  100".
                const QString figure = text.mid(at + 8, 5);
                if (figures.isEmpty() || figures.last() != figure)
                    figures << figure;
            }
        });
        button(w, "btnAcq")->click();
        QVERIFY(waitRunEnd(w));
        // The whole sequence is compared: a figure that was repeated later, went backwards or was
        // skipped would fail.
        QCOMPARE(figures, (QStringList{"    0", "   20", "   30", "   40", "   50", "   60",
                                       "   70", "   80", "   90", "  100"}));
        // With the figure replaced in place, only the last one is left between the label and the
        // next message.
        QVERIFY(panes(w).contains("Acquiring... percent:  100\nProcessing sample...\n"));
    }

    // The board falls silent after 25 of the 50 lines. The run must end by itself, process and
    // save those lines, and warn that the block is short.
    void halfABlockThenSilenceIsProcessed() {
        sim::BoardConfig config;
        config.faults.silenceAfterLines = 25;
        Bench bench(config);
        AcquisitionWindow& w = bench.w();
        tickOnly(w, {1});
        box(w, "chkSubZeros")->click();
        field(w, "entRate")->setText("50");
        field(w, "entAcqTime")->setText("1");
        button(w, "btnAcq")->click();
        QVERIFY(waitRunEnd(w));
        // Never 100 for half a block: the figure shows what arrived, a warning says why.
        QVERIFY(!panes(w).contains("percent:  100"));
        QVERIFY(panes(w).contains("WARNING\nBlock incomplete: 25 of 50 lines received - the "
                                  "board fell silent.\nProcessing sample...\n"));
        const QStringList files = savedFiles(bench.files.path());
        QCOMPARE(files.size(), 3);
        // Dropping empty parts removes both the empty comment line and the piece after the final
        // newline, so neither is in the count below.
        const QStringList lines =
            readFile(bench.files.path() + "/" + files[0]).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 6 + 1 + 25); // summary, header, the 25 rows (empty comments skipped)
        // The 25th row has index 24, and 24 / 50 Hz is 0.48 s. The times follow from the lines
        // received and are not stretched over the full second.
        QVERIFY(lines.last().startsWith("0.4800\t"));
        QVERIFY(button(w, "btnAcq")->isEnabled());
    }

    // A block of 60 seconds at 100 Hz would be 6000 lines, so it is certain to be still running
    // when the stop is clicked. Real-time pacing is needed here, as a board sending flat out could
    // finish first.
    void stopSampleEndsTheBlockAndKeepsWhatArrived() {
        Bench bench({}, false); // paced in real time
        AcquisitionWindow& w = bench.w();
        tickOnly(w, {1, 2});
        box(w, "chkSubZeros")->click();
        field(w, "entRate")->setText("100");
        field(w, "entAcqTime")->setText("60");
        button(w, "btnAcq")->click();
        // Waits on lines the board has sent, not on a fixed time, so a slow machine still stops
        // with data in hand.
        QVERIFY(QTest::qWaitFor([&] { return bench.board->linesSentInBlock() > 50; },
                                korvane::testing::kPatienceMs));
        QVERIFY(button(w, "btnStop")->isEnabled());
        button(w, "btnStop")->click();
        QVERIFY(panes(w).contains("<0,0,0>... \n"));
        QVERIFY(button(w, "btnConnect")->isEnabled()); // connection buttons unlock at once
        QVERIFY(!button(w, "btnAcq")->isEnabled());    // runs wait for the block to end
        QVERIFY(waitRunEnd(w));
        QVERIFY(bench.board->receivedCommands().contains("<0,0,0>"));
        const QStringList files = savedFiles(bench.files.path());
        QCOMPARE(files.size(), 3);
        // Eight lines are not rows: the comment, six of summary and the column header.
        const int rows = readFile(bench.files.path() + "/" + files[0]).count('\n') - 8;
        // More than 50 shows that lines sent before the stop were kept, and fewer than 6000 that
        // the block really ended early.
        QVERIFY2(rows > 50 && rows < 6000, qPrintable(QString::number(rows)));
        QVERIFY(button(w, "btnAcq")->isEnabled());
    }

    // "Until converged": the window forwards the box, the target and the maximum, the session
    // takes the blocks, each saved as a run, and the panes say where it stopped; a quantity
    // that is not one is refused before a block is taken.
    void untilConvergedTakesBlocksUntilItsMeanIsKnown() {
        // Three starts on one bench, so the run number carries over: two blocks that miss the
        // target, one that meets it, and one start that is refused.
        Bench bench(ar1Board({}));
        AcquisitionWindow& w = bench.w();
        tickOnly(w, {1});
        box(w, "chkSubZeros")->click();
        field(w, "entRate")->setText("1000");
        field(w, "entAcqTime")->setText("1");
        field(w, "entRun")->setText("1");
        box(w, "chkConverge")->click();
        field(w, "entConvQuantity")->setText("ch1");
        field(w, "entConvTarget")->setText("0.001");
        field(w, "entConvMax")->setText("2");
        button(w, "btnAcq")->click();
        QVERIFY(waitForPane(w, "Not converged: the maximum of 2 blocks is reached; ch1 after 2 "
                               "blocks (2 s): mean "));
        QVERIFY(waitRunEnd(w));
        QCOMPARE(field(w, "entRun")->text(), QString("3"));
        // Two blocks, each saved as a run of its own with three files, make six. The pattern takes
        // runs 1 and 2 only.
        QCOMPARE(savedFiles(bench.files.path()).filter(QRegularExpression("^run_[12]_")).size(), 6);

        // One block of this noise gives 0.14 %.
        field(w, "entConvTarget")->setText("5");
        // The looser target is met by the first block, so only run 3 is taken and the number goes
        // to 4, although up to 2 blocks are allowed.
        button(w, "btnAcq")->click();
        QVERIFY(waitForPane(w, "Converged: ch1 after 1 block (1 s): mean "));
        QVERIFY(waitRunEnd(w));
        QCOMPARE(field(w, "entRun")->text(), QString("4"));

        // The quantity is known as "ch1", not by this wording. Since nothing starts, there is no
        // run end to wait for, and the run number must stay at 4.
        field(w, "entConvQuantity")->setText("channel 1");
        button(w, "btnAcq")->click();
        QVERIFY(waitForPane(w, "Until converged: the quantity \"channel 1\" is not"));
        QCOMPARE(field(w, "entRun")->text(), QString("4"));
        QVERIFY(button(w, "btnAcq")->isEnabled());
    }

    // Many lines of the block may go over the limit, but the warning must appear once for the
    // block and not once for each line.
    void clippingWarnsOncePerBlock() {
        sim::BoardConfig config;
        config.faults.clipChannel = 2;
        Bench bench(config);
        AcquisitionWindow& w = bench.w();
        tickOnly(w, {1, 2});
        box(w, "chkSubZeros")->click();
        box(w, "chkSave")->setChecked(false);
        field(w, "entRate")->setText("50");
        field(w, "entAcqTime")->setText("1");
        button(w, "btnAcq")->click();
        QVERIFY(waitRunEnd(w));
        const QString text = panes(w);
        QVERIFY2(text.startsWith("WARNING\nSome values exceeded the maximum limit of the ADC in "
                                 "that run.\nReduce the offset or gain.\n"),
                 qPrintable(text));
        QCOMPARE(text.count("Some values exceeded"), 1);
        // Start 0 and length 7 cover the word WARNING alone, not the message after it.
        QCOMPARE(control<CustomText>(w, "txtInfo")->highlightRange(), qMakePair(0, 7));
    }

    // Both rates must end at 49. Half of 100 is 50, which is not below half the rate; half of 101
    // is 50.5, where 50 would still do, so the odd rate pins the rounding.
    void cutOffAtHalfTheRateIsCorrected_data() {
        QTest::addColumn<QString>("rate");
        QTest::newRow("100 Hz") << "100";
        QTest::newRow("101 Hz") << "101";
    }
    void cutOffAtHalfTheRateIsCorrected() {
        QFETCH(QString, rate);
        Bench bench;
        AcquisitionWindow& w = bench.w();
        tickOnly(w, {1});
        box(w, "chkSubZeros")->click();
        box(w, "chkSave")->setChecked(false);
        field(w, "entRate")->setText(rate);
        field(w, "entAcqTime")->setText("1");
        field(w, "entCut")->setText("60");
        button(w, "btnAcq")->click();
        QVERIFY(waitRunEnd(w));
        QVERIFY(panes(w).contains("Cutoff frequency set to below half of sample frequency!\n"));
        QCOMPARE(field(w, "entCut")->text(), QString("49"));
        // The corrected cut-off is not stored.
        QVERIFY(!readFile(bench.settings.configFile()).contains("cut = 49"));
    }

    // Each row spoils one field and names the words the refusal must contain. Some messages are
    // given only in part, so the rest of their wording is left free.
    void refusedStartsSayWhyAndUnlockTheConnection_data() {
        QTest::addColumn<QString>("fieldName");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty rate") << "entRate"
                                    << ""
                                    << "sample rate must be a whole number";
        // With 16 channels the limit is 400 Hz, so ten times the limit is 4000 and 4001 is the
        // first whole rate above it.
        QTest::newRow("rate over ten times the limit")
            << "entRate"
            << "4001"
            << "Maximum sample rate for 16 channels is 400Hz\n";
        // Twenty nines exceed even a 64-bit integer, so the conversion itself fails; the text must
        // be refused, not wrapped round or cut to some other time.
        QTest::newRow("twenty-digit time") << "entAcqTime"
                                           << "99999999999999999999"
                                           << "sample time must be a whole number";
        QTest::newRow("factor 1.2.3") << "entCal4"
                                      << "1.2.3"
                                      << "Channel 4 cal value is corrupt - fix it on the "
                                         "calibration tab.\n";
        QTest::newRow("empty zero") << "entZero9"
                                    << ""
                                    << "Channel 9 zero value is corrupt - fix it on the "
                                       "calibration tab.\n";
        QTest::newRow("zero --") << "entZero1"
                                 << "--"
                                 << "Channel 1 zero value is corrupt";
    }
    // All sixteen channels are left ticked, so the bad factor or zero belongs to a channel that
    // would be acquired. A refusal must leave the window as it was before the click.
    void refusedStartsSayWhyAndUnlockTheConnection() {
        QFETCH(QString, fieldName);
        QFETCH(QString, text);
        QFETCH(QString, message);
        Bench bench;
        AcquisitionWindow& w = bench.w();
        button(w, "btnZero")->click(); // zeros first, so that "Acquire sample" is offered
        QVERIFY(waitRunEnd(w));
        // Counted after the zero run, so that the comparison below covers only what the refused
        // start might send.
        const int commands = bench.board->receivedCommands().size();
        field(w, fieldName)->setText(text);
        button(w, "btnAcq")->click();
        // No wait is needed: the texts are checked within the click, before anything is sent.
        QVERIFY(!w.isRunning());
        QVERIFY2(panes(w).startsWith("WARNING\n"), qPrintable(panes(w)));
        QVERIFY2(panes(w).contains(message), qPrintable(panes(w)));
        QCOMPARE(bench.board->receivedCommands().size(), commands);
        QVERIFY(button(w, "btnConnect")->isEnabled());
        QVERIFY(button(w, "btnReset")->isEnabled());
        QVERIFY(button(w, "btnAcq")->isEnabled());
    }

    // Texts that pass a field's check but are no usable number: the run still ends cleanly,
    // says what it could not do, and writes nothing made up.
    void fieldTextsThatDoNotConvert_data() {
        // The message is a fragment looked for without regard to case. Rows with "Written data to"
        // expect the run to be saved in spite of the text, the others expect the pane to name what
        // could not be used.
        QTest::addColumn<QString>("fieldName");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        const QString twenty = "99999999999999999999";
        QTest::newRow("empty order") << "entOrder"
                                     << ""
                                     << "order";
        QTest::newRow("twenty-digit order") << "entOrder" << twenty << "order";
        QTest::newRow("zero cut-off") << "entCut"
                                      << "0"
                                      << "cut-off";
        QTest::newRow("empty cut-off") << "entCut"
                                       << ""
                                       << "cut-off";
        QTest::newRow("twenty-digit run number") << "entRun" << twenty << "Written data to";
        QTest::newRow("empty run number") << "entRun"
                                          << ""
                                          << "run number";
        QTest::newRow("twenty-digit decimal places") << "entDec" << twenty << "Written data to";
    }
    void fieldTextsThatDoNotConvert() {
        QFETCH(QString, fieldName);
        QFETCH(QString, text);
        QFETCH(QString, message);
        Bench bench;
        AcquisitionWindow& w = bench.w();
        tickOnly(w, {1, 2});
        box(w, "chkSubZeros")->click();
        field(w, "entRate")->setText("50");
        field(w, "entAcqTime")->setText("1");
        field(w, fieldName)->setText(text);
        // setText() alone does not count as finished editing. The focus-out event makes the window
        // store the text, so the run also has to cope with a stored setting that does not convert.
        QFocusEvent out(QEvent::FocusOut);
        QApplication::sendEvent(field(w, fieldName), &out); // stored as typed
        button(w, "btnAcq")->click();
        QVERIFY(waitRunEnd(w));
        QVERIFY2(panes(w).contains(message, Qt::CaseInsensitive), qPrintable(panes(w)));
        // Holds for each row: a number of decimal places too large to convert leaves the figure at
        // 3, and the other fields do not touch it.
        QCOMPARE(w.decimalPlaces(), 3);
        QVERIFY(button(w, "btnAcq")->isEnabled());
        const QStringList files = savedFiles(bench.files.path());
        QVERIFY(!files.isEmpty());
        const QString results = readFile(bench.files.path() + "/" + files[0]);
        // Without a filter only the intermittency is undefined; the values are all there.
        const QString values = results.mid(results.indexOf("Time\t"));
        QVERIFY(!values.contains("nan"));
        // One header line and the 50 rows of a second at 50 Hz, so no row is lost when the filter
        // or the run number fails.
        QCOMPARE(values.count('\n'), 1 + 50);
    }

    // With subtraction off a sample run is offered at once; with it on and no zeros taken yet,
    // only a zero run is. The box is clicked, not set, so the window reacts as it does to a user.
    void subtractZerosDecidesWhichRunIsOffered() {
        Bench bench;
        AcquisitionWindow& w = bench.w();
        QCheckBox* subtract = box(w, "chkSubZeros");
        subtract->click(); // off
        QVERIFY(!button(w, "btnZero")->isEnabled());
        QVERIFY(button(w, "btnAcq")->isEnabled());
        subtract->click(); // on, no zeros yet
        QVERIFY(button(w, "btnZero")->isEnabled());
        QVERIFY(!button(w, "btnAcq")->isEnabled());
        QVERIFY(panes(w).endsWith("Acquire zeros before sampling \n"));
        QTRY_VERIFY_WITH_TIMEOUT(readFile(bench.settings.configFile()).contains("subtract = 1\n"),
                                 korvane::testing::kPatienceMs);
    }

    // Unticking a channel after a zero run makes the zeros out of date: the channel's own entries
    // are reset and a sample run is blocked until new zeros are taken. Ticking it again must not
    // repeat the request.
    void aChannelChangeAsksForNewZerosOnce() {
        Bench bench;
        AcquisitionWindow& w = bench.w();
        button(w, "btnZero")->click();
        QVERIFY(waitRunEnd(w));
        QVERIFY(button(w, "btnAcq")->isEnabled());
        // Guards the check after the click: had the zero been 0 already, a reset that never
        // happened would go unnoticed.
        QVERIFY(field(w, "entZero5")->text() != "0");
        // An empty factor would make later starts fail, so the click on the channel must also put
        // a usable 1 in its place.
        field(w, "entCal5")->setText("");
        box(w, "chkChan5")->click();
        QCOMPARE(field(w, "entZero5")->text(), QString("0"));
        QCOMPARE(field(w, "entCal5")->text(), QString("1"));
        QVERIFY(!button(w, "btnAcq")->isEnabled());
        QVERIFY(panes(w).endsWith("Maximum sample rate for 15 channels is 450Hz\n"
                                  "Channels changed - acquire zeros before sampling\n"));
        // The pane must now end with the new rate limit alone. The zeros are already known to be
        // missing, so the request for them does not follow a second time.
        box(w, "chkChan5")->click();
        QVERIFY(panes(w).endsWith("Maximum sample rate for 16 channels is 400Hz\n"));
        QTRY_VERIFY_WITH_TIMEOUT(readFile(bench.settings.configFile()).contains("c5 = 1\n"),
                                 korvane::testing::kPatienceMs);
    }
};

QTEST_MAIN(TestRuns)
#include "test_runs.moc"
