// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated board's lines without a port: formats, signals, faults, command splitting.

#include "device/sim/block_source.h"

#include <QTest>

#include <algorithm>
#include <cctype>
#include <cmath>

using namespace korvane::sim;
using korvane::protocol::hexField;
using korvane::protocol::StartRequest;

// QTest keeps table columns in QVariant, so both types used in addColumn() and QFETCH() are
// declared as metatypes, at global scope because the macro specialises a Qt template.
Q_DECLARE_METATYPE(korvane::sim::Faults)
using StringList = std::vector<std::string>;
Q_DECLARE_METATYPE(StringList)

namespace {

// A value with a few members set, without spelling out the rest.
template <typename T, typename Edit> T with(Edit edit) {
    // Fields that the edit leaves alone keep T's own default initialisers, so a test names just
    // what it changes.
    T value;
    edit(value);
    return value;
}

// Without an offset the field stays empty rather than zero, which leaves the source to choose one
// for each channel.
ChannelSignal signalOf(SignalKind kind, std::optional<double> offset = std::nullopt) {
    ChannelSignal signal;
    signal.kind = kind;
    signal.offset = offset;
    return signal;
}

// A plan lasting `tenths` tenths of a second at `rate` lines per second. Bit 0 of the mask is
// channel 1 and bit 15 is channel 16. Seed, block number and faults stay at their defaults, so
// equal arguments describe equal blocks.
BlockPlan plan(std::uint64_t tenths, std::uint32_t mask, std::uint64_t rate,
               ChannelSignal signal = {}) {
    BlockPlan p;
    p.request = StartRequest{tenths, mask, rate};
    // Every channel gets the same signal, acquired or not; the mask alone decides which ones reach
    // the line.
    p.channelSignals.fill(signal);
    return p;
}

// The block's lines without their line feeds; garbage lines included.
QList<QByteArray> lines(BlockPlan p) {
    // The source takes the plan over, and one string collects the whole block, since
    // appendNextLine() adds to what is there.
    BlockSource source(std::move(p));
    std::string out;
    while (!source.atEnd())
        source.appendNextLine(out);
    // A text ending in a line feed splits into one empty piece too many, and an empty block into a
    // single empty piece. Removing one empty piece at the end makes the list size equal the number
    // of lines sent.
    QList<QByteArray> result = QByteArray::fromStdString(out).split('\n');
    if (!result.isEmpty() && result.back().isEmpty())
        result.removeLast();
    return result;
}

// `k` is the position within the line, counted from 0, not a channel number: with mask 0x13, k = 2
// is channel 5. Unreadable text gives -1, which no 16-bit count can equal.
int group(const QByteArray& line, int k) {
    // The string_view below points into this copy, so it has to be a named variable that outlives
    // the call.
    const QByteArray text = line.mid(k * 4, 4);
    return korvane::protocol::readGroup(
               std::string_view(text.constData(), std::size_t(text.size())))
        .value_or(-1);
}

// Fourth central moment over the square of the second. For {0, 0, 0, 4} the mean is 1, m2 = 12/4 =
// 3 and m4 = 84/4 = 21, giving 21/9, about 2.33. The samples must be neither empty nor all equal,
// or the result is a division by zero.
double flatness(const std::vector<double>& x) {
    double mean = 0;
    for (double v : x)
        mean += v;
    mean /= static_cast<double>(x.size());
    double m2 = 0, m4 = 0;
    for (double v : x) {
        // Already the squared deviation, so d * d below is the fourth power.
        const double d = (v - mean) * (v - mean);
        m2 += d;
        m4 += d * d;
    }
    m2 /= static_cast<double>(x.size());
    m4 /= static_cast<double>(x.size());
    return m4 / (m2 * m2);
}

} // namespace

