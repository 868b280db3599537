// SPDX-License-Identifier: GPL-3.0-or-later
// Faults of the board and of the link while a zero run, a sample run or a live view is in
// flight, with the real window against the simulated board on a real pseudo-terminal.
// Channel 1 sends a ramp (its count is the line's index in the block) and channel 2 a
// constant, so every number the window keeps or saves can be traced back to what was sent.
// For each fault: the event loop keeps turning, the panes say what happened, the buttons
// come back to a usable state, nothing shown or saved is made up, and the next run works.
#include "../common/fault_fixture.h"

#include "record/run_record.h"

#include <QComboBox>

#include <set>

using namespace korvane;
using namespace korvane::testing;

namespace {

enum class Fault {
    Silence,
    Vanish,
    NotUtf8,
    GarbageAndShort,
    NotHex,
    Clip,
    WrongIdentification,
    Reset,
    Stop,
    Disconnect,
    SlowBoard
};
enum class Mode { Zero, Sample, View };

constexpr int kRate = 100;
constexpr int kLines = 100; // one-second blocks
constexpr double kCal1 = 1.0;
constexpr double kCal2 = 0.5;
constexpr int kCount2 = 1000;
constexpr int kClipCount = 60000;
constexpr int kFaultLine = 40; // lines sent before silence, a vanished port, bad bytes
constexpr int kShortEvery = 10;
constexpr int kGarbageEvery = 7;
constexpr int kNotHexLine = 25;
constexpr int kInterveneAt = 30; // lines sent when the user steps in
constexpr int kMinPrefix = 15;   // lines a block cut short by the user keeps at least
// Longer than the scheduler of a loaded machine may hold a thread back, so a board paced in
// real time is never taken for a silent one.
constexpr int kReadTimeoutMs = 1000;
constexpr double kTolerance = 0.0006; // three decimals
constexpr int kSlowRate = 80;         // what a board that cannot keep up delivers

struct Expectation {
    std::vector<int> indices; // the ramp counts that must arrive, in order
    bool prefix = false;      // instead: 0, 1, ... k-1, cut short by the user
    bool laterSlots = false;  // garbage lines may take time slots of their own
    int count2 = kCount2;
    QStringList pane; // what the panes must show
    // How the record of a sample run says the block ended (any one of them).
    QStringList endReasons = {"end line"};
};

// Short lines ("ABC") take no time slot, so later lines move up by one per short line.
int expectedSlot(int index, const Fault fault) {
    return fault == Fault::GarbageAndShort ? index - index / kShortEvery : index;
}

Expectation expectationFor(Fault fault, Mode mode) {
    Expectation e;
    auto range = [](int from, int to) {
        std::vector<int> v;
        for (int i = from; i < to; ++i)
            v.push_back(i);
        return v;
    };
    e.indices = range(0, kLines);
    switch (fault) {
    case Fault::Silence:
        e.indices = range(0, kFaultLine);
        // What arrived, and why it is short: as a warning for a run, one line in a view.
        e.pane = {QString("%1: %2 of %3 lines received - the board fell silent.\n")
                      .arg(mode == Mode::View ? "Short cycle" : "Block incomplete")
                      .arg(kFaultLine)
                      .arg(kLines)};
        if (mode != Mode::View)
            e.pane << "WARNING\nBlock incomplete";
        e.endReasons = {"the board fell silent"};
        break;
    case Fault::Vanish:
        // Lines still in the pseudo-terminal when the port disappears go with it: the block
        // holds the first lines the host had read, in order (all 40 when it kept up).
        e.indices = range(0, kFaultLine);
        e.prefix = true;
        e.pane = {"Board lost on "};
        if (mode != Mode::View)
            e.pane << "lines received - the port was lost.\n";
        e.endReasons = {"the port was lost"};
        break;
    case Fault::NotUtf8:
        e.indices = range(0, kFaultLine);
        e.pane = {"not valid UTF-8"};
        if (mode != Mode::View)
            e.pane << QString("Block incomplete: %1 of %2 lines received - the board sent bytes "
                              "that are not UTF-8.\n")
                          .arg(kFaultLine)
                          .arg(kLines);
        e.endReasons = {"the board sent bytes that are not UTF-8"};
        break;
    case Fault::GarbageAndShort:
        e.indices.clear();
        for (int i = 0; i < kLines; ++i)
            if ((i + 1) % kShortEvery != 0)
                e.indices.push_back(i);
        e.laterSlots = true;
        e.pane = QStringList{"could not be read"};
        break;
    case Fault::NotHex:
        e.indices.erase(e.indices.begin() + (kNotHexLine - 1));
        e.pane = QStringList{"1 data line(s) of this block could not be read"};
        break;
    case Fault::Clip:
        e.count2 = kClipCount;
        e.pane =
            QStringList{"WARNING\nSome values exceeded the maximum limit of the ADC in that run.\n"
                        "Reduce the offset or gain.\n"};
        break;
    case Fault::WrongIdentification:
        e.prefix = true;
        e.pane = QStringList{"Unrecognised device - connection closed\n"};
        // Stopped, then left: the end line may come before the port is closed.
        e.endReasons = {"stopped by the user", "the board was disconnected"};
        break;
    case Fault::Reset:
        e.prefix = true;
        e.pane = QStringList{"Resetting device... \n"};
        e.endReasons = {"stopped by the user", "the board was reset"};
        break;
    case Fault::Stop:
        // "Stop view" lets the cycle in flight run to its end.
        e.prefix = mode != Mode::View;
        // The stop message stays whole: the final figure never overwrites a later message.
        if (mode != Mode::View)
            e.pane = QStringList{"<0,0,0>... \n"};
        e.endReasons = {"stopped by the user"};
        break;
    case Fault::Disconnect:
        e.prefix = true;
        e.pane = QStringList{"Disconnected. \n"};
        e.endReasons = {"stopped by the user", "the board was disconnected"};
        break;
    case Fault::SlowBoard:
        // Every line comes, late: the time column keeps the requested rate, and a timed
        // run says the board fell behind (a live view does not, every cycle).
        if (mode != Mode::View)
            e.pane = QStringList{"WARNING\nBoard slower than requested: ",
                                 QString(" lines/s delivered, %1 Hz requested - the time column "
                                         "assumes %1 Hz.\n")
                                     .arg(kRate)};
        break;
    }
    return e;
}

sim::Faults boardFaults(Fault fault) {
    sim::Faults f;
    switch (fault) {
    case Fault::Silence:
        f.silenceAfterLines = kFaultLine;
        break;
    case Fault::Vanish:
        f.vanishAfterLines = kFaultLine;
        break;
    case Fault::NotUtf8:
        f.notUtf8Line = kFaultLine + 1;
        break;
    case Fault::GarbageAndShort:
        f.garbageEvery = kGarbageEvery;
        f.shortLineEvery = kShortEvery;
        break;
    case Fault::NotHex:
        f.notHexLine = kNotHexLine;
        break;
    case Fault::Clip:
        f.clipChannel = 2;
        f.clipCount = kClipCount;
        break;
    case Fault::SlowBoard:
        f.maxRateHz = kSlowRate;
        break;
    default:
        break;
    }
    return f;
}

struct Row {
    double t, v1, v2;
};

// Checks rows of one block (or one live-view cycle) against what the board sent: channel 1
// must give back the ramp counts, channel 2 the constant, and every time its line's slot.
// `offset` receives the whole-second offset of a live-view cycle.
QString checkRows(const std::vector<Row>& rows, const Expectation& e, Fault fault, double z1,
                  double z2, bool fullBlock, int* offset = nullptr) {
    std::vector<int> indices;
    const double value2 = e.count2 * kCal2 - z2;
    for (const Row& r : rows) {
        const double count = (r.v1 + z1) / kCal1;
        const long k = std::lround(count);
        if (!std::isfinite(r.v1) || std::abs(count - k) > kTolerance)
            return QString("channel 1 holds %1, not a count the board sent").arg(r.v1);
        if (!std::isfinite(r.v2) || std::abs(r.v2 - value2) > kTolerance)
            return QString("channel 2 holds %1, the board sent %2").arg(r.v2).arg(value2);
        indices.push_back(int(k));
    }
    if (e.prefix && !fullBlock) {
        if (indices.size() < std::size_t(kMinPrefix) || indices.size() > std::size_t(kLines))
            return QString("%1 rows of a block cut short").arg(indices.size());
        for (std::size_t j = 0; j < indices.size(); ++j)
            if (indices[j] != int(j))
                return QString("row %1 holds count %2").arg(j).arg(indices[j]);
    } else {
        std::vector<int> expected = e.indices;
        if (fullBlock) {
            expected.clear();
            for (int i = 0; i < kLines; ++i)
                expected.push_back(i);
        }
        if (indices != expected) {
            QStringList got;
            for (int i : indices)
                got << QString::number(i);
            return "the counts of channel 1 are not those sent: " + got.join(' ');
        }
    }
    // Times: slot / rate, plus the cycle's whole seconds in a live view.
    if (rows.empty())
        return QString();
    const Fault timing = fullBlock ? Fault::Clip : fault;
    const double first = rows.front().t - expectedSlot(indices.front(), timing) / double(kRate);
    const long whole = std::lround(first);
    if (!e.laterSlots || fullBlock) {
        if (std::abs(first - whole) > kTolerance || (offset == nullptr && whole != 0))
            return QString("the first row's time %1 is not its slot").arg(rows.front().t);
    }
    if (offset)
        *offset = int(whole);
    double previous = -1;
    for (std::size_t j = 0; j < rows.size(); ++j) {
        const double slot = (rows[j].t - whole) * kRate;
        const long s = std::lround(slot);
        if (std::abs(slot - s) > kTolerance * kRate)
            return QString("time %1 is not on a slot").arg(rows[j].t);
        const int want = expectedSlot(indices[j], timing);
        if ((e.laterSlots && !fullBlock) ? (s < want || s <= previous) : s != want)
            return QString("count %1 has time %2, its slot is %3")
                .arg(indices[j])
                .arg(rows[j].t)
                .arg(want);
        previous = double(s);
    }
    return QString();
}

std::vector<Row> rowsOf(const ResultText& file) {
    std::vector<Row> rows;
    for (const auto& cells : file.rows) {
        const auto number = [](const QString& text) {
            return cellNumber(text).value_or(std::numeric_limits<double>::quiet_NaN());
        };
        rows.push_back({number(cells[0]), number(cells[1]), number(cells[2])});
    }
    return rows;
}

std::vector<Row> rowsOf(const Table& table) {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < table.rows(); ++i)
        rows.push_back({table.time[i], table.columns[0][i], table.columns[1][i]});
    return rows;
}