// Most tests build a BlockPlan with plan(), turn it into text with lines() and check single groups
// with group(). The class has no members, so slots share no state and can run in any order; each
// slot with a matching _data slot runs once per row of that table.
class TestBlockSource : public QObject {
    Q_OBJECT
private slots:
    void groupsFollowAscendingChannels() {
        // Channels 1, 2 and 5: three groups, each near its own channel's offset.
        const auto block = lines(plan(10, 0x13, 100));
        QCOMPARE(block.size(), 100);
        for (const QByteArray& line : block) {
            // Three channels at four hex digits each, with no separator between them.
            QCOMPARE(line.size(), 12);
            QCOMPARE(line, line.toUpper());
            const int channels[] = {1, 2, 5};
            for (int k = 0; k < 3; ++k)
                QVERIFY2(std::abs(group(line, k) - defaultOffset(channels[k])) < 300,
                         line.constData());
        }
    }

    // Lines are tenths * rate / 10, rounded down: 5 tenths at 3 Hz is 1.5, so 1 line.
    void lineCount_data() {
        QTest::addColumn<quint64>("tenths");
        QTest::addColumn<quint64>("rate");
        QTest::addColumn<quint64>("expected");
        QTest::newRow("1 s at 100 Hz") << quint64(10) << quint64(100) << quint64(100);
        QTest::newRow("half lines round down") << quint64(5) << quint64(3) << quint64(1);
        QTest::newRow("no time") << quint64(0) << quint64(100) << quint64(0);
        // The product does not fit in 64 bits; the count must stop at the largest value instead of
        // wrapping to a small one.
        QTest::newRow("saturates") << ~quint64(0) << ~quint64(0) << ~quint64(0);
    }
    void lineCount() {
        QFETCH(quint64, tenths);
        QFETCH(quint64, rate);
        QFETCH(quint64, expected);
        // Only the count is asked for, never the lines, otherwise the saturating row would not
        // finish.
        QCOMPARE(BlockSource(plan(tenths, 1, rate)).lineCount(), expected);
    }

    void seedsMakeBlocksRepeatable() {
        const auto reference = lines(plan(10, 0x13, 100));
        QCOMPARE(lines(plan(10, 0x13, 100)), reference);
        BlockPlan otherSeed = plan(10, 0x13, 100);
        // Seed and block number each have to alter the noise on their own, so that successive
        // blocks of one run differ too.
        otherSeed.seed = 2;
        QVERIFY(lines(otherSeed) != reference);
        BlockPlan nextBlock = plan(10, 0x13, 100);
        nextBlock.blockNumber = 1;
        QVERIFY(lines(nextBlock) != reference);
        // Channel 5 reads the same whether or not channels 1 and 2 are acquired too.
        const auto alone = lines(plan(10, 0x10, 100));
        // Mask 0x10 leaves channel 5 as the only group, while in the reference it is the third, at
        // character 8. Equality means a channel's noise does not depend on how many others are
        // drawn beside it.
        for (int i = 0; i < reference.size(); ++i)
            QCOMPARE(alone[i], reference[i].mid(8, 4));
    }

    // A hot wire at a steady 9 m/s sends exactly the law's voltage in counts; with turbulence
    // the counts scatter around it. Parsed from the command line's form.
    void kingLawCounts() {
        QString error;
        auto king = parseSignal(u"king,king-a=1.5,king-b=0.8,king-n=0.5,velocity=9,"
                                u"turbulence=0,volts-per-count=0.0002",
                                &error);
        QVERIFY2(king, qPrintable(error));
        // 3.0 is 9 to the power 0.5, so the voltage is sqrt(1.5 + 0.8 * 3) = sqrt(3.9), about
        // 1.97484 V, and at 0.0002 V per count that rounds to 9874.
        const int expected = int(std::lround(std::sqrt(1.5 + 0.8 * 3.0) / 0.0002));
        for (const QByteArray& line : lines(plan(10, 0x1, 50, *king)))
            QCOMPARE(group(line, 0), expected);
        king->turbulence = 0.05;
        int differing = 0;
        for (const QByteArray& line : lines(plan(10, 0x1, 50, *king)))
            differing += group(line, 0) != expected;
        // Not all 50 are required to differ, because a fluctuation may still round to the steady
        // count.
        QVERIFY(differing > 40);
        // A zero exponent would remove the velocity from the law, and the parser refuses it. The
        // error argument may be left out.
        QVERIFY(!parseSignal(u"king,king-n=0"));
    }