double mean(const std::vector<double>& x) {
    double s = 0;
    for (double v : x)
        s += v;
    return s / double(x.size());
}

double sampleStdev(const std::vector<double>& x) {
    const double m = mean(x);
    double s = 0;
    for (double v : x)
        s += (v - m) * (v - m);
    return std::sqrt(s / double(x.size() - 1));
}

// A short3 entry against the exact figure: three significant digits.
bool agrees(const QString& cell, double exact) {
    const auto value = cellNumber(cell);
    if (!value || !std::isfinite(*value))
        return false;
    return std::abs(*value - exact) <= 0.006 * std::abs(exact) + 1e-12;
}

// The results file and the filtered file of one sample run, checked against the rows the
// board sent. "nan" is allowed only where a figure is undefined: the intermittency of the
// constant channel, and the standard deviations of a block of one row.
QString checkSavedRun(const QString& dir, int run, const Expectation& e, Fault fault, double z1,
                      double z2, bool fullBlock) {
    const FolderContents folder = folderContents(dir);
    if (!folder.other.isEmpty())
        return "left in the save folder: " + folder.other.join(", ");
    const QString name = fileOfRun(folder.results, run);
    if (name.isEmpty())
        return QString("no single results file of run %1 in %2")
            .arg(run)
            .arg(folder.results.join(", "));
    const ResultText results = readResultText(dir + "/" + name, true);
    if (!results.error.isEmpty())
        return name + ": " + results.error;
    if (results.comment != "fault table")
        return name + ": the comment reads " + results.comment;
    if (results.header != QStringList({"Time", "Chan_1", "Chan_2"}))
        return name + ": header " + results.header.join(',');
    const std::vector<Row> rows = rowsOf(results);
    if (const QString error = checkRows(rows, e, fault, z1, z2, fullBlock); !error.isEmpty())
        return name + ": " + error;

    std::vector<double> c1, c2;
    for (const Row& r : rows) {
        c1.push_back(r.v1);
        c2.push_back(r.v2);
    }
    const bool oneRow = rows.size() == 1;
    const std::vector<std::pair<QString, std::array<double, 2>>> figures = {
        {"Average", {mean(c1), mean(c2)}},
        {"Min", {*std::min_element(c1.begin(), c1.end()), *std::min_element(c2.begin(), c2.end())}},
        {"Max", {*std::max_element(c1.begin(), c1.end()), *std::max_element(c2.begin(), c2.end())}},
    };
    if (*summaryLine(results, "Channels") != QStringList({"1", "2"}))
        return name + ": the summary's channels";
    for (const auto& [caption, exact] : figures) {
        const QStringList& cells = *summaryLine(results, caption);
        for (int c = 0; c < 2; ++c)
            if (!agrees(cells.value(c), exact[c]))
                return QString("%1: %2 of channel %3 reads %4, the rows give %5")
                    .arg(name, caption)
                    .arg(c + 1)
                    .arg(cells.value(c))
                    .arg(exact[c]);
    }
    const QStringList& stdevs = *summaryLine(results, "StDev");
    if (oneRow ? stdevs != QStringList({"nan", "nan"})
               : (!agrees(stdevs.value(0), sampleStdev(c1)) || stdevs.value(1) != "0.0"))
        return name + ": StDev reads " + stdevs.join(' ');
    const QStringList& inter = *summaryLine(results, "Intermittency");
    const auto k1 = cellNumber(inter.value(0));
    if (!k1 || !std::isfinite(*k1) || *k1 <= 0 || inter.value(1) != "nan")
        return name + ": Intermittency reads " + inter.join(' ');

    // The filtered file: same rows and times; the constant stays constant.
    const QString filtName = fileOfRun(folder.filtered, run);
    if (rows.size() <= 12)
        return filtName.isEmpty() ? QString() : name + ": a filtered file for too short a block";
    if (filtName.isEmpty())
        return QString("no filtered file of run %1").arg(run);
    const ResultText filtered = readResultText(dir + "/" + filtName, false);
    if (!filtered.error.isEmpty())
        return filtName + ": " + filtered.error;
    const std::vector<Row> frows = rowsOf(filtered);
    if (frows.size() != rows.size())
        return QString("%1: %2 rows, the raw block has %3")
            .arg(filtName)
            .arg(frows.size())
            .arg(rows.size());
    for (std::size_t j = 0; j < rows.size(); ++j) {
        if (std::abs(frows[j].t - rows[j].t) > kTolerance || !std::isfinite(frows[j].v1) ||
            std::abs(frows[j].v2 - rows[j].v2) > 2 * kTolerance)
            return QString("%1: row %2 reads %3 %4 %5")
                .arg(filtName)
                .arg(j)
                .arg(frows[j].t)
                .arg(frows[j].v1)
                .arg(frows[j].v2);
    }
    return QString();
}

// The record of a sample run: its accounting, and the counts exactly as the board sent the
// lines the results file holds.
QString checkRecordOfRun(const QString& dir, int run, const Expectation& e, Fault fault,
                         double z1) {
    const FolderContents folder = folderContents(dir);
    const QString name = fileOfRun(folder.records, run);
    if (name.isEmpty())
        return QString("no single record of run %1 in %2").arg(run).arg(folder.records.join(", "));
    QString error;
    const auto read = readRunRecord(dir + "/" + name, &error);
    if (!read)
        return name + ": " + error;
    const RecordContent& c = read->content;
    const ResultText results = readResultText(dir + "/" + fileOfRun(folder.results, run), true);
    const std::vector<Row> rows = rowsOf(results);
    if (c.linesExpected != kLines)
        return QString("%1: %2 lines expected").arg(name).arg(c.linesExpected);
    const qint64 shortLines = fault == Fault::GarbageAndShort ? kLines / kShortEvery : 0;
    if (c.linesReceived - c.skippedLines - c.ignoredLines != qint64(rows.size()) ||
        c.ignoredLines != shortLines)
        return QString("%1: %2 lines received, %3 skipped, %4 ignored, and %5 rows saved")
            .arg(name)
            .arg(c.linesReceived)
            .arg(c.skippedLines)
            .arg(c.ignoredLines)
            .arg(rows.size());
    if (!e.endReasons.contains(c.endReason))
        return QString("%1: the block ended by \"%2\", not %3")
            .arg(name, c.endReason, e.endReasons.join(" or "));
    // The user's stop comes first in every intervention; bytes that are not UTF-8 make the
    // host stop the board itself.
    const bool stopped = fault == Fault::Stop || fault == Fault::Reset ||
                         fault == Fault::Disconnect || fault == Fault::WrongIdentification ||
                         fault == Fault::NotUtf8;
    if (c.stopRequested != stopped)
        return QString("%1: stop requested reads %2").arg(name).arg(c.stopRequested);
    if (fault == Fault::SlowBoard && !(c.deliveredRateHz && *c.deliveredRateHz > kSlowRate * 0.9 &&
                                       *c.deliveredRateHz < kSlowRate * 1.1))
        return QString("%1: delivered at %2 lines/s, the board sent %3")
            .arg(name)
            .arg(c.deliveredRateHz.value_or(-1))
            .arg(kSlowRate);
    if (c.block->counts.size() != 2 * rows.size())
        return QString("%1: %2 counts for %3 rows")
            .arg(name)
            .arg(c.block->counts.size())
            .arg(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const long sent = std::lround((rows[i].v1 + z1) / kCal1);
        if (c.block->counts[2 * i] != sent || c.block->counts[2 * i + 1] != e.count2)
            return QString("%1: row %2 holds counts %3 %4, the board sent %5 %6")
                .arg(name)
                .arg(i)
                .arg(c.block->counts[2 * i])
                .arg(c.block->counts[2 * i + 1])
                .arg(sent)
                .arg(e.count2);
    }
    return QString();
}