    // The AR(1) noise has the standard deviation and lag-one correlation it is made with, so
    // its integral scale is the one asked; with integral-time below half a sample it is white.
    void ar1NoiseHasItsVarianceAndCorrelation() {
        QString error;
        const auto ar1 = parseSignal(u"ar1,offset=30000,noise=300,integral-time=0.01", &error);
        QVERIFY2(ar1, qPrintable(error));
        // With integral time T and sample interval dt the coefficient is (2T - dt)/(2T + dt): 0.01
        // s at 1 kHz gives 0.019/0.021 = 19/21. The sum dt/2 * (1 + phi)/(1 - phi) then returns
        // exactly 0.01 s.
        QCOMPARE(ar1Coefficient(0.01, 1000), 19.0 / 21.0);
        // 0.4 ms is less than half the 1 ms interval, where the same formula would turn negative;
        // the coefficient is held at 0 instead.
        QCOMPARE(ar1Coefficient(0.0004, 1000), 0.0);
        std::vector<double> x;
        for (const QByteArray& line : lines(plan(800, 0x1, 1000, *ar1)))
            x.push_back(group(line, 0));
        QCOMPARE(x.size(), std::size_t(80000));
        double mean = 0;
        for (double v : x)
            mean += v / double(x.size());
        // Sums for lag zero and lag one, both left undivided because their ratio is the
        // correlation. The last sample has no successor, so c1 has one term fewer, negligible
        // among 80000.
        double c0 = 0, c1 = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            c0 += (x[i] - mean) * (x[i] - mean);
            if (i + 1 < x.size())
                c1 += (x[i] - mean) * (x[i + 1] - mean);
        }
        // The variance of a sample variance with N = 80000 (1 - phi)/(1 + phi) ~ 4000
        // independent samples is ~2 % of it; the lag-one estimate's spread ~0.003.
        QVERIFY2(std::abs(std::sqrt(c0 / double(x.size())) / 300 - 1) < 0.05,
                 qPrintable(QString::number(std::sqrt(c0 / double(x.size())))));
        QVERIFY2(std::abs(c1 / c0 - 19.0 / 21.0) < 0.02, qPrintable(QString::number(c1 / c0)));
        // Correlated samples average out more slowly: the standard error of the mean is 300 *
        // sqrt(2T/duration) = 300 * sqrt(0.02/80), about 4.7 counts, so five of them allow about
        // 24.
        QVERIFY(std::abs(mean - 30000) < 5 * 300 * std::sqrt(2 * 0.01 / 80.0));
        QVERIFY(!parseSignal(u"ar1,integral-time=0"));
    }

    void signalKinds() {
        // 1234.4 rounds to 1234, which is 04D2 in hex, repeated for the two channels of mask 0x3.
        const ChannelSignal constant = signalOf(SignalKind::Constant, 1234.4);
        for (const QByteArray& line : lines(plan(10, 0x3, 50, constant)))
            QCOMPARE(line, QByteArray("04D204D2"));

        // Values outside 0 to 65535 are clamped to the nearer end; wrapping would turn -5 into
        // FFFB.
        const ChannelSignal low = signalOf(SignalKind::Constant, -5);
        QCOMPARE(lines(plan(1, 1, 10, low)).front(), QByteArray("0000"));
        const ChannelSignal high = signalOf(SignalKind::Constant, 70000);
        QCOMPARE(lines(plan(1, 1, 10, high)).front(), QByteArray("FFFF"));

        const ChannelSignal ramp = signalOf(SignalKind::Ramp);
        const auto ramped = lines(plan(700, 0x8001, 1000, ramp));
        QCOMPARE(ramped.size(), 70000);
        for (int i : {0, 1, 65535, 65536, 69999})
            QCOMPARE(ramped[i], hexField(i % 65536) + hexField(i % 65536));

        // 2.5 Hz sine of amplitude 1000 around 30000 at 100 Hz: 40 samples a period.
        ChannelSignal sine = signalOf(SignalKind::Sine, 30000);
        sine.noise = 0;
        sine.frequencyHz = 2.5;
        const auto wave = lines(plan(10, 1, 100, sine));
        QCOMPARE(group(wave[0], 0), 30000);
        QCOMPARE(group(wave[10], 0), 31000);
        QCOMPARE(group(wave[20], 0), 30000);
        QCOMPARE(group(wave[30], 0), 29000);
        QCOMPARE(group(wave[50], 0), 31000);
    }

    void replayCyclesAndPicksChannelsByMask() {
        // The text mixes a comment, CRLF endings and blank lines, none of which may count as a
        // sample.
        QByteArray text = "# two samples\n";
        for (int row = 0; row < 2; ++row) {
            for (int c = 1; c <= kChannelCount; ++c)
                text += QByteArray::number(row * 100 + c) + (c < kChannelCount ? " " : "\r\n");
            text += "\n";
        }
        auto table = parseReplay(text);
        QVERIFY(table);
        QCOMPARE(table->size(), std::size_t(2));
        // Five lines from a table of two rows force the replay to start over; mask 0x8005 has bits
        // 0, 2 and 15 set.
        BlockPlan p = plan(5, 0x8005, 10, signalOf(SignalKind::Replay));
        p.replay = std::make_shared<const ReplayTable>(*table);
        const auto block = lines(p);
        QCOMPARE(block.size(), 5);
        // Channels 1, 3 and 16 of rows 0, 1, 0, 1, 0.
        for (int i = 0; i < 5; ++i) {
            const int base = (i % 2) * 100;
            QCOMPARE(block[i], hexField(base + 1) + hexField(base + 3) + hexField(base + 16));
        }
    }

    // Messages give the line number in the text, counted from 1; a text without samples has no
    // line to blame, so its message has no number.
    void replayFileErrors_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        const QByteArray good = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n";
        QTest::newRow("too few counts")
            << QByteArray(good + "1 2 3\n") << QString("line 2: expected 16 counts, found 3");
        QTest::newRow("not a number") << QByteArray("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 x6\n")
                                      << QString("line 1: \"x6\" is not a whole number");
        QTest::newRow("decimal point") << QByteArray("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 1.5\n")
                                       << QString("line 1: \"1.5\" is not a whole number");
        QTest::newRow("empty") << QByteArray("\n# nothing\n") << QString("no samples");
    }
    void replayFileErrors() {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        QString message;
        QVERIFY(!parseReplay(text, &message));
        QCOMPARE(message, error);
    }

    void replayCountsClamp() {
        // The third number exceeds 64 bits yet is still a whole number, so it must clamp like
        // 70000 rather than be reported as unreadable. The line also lacks a final line feed and
        // is still read.
        auto table = parseReplay("-7 70000 99999999999999999999 0 0 0 0 0 0 0 0 0 0 0 0 65535");
        QVERIFY(table);
        QCOMPARE(int((*table)[0][0]), 0);
        QCOMPARE(int((*table)[0][1]), 65535);
        QCOMPARE(int((*table)[0][2]), 65535);
        QCOMPARE(int((*table)[0][15]), 65535);
    }

    void burstsGiveEachChannelItsOwnFlatness() {
        // A minute at 1 kHz: Gaussian noise has flatness 3; bursts raise it, and channel 1,
        // bursting rarely, far more than channel 16, bursting often.
        const auto noise = lines(plan(600, 0x1, 1000));
        // Mask 0x8001 sends two groups, so channel 16 is group 1 here, not 15.
        const auto bursts = lines(plan(600, 0x8001, 1000, signalOf(SignalKind::Bursts)));
        std::vector<double> n, b1, b16;
        for (const QByteArray& line : noise)
            n.push_back(group(line, 0));
        for (const QByteArray& line : bursts) {
            b1.push_back(group(line, 0));
            b16.push_back(group(line, 1));
        }
        QVERIFY2(std::abs(flatness(n) - 3.0) < 0.3, QByteArray::number(flatness(n)).constData());
        QVERIFY2(flatness(b16) > 6.0, QByteArray::number(flatness(b16)).constData());
        QVERIFY2(flatness(b1) > 3 * flatness(b16), QByteArray::number(flatness(b1)).constData());
    }

    void faultsChangeOnlyTheirLines_data() {
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<QList<int>>("changed"); // 1-based data lines
        QTest::addColumn<int>("at");             // where the text goes; -1: the whole line
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("garbageLines");
        QList<int> everyTenth;
        for (int i = 10; i <= 100; i += 10)
            everyTenth << i;
        QList<int> all;
        for (int i = 1; i <= 100; ++i)
            all << i;
        QTest::newRow("short line") << with<Faults>([](Faults& f) { f.shortLineEvery = 10; })
                                    << everyTenth << -1 << QByteArray(kShortLine) << 0;
        QTest::newRow("not hex") << with<Faults>([](Faults& f) { f.notHexLine = 7; })
                                 << QList<int>{7} << 0 << QByteArray(kNotHexGroup) << 0;
        QTest::newRow("not UTF-8") << with<Faults>([](Faults& f) { f.notUtf8Line = 100; })
                                   << QList<int>{100} << 0 << QByteArray("\xFF\xFE") << 0;
        // Channel 2 is the second group of mask 0x13, hence character 4; EA60 is 60000.
        QTest::newRow("clip channel 2") << with<Faults>([](Faults& f) { f.clipChannel = 2; }) << all
                                        << 4 << QByteArray("EA60") << 0;
        // Mask 0x13 does not include channel 3, so the fault has nothing to act on.
        QTest::newRow("clip a channel not acquired")
            << with<Faults>([](Faults& f) { f.clipChannel = 3; }) << QList<int>{} << 0
            << QByteArray() << 0;
        // One garbage line per 25 data lines makes 4 in 100, added between them without replacing
        // any.
        QTest::newRow("garbage") << with<Faults>([](Faults& f) { f.garbageEvery = 25; })
                                 << QList<int>{} << 0 << QByteArray() << 4;
        // These faults concern the connection, so all 100 lines must still be produced even with
        // limits of 3 and 5 lines.
        QTest::newRow("link faults leave lines alone") << with<Faults>([](Faults& f) {
            f.silenceAfterLines = 3;
            f.wrongIdentifications = -1;
            f.vanishAfterLines = 5;
        }) << QList<int>{} << 0 << QByteArray() << 0;
    }
    void faultsChangeOnlyTheirLines() {
        QFETCH(Faults, faults);
        QFETCH(QList<int>, changed);
        QFETCH(int, at);
        QFETCH(QByteArray, text);
        QFETCH(int, garbageLines);
        // The fault-free block from the same seed is the reference. Lines after a fault must match
        // it too, so a fault may not shift the noise that follows.
        const auto clean = lines(plan(10, 0x13, 100));
        BlockPlan faulty = plan(10, 0x13, 100);
        faulty.faults = faults;
        const auto got = lines(faulty);
        QCOMPARE(got.size(), clean.size() + garbageLines);
        int garbage = 0;
        // `i` walks all received lines, `k` only the data lines, so garbage does not put the two
        // blocks out of step.
        for (int i = 0, k = 0; i < got.size(); ++i) {
            const QByteArray& line = got[i];
            const bool hasHex = std::any_of(line.begin(), line.end(), [](char c) {
                // The cast matters for the bytes FF and FE: isxdigit() is undefined for negative
                // values, which a signed char would give.
                return std::isxdigit(static_cast<unsigned char>(c));
            });
            if (!hasHex) {
                // A garbage line: never counts, never reads as the end line.
                QVERIFY2(!line.contains("end"), line.constData());
                QCOMPARE(k % 25, 0);
                ++garbage;
                continue;
            }
            // After the increment k is the 1-based number of this line, as `changed` expects:
            // clean[6] is compared with k = 7.
            QByteArray expected = clean[k++];
            if (changed.contains(k))
                expected = at < 0 ? text : expected.replace(at, text.size(), text);
            QCOMPARE(line, expected);
        }
        QCOMPARE(garbage, garbageLines);
    }

    void commandSplitting_data() {
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<StringList>("commands");
        QTest::newRow("back to back") << QByteArrayList{"<Q><000A,0013,0064><0,0,0>"}
                                      << StringList{"<Q>", "<000A,0013,0064>", "<0,0,0>"};
        // An unfinished command has to be held from one feed() to the next, even when just its '<'
        // has arrived.
        QTest::newRow("split across reads")
            << QByteArrayList{"<00", "0A,00", "13,0064", ">", "<", "X>"}
            << StringList{"<000A,0013,0064>", "<X>"};
        QTest::newRow("bytes between commands")
            << QByteArrayList{"\r\nxx<Q>yy\n", ">"} << StringList{"<Q>"};
        // The unfinished command is thrown away, so a lost '>' costs one command and not the next
        // one as well.
        QTest::newRow("a new '<' starts afresh")
            << QByteArrayList{"<000A,<Q>"} << StringList{"<Q>"};
        // Once over the limit, the late '>' must not complete the command, and the one after it
        // must still come through.
        QTest::newRow("overlong is dropped")
            << QByteArrayList{"<" + QByteArray(CommandSplitter::kMaxCommand, '1'), "><Q>"}
            << StringList{"<Q>"};
    }
    void commandSplitting() {
        QFETCH(QByteArrayList, chunks);
        QFETCH(StringList, commands);
        // One splitter takes all the chunks, since the state carried between them is what is
        // tested; a chunk may yield no command or several.
        CommandSplitter splitter;
        StringList got;
        for (const QByteArray& chunk : chunks)
            for (auto& command : splitter.feed(chunk.toStdString()))
                got.push_back(command);
        QCOMPARE(got, commands);
    }

    // Valid rows are checked for `kind` and invalid ones for `error`; the other column is only a
    // filler.
    void signalTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("kind alone")
            << QString("ramp") << true << int(SignalKind::Ramp) << QString("");
        QTest::newRow("any case") << QString("Sine") << true << int(SignalKind::Sine)
                                  << QString("");
        // The first field is the kind and later ones are key=value, so "bursts" can be both.
        // Spaces around a field are ignored.
        QTest::newRow("settings") << QString("bursts, bursts=2 ,burst-length=0.1,amplitude=3000")
                                  << true << int(SignalKind::Bursts) << QString("");
        QTest::newRow("unknown kind") << QString("square") << false << int(SignalKind::Noise)
                                      << QString("unknown signal kind \"square\"");
        QTest::newRow("unknown key") << QString("noise,colour=1") << false << int(SignalKind::Noise)
                                     << QString("unknown signal setting \"colour\"");
        QTest::newRow("not a number")
            << QString("noise,offset=lots") << false << int(SignalKind::Noise)
            << QString("\"lots\" is not a number");
        QTest::newRow("negative noise")
            << QString("noise,noise=-1") << false << int(SignalKind::Noise)
            << QString("\"noise\" must not be negative");
        QTest::newRow("no value") << QString("sine,frequency") << false << int(SignalKind::Noise)
                                  << QString("\"frequency\" is not key=value");
    }
    void signalTexts() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, kind);
        QFETCH(QString, error);
        QString message;
        const auto signal = parseSignal(text, &message);
        QCOMPARE(signal.has_value(), valid);
        if (valid)
            QCOMPARE(int(signal->kind), kind);
        else
            QCOMPARE(message, error);
    }

    void signalTextValues() {
        const auto signal = parseSignal(
            u"sine,offset=-20,noise=0,amplitude=2500,frequency=7.5,bursts=3,burst-length=0.25");
        QVERIFY(signal);
        // Starts from a default ChannelSignal, so the comparison also catches a parser that alters
        // a field the text does not mention.
        const auto expected = with<ChannelSignal>([](ChannelSignal& e) {
            e.kind = SignalKind::Sine;
            e.offset = -20;
            e.noise = 0;
            e.amplitude = 2500;
            e.frequencyHz = 7.5;
            e.burstsPerSecond = 3;
            e.burstSeconds = 0.25;
        });
        QVERIFY(*signal == expected);
    }
};

// Supplies a main() with a QCoreApplication, so no display is needed. The moc file included after
// it is required because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestBlockSource)
#include "tst_block_source.moc"