// The rows of a live view's window, split into cycles (the ramp starts again at 0 in each).
QString checkViewWindow(const Table& window, const Expectation& e, Fault fault, bool fullBlocks) {
    const std::vector<Row> rows = rowsOf(window);
    if (rows.empty())
        return "the live view holds no rows";
    std::vector<std::vector<Row>> cycles(1);
    for (std::size_t j = 0; j < rows.size(); ++j) {
        if (j > 0 && rows[j].v1 <= rows[j - 1].v1)
            cycles.emplace_back();
        cycles.back().push_back(rows[j]);
    }
    int previousOffset = -1;
    for (std::size_t c = 0; c < cycles.size(); ++c) {
        // When the user cuts a cycle short, only the last cycle is cut.
        const bool full = fullBlocks || (e.prefix && c + 1 < cycles.size());
        int offset = 0;
        if (const QString error = checkRows(cycles[c], e, fault, 0.0, 0.0, full, &offset);
            !error.isEmpty())
            return QString("cycle %1 of %2: %3").arg(c + 1).arg(cycles.size()).arg(error);
        if (!e.laterSlots && offset <= previousOffset)
            return QString("cycle %1 starts at %2 s, after a cycle at %3 s")
                .arg(c + 1)
                .arg(offset)
                .arg(previousOffset);
        previousOffset = offset;
    }
    return QString();
}

// After a run has wound up: run buttons ready when connected, the way back in when not (or
// the way out of waiting for a lost board).
QString checkButtons(AcquisitionWindow& w) {
    QStringList problems;
    auto expect = [&](bool ok, const QString& what) {
        if (!ok)
            problems << what;
    };
    if (w.isConnected()) {
        expect(!button(w, "btnStop")->isEnabled(), "Stop sample enabled");
        expect(button(w, "btnView")->isEnabled(), "View disabled");
        expect(button(w, "btnView")->text() == "View raw data",
               "View reads " + button(w, "btnView")->text());
        expect(button(w, "btnZero")->isEnabled(), "Acquire zeros disabled");
        expect(look(w, "btnZero") == "ready", "Acquire zeros looks " + look(w, "btnZero"));
        expect(button(w, "btnZero")->text() == "Acquire zeros",
               "Acquire zeros reads " + button(w, "btnZero")->text());
        expect(button(w, "btnAcq")->text() == "Acquire sample",
               "Acquire sample reads " + button(w, "btnAcq")->text());
    } else {
        const QString connect =
            w.session().phase() == Phase::Reconnecting ? "Disconnect" : "Connect";
        expect(button(w, "btnConnect")->isEnabled(), "Connect disabled");
        expect(button(w, "btnConnect")->text() == connect,
               "Connect reads " + button(w, "btnConnect")->text());
        for (const char* name : {"btnAcq", "btnZero", "btnStop", "btnView"})
            expect(!button(w, name)->isEnabled(), QString(name) + " enabled while disconnected");
    }
    return problems.join("; ");
}

WindowTiming timing() {
    WindowTiming t = fastTiming();
    t.readTimeoutMs = kReadTimeoutMs;
    return t;
}

// The commands the board received from the last start command on.
QStringList sinceLastStart(const sim::SimulatedBoard& board) {
    const QStringList all = board.receivedCommands();
    for (qsizetype i = all.size() - 1; i >= 0; --i)
        if (all[i] != protocol::kStop && all[i].count(',') == 2)
            return all.mid(i);
    return {};
}

class Rig {
public:
    Rig() {
        sim::BoardConfig config = rampAndConstantBoard(kCount2);
        board_ = startBoard(config);
        std::vector<std::pair<QString, QString>> values = {{"rate", QString::number(kRate)},
                                                           {"zerotime", "1"},
                                                           {"maintime", "1"},
                                                           {"dir", files_.path()},
                                                           {"prefix", "run_"},
                                                           {"subtract", "1"},
                                                           {"save", "1"},
                                                           {"filt", "1"},
                                                           {"order", "3"},
                                                           {"cut", "10"},
                                                           {"decimal", "3"},
                                                           {"cal_1", "1"},
                                                           {"cal_2", "0.5"},
                                                           {"zero_1", "0"},
                                                           {"zero_2", "0"}};
        for (int n = 1; n <= 16; ++n)
            values.emplace_back(QString("c%1").arg(n), n <= 2 ? "1" : "0");
        writeSettingsFile(settings_, values);
        sim::SimulatedBoard* live = board_.get();
        // A board that comes back after vanishing is listed at its new path.
        window_ = std::make_unique<AcquisitionWindow>(whilePluggedIn(*live), timing());
        setField(*window_, "entComment", "fault table");
    }
    AcquisitionWindow& w() { return *window_; }
    sim::SimulatedBoard& board() { return *board_; }
    QString dir() const { return files_.path(); }

private:
    SettingsFolder settings_;
    QTemporaryDir files_;
    std::unique_ptr<sim::SimulatedBoard> board_;
    std::unique_ptr<AcquisitionWindow> window_;
};

double zeroField(const QWidget& w, int n) {
    return cellNumber(fieldText(w, qPrintable(QString("entZero%1").arg(n))))
        .value_or(std::numeric_limits<double>::quiet_NaN());
}

// A zero run with the board sending flat out and no fault.
bool cleanZeroRun(Rig& rig) {
    rig.board().setFaults({});
    rig.board().setFlatOut(true);
    QPushButton* zero = button(rig.w(), "btnZero");
    if (!zero->isEnabled())
        return false;
    zero->click();
    return waitRunEnd(rig.w()) &&
           std::abs(zeroField(rig.w(), 1) - (kLines - 1) / 2.0 * kCal1) < kTolerance &&
           std::abs(zeroField(rig.w(), 2) - kCount2 * kCal2) < kTolerance;
}

bool waitMidBlock(sim::SimulatedBoard& board) {
    return QTest::qWaitFor(
        [&] {
            return board.blockInProgress() && board.linesSentInBlock() >= kInterveneAt &&
                   board.linesSentInBlock() < kLines - 20;
        },
        korvane::testing::kPatienceMs);
}

} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Mode)

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void faultDuringARun_data() {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<Mode>("mode");
        const std::pair<Fault, const char*> faults[] = {
            {Fault::Silence, "silence after 40 lines"},
            {Fault::Vanish, "port vanishes after 40 lines"},
            {Fault::NotUtf8, "bytes that are not UTF-8"},
            {Fault::GarbageAndShort, "garbage and short lines"},
            {Fault::NotHex, "a group that is not hexadecimal"},
            {Fault::Clip, "counts over the converter's limit"},
            {Fault::WrongIdentification, "wrong identification on reconnecting"},
            {Fault::Reset, "reset during the block"},
            {Fault::Stop, "stop during the block"},
            {Fault::Disconnect, "disconnect during the block"},
            {Fault::SlowBoard, "a board slower than the rate asked"},
        };
        const std::pair<Mode, const char*> modes[] = {
            {Mode::Zero, "zero run"}, {Mode::Sample, "sample run"}, {Mode::View, "live view"}};
        for (const auto& [fault, faultName] : faults)
            for (const auto& [mode, modeName] : modes)
                QTest::newRow(qPrintable(QString("%1, %2").arg(faultName, modeName)))
                    << fault << mode;
    }

    void faultDuringARun() {
        QFETCH(Fault, fault);
        QFETCH(Mode, mode);
        Rig rig;
        AcquisitionWindow& w = rig.w();
        sim::SimulatedBoard& board = rig.board();
        QVERIFY(waitConnected(w));
        if (mode == Mode::Sample)
            QVERIFY2(cleanZeroRun(rig), "the zero run before the sample run failed");
        const double z1 = mode == Mode::Sample ? zeroField(w, 1) : 0.0;
        const double z2 = mode == Mode::Sample ? zeroField(w, 2) : 0.0;
        const Expectation e = expectationFor(fault, mode);

        // The faulty run, with the board paced in real time.
        board.setFaults(boardFaults(fault));
        board.setFlatOut(false);
        StallProbe probe;
        probe.start();
        const char* start = mode == Mode::Zero     ? "btnZero"
                            : mode == Mode::Sample ? "btnAcq"
                                                   : "btnView";
        QVERIFY(button(w, start)->isEnabled());
        button(w, start)->click();
        QVERIFY(mode == Mode::View ? w.isViewing() : w.isRunning());

        const bool intervene = fault == Fault::WrongIdentification || fault == Fault::Reset ||
                               fault == Fault::Stop || fault == Fault::Disconnect;
        if (intervene) {
            if (mode == Mode::View)
                QVERIFY(QTest::qWaitFor([&] { return w.viewCount() >= 1; },
                                        korvane::testing::kPatienceMs));
            QVERIFY(waitMidBlock(board));
            // The connection buttons stay locked while a block is read; "Stop sample" (or
            // leaving the view) gives them back with the block still in flight.
            QPushButton* stop = button(w, mode == Mode::View ? "btnView" : "btnStop");
            QVERIFY(stop->isEnabled());
            stop->click();
            if (fault != Fault::Stop) {
                QPushButton* next = button(w, fault == Fault::Reset ? "btnReset" : "btnConnect");
                QVERIFY2(next->isEnabled(), "the connection buttons are still locked");
                next->click();
            }
        } else if (mode == Mode::View) {
            // Two cycles with the fault (the vanished port ends the view by itself).
            QVERIFY(QTest::qWaitFor([&] { return w.viewCount() >= 2 || !w.isViewing(); },
                                    korvane::testing::kPatienceMs));
            if (w.isViewing())
                button(w, "btnView")->click();
        }
        QVERIFY2(waitForIdle(w), "the run did not wind up");

        if (fault == Fault::WrongIdentification) {
            QVERIFY(!w.isConnected());
            board.setFaults([] {
                sim::Faults f;
                f.wrongIdentifications = -1;
                return f;
            }());
            QVERIFY(button(w, "btnConnect")->isEnabled());
            button(w, "btnConnect")->click();
            QVERIFY(waitForPane(w, "Unrecognised device - connection closed\n"));
            QVERIFY(!w.isConnected());
        }
        if (fault == Fault::Reset)
            QVERIFY2(waitConnected(w), "no reconnection after the reset");
        if (fault == Fault::NotUtf8 && mode != Mode::View) {
            // A block given up by the host is stopped on the board too; left running, its
            // lines and end line would land in the next block.
            const QStringList commands = sinceLastStart(board);
            QVERIFY2(commands.contains(protocol::kStop),
                     qPrintable("sent since the start: " + commands.join(' ')));
        }
        probe.stop();

        // Shown, not asserted: on a busy machine or under a sanitizer any threshold fails by
        // chance (seen: 676 ms under ThreadSanitizer). bench_app measures the stalls.
        qInfo("longest stall of the event loop: %.1f ms", probe.maxGapMs());
        for (const QString& text : e.pane)
            QVERIFY2(panes(w).contains(text),
                     qPrintable("no \"" + text + "\"; the panes read:\n" + panes(w)));
        // The one undefined figure is named as such; no other "nan" reaches the panes.
        QVERIFY2(!QString(panes(w))
                      .remove("Channel 2 does not vary after filtering: its intermittency is "
                              "undefined (nan).")
                      .contains("nan"),
                 qPrintable("the panes read:\n" + panes(w)));
        const QString buttons = checkButtons(w);
        QVERIFY2(buttons.isEmpty(), qPrintable(buttons));

        // Nothing made up: what the window keeps and saves is what the board sent.
        switch (mode) {
        case Mode::Zero: {
            QVERIFY(folderContents(rig.dir()).results.isEmpty());
            const double zero2 = e.count2 * kCal2;
            QVERIFY2(std::abs(zeroField(w, 2) - zero2) < kTolerance,
                     qPrintable(fieldText(w, "entZero2")));
            const double zero1 = zeroField(w, 1);
            if (e.prefix) {
                // The mean of 0 .. k-1 is (k - 1) / 2.
                const double k = 2 * zero1 + 1;
                QVERIFY2(std::abs(k - std::round(k)) < 2 * kTolerance && k >= kMinPrefix &&
                             k <= kLines,
                         qPrintable(fieldText(w, "entZero1")));
            } else {
                double sum = 0;
                for (int i : e.indices)
                    sum += i * kCal1;
                QVERIFY2(std::abs(zero1 - sum / double(e.indices.size())) < kTolerance,
                         qPrintable(fieldText(w, "entZero1")));
            }
            break;
        }
        case Mode::Sample: {
            QCOMPARE(fieldText(w, "entRun"), QString("2"));
            QVERIFY2(panes(w).contains("Written data to " + rig.dir()),
                     qPrintable("the panes read:\n" + panes(w)));
            const QString error = checkSavedRun(rig.dir(), 1, e, fault, z1, z2, false);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            const QString record = checkRecordOfRun(rig.dir(), 1, e, fault, z1);
            QVERIFY2(record.isEmpty(), qPrintable(record));
            break;
        }
        case Mode::View: {
            QVERIFY2(QDir(rig.dir()).isEmpty(), "a live view saved files");
            const QString error = checkViewWindow(w.viewVals(), e, fault, false);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            break;
        }
        }

        // The way back: plug the board in again, or connect again. A block the board may
        // still be sending is let run out first.
        board.setFaults({});
        board.setFlatOut(true);
        QVERIFY(QTest::qWaitFor([&] { return !board.blockInProgress(); },
                                korvane::testing::kPatienceMs));
        QTest::qWait(50);
        if (fault == Fault::Vanish) {
            QVERIFY(board.restart()); // the window finds it again by itself
        } else if (!w.isConnected()) {
            QVERIFY(button(w, "btnConnect")->isEnabled());
            button(w, "btnConnect")->click();
        }
        QVERIFY2(waitConnected(w), "no connection for the next run");

        // The next run works and gets the whole block.
        Expectation clean; // every line, nothing wrong
        clean.indices = expectationFor(Fault::Stop, Mode::View).indices;
        switch (mode) {
        case Mode::Zero:
            QVERIFY2(cleanZeroRun(rig), qPrintable(fieldText(w, "entZero1")));
            break;
        case Mode::Sample: {
            if (!button(w, "btnAcq")->isEnabled())
                QVERIFY(cleanZeroRun(rig)); // a new connection asks for zeros first
            const int run = fieldText(w, "entRun").toInt();
            const double n1 = zeroField(w, 1), n2 = zeroField(w, 2);
            QVERIFY(button(w, "btnAcq")->isEnabled());
            button(w, "btnAcq")->click();
            QVERIFY(waitRunEnd(w));
            const QString error = checkSavedRun(rig.dir(), run, clean, Fault::Clip, n1, n2, true);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(fieldText(w, "entRun"), QString::number(run + 1));
            break;
        }
        case Mode::View: {
            QVERIFY(button(w, "btnView")->isEnabled());
            button(w, "btnView")->click();
            QVERIFY2(
                QTest::qWaitFor([&] { return w.viewCount() >= 2; }, korvane::testing::kPatienceMs),
                qPrintable(QString("%1 cycles; sent: %2; the panes read:\n%3")
                               .arg(w.viewCount())
                               .arg(board.receivedCommands().join(' '), panes(w))));
            button(w, "btnView")->click();
            QVERIFY(waitForIdle(w));
            const QString error = checkViewWindow(w.viewVals(), clean, Fault::Clip, true);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            break;
        }
        }
        QVERIFY2(checkButtons(w).isEmpty(), qPrintable(checkButtons(w)));
    }
};

QTEST_MAIN(TestFaults)
#include "test_faults.moc"
