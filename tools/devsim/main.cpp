// SPDX-License-Identifier: GPL-3.0-or-later
// korvane-devsim: a simulated acquisition board on a pseudo-terminal. Prints the port's
// path as its first line, then serves until SIGINT or SIGTERM; a board that vanished and
// returns prints its new path, and a decoy board "decoy PATH".

#include "device/sim/simulated_board.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>

using korvane::sim::BoardConfig;
using korvane::sim::ChannelSignal;
using korvane::sim::kChannelCount;
using korvane::sim::SignalKind;

namespace {

// Turns the command line into a BoardConfig, starts one simulated board with it and then watches
// that board from the main thread. Bad option values end the program through fail before a board
// exists. The loop at the end of main wakes on a short tick, notices when the board has stopped,
// and depending on the options starts a decoy and then the board again. Standard output carries
// the port paths for a calling script, while errors and the command log go to standard error.
constexpr char kSignalHelp[] =
    "Signals: KIND[,key=value...] with KIND one of\n"
    "  noise     offset + Gaussian noise (the default)\n"
    "  sine      offset + amplitude*sin(2*pi*frequency*t) + noise\n"
    "  constant  offset\n"
    "  bursts    quiet noise with occasional bursts of strong noise\n"
    "  ramp      the line index modulo 65536 (checks order and completeness)\n"
    "  replay    the channel's column of the --replay file\n"
    "  king      a hot wire: counts of sqrt(A + B*U^n) volts at the tunnel's velocity U\n"
    "            times (1 + turbulence*a normal draw); keys king-a (1.6), king-b (0.9),\n"
    "            king-n (0.45), velocity (m/s, 10), turbulence (0.02),\n"
    "            volts-per-count (0.000157); --tunnel sets U block by block\n"
    "  ar1       offset + a first-order autoregressive noise of standard deviation\n"
    "            noise and integral time scale integral-time (s, 0.01): the lag-one\n"
    "            correlation is phi = (2*T*rate - 1)/(2*T*rate + 1), each block starts\n"
    "            stationary, so the mean of a block of S seconds has the standard error\n"
    "            noise*sqrt(2*T/S)\n"
    "and keys offset (counts; default 20000 + 250*(channel-1)), noise (standard\n"
    "deviation, counts; default 40), amplitude (sine amplitude or burst standard\n"
    "deviation, counts; default 1000), frequency (Hz; default 1), bursts (per second;\n"
    "default 0.5*channel), burst-length (seconds; default 0.02).\n"
    "Example: --signal sine,amplitude=2000,frequency=5 --channel 3:bursts,bursts=2\n"
    "Counts are clamped to 0..65535. Fault line numbers count the data lines of a\n"
    "block from 1; each fault applies to every block.";

// One fault whose value is a whole number: its option name, its help text, the Faults member that
// receives the number and the least value accepted.
struct IntOption {
    const char* name;
    const char* valueName;
    const char* description;
    // A pointer to member names the place without needing an object, so the table can be constexpr
    // and main can apply it later to the config it builds.
    int korvane::sim::Faults::*field;
    // Only a lower limit is kept here; the upper limit of --clip-channel is checked in main.
    int minimum;
};

// main walks this table twice, once to register the options and once to store their values, so a
// new whole-number fault needs only a row here and its member in Faults. The minimum is 1 for
// periods and for numbers that count from 1, 0 where none is a meaningful amount, and -1 for
// wrong-identification, where it means every reply.
constexpr IntOption kFaultOptions[] = {
    {"silence-after", "N", "send N data lines of a block, then nothing (no end line).",
     &korvane::sim::Faults::silenceAfterLines, 0},
    {"wrong-identification", "K", "the first K replies to <Q> lack \"CTA\"; -1: every reply.",
     &korvane::sim::Faults::wrongIdentifications, -1},
    {"short-line-every", "M", "every Mth data line is the short line \"ABC\".",
     &korvane::sim::Faults::shortLineEvery, 1},
    {"not-hex-line", "N", "data line N starts with the group \"12G4\".",
     &korvane::sim::Faults::notHexLine, 1},
    {"not-utf8-line", "N", "data line N starts with the bytes 0xFF 0xFE (not UTF-8).",
     &korvane::sim::Faults::notUtf8Line, 1},
    {"clip-channel", "N", "channel N (1-16) reads --clip-count, above the 53500 clipping limit.",
     &korvane::sim::Faults::clipChannel, 1},
    {"clip-count", "C", "the count of the clipped channel (default 60000).",
     &korvane::sim::Faults::clipCount, 0},
    {"garbage-every", "G", "a garbage line follows every Gth data line.",
     &korvane::sim::Faults::garbageEvery, 1},
    {"vanish-after", "N", "after N data lines the port disappears for good.",
     &korvane::sim::Faults::vanishAfterLines, 0},
    {"max-rate", "HZ", "the board sends at most HZ lines per second, whatever rate is asked.",
     &korvane::sim::Faults::maxRateHz, 1},
};

// Never returns, which callers rely on: they use the checked value right after the test, with no
// else branch. Exit code 2 differs from the 1 that main returns when the first start of the board
// fails.
[[noreturn]] void fail(const QString& message) {
    std::fprintf(stderr, "korvane-devsim: %s\n", qPrintable(message));
    std::exit(2);
}

// Parses decimal text and ends the program if it is no int or lies below the minimum. Empty text,
// "2.5" and numbers too large for int all clear ok, and "0" fails where the minimum is 1. The
// option name serves only the message.
int wholeNumber(const QString& text, const QString& option, int minimum) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < minimum)
        fail(QStringLiteral("--%1 needs a whole number of at least %2, not \"%3\"")
                 .arg(option)
                 .arg(minimum)
                 .arg(text));
    return value;
}

// Hands the text to parseSignal and ends the program with its error text if no signal comes back.
// For --channel the caller passes only the part after the colon.
ChannelSignal signalFrom(const QString& text, const QString& option) {
    QString error;
    const auto signal = korvane::sim::parseSignal(text, &error);
    if (!signal)
        fail(QStringLiteral("--%1 %2: %3").arg(option, text, error));
    return *signal;
}

} // namespace

int main(int argc, char** argv) {
    // Blocked before the board's thread exists, so only sigtimedwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // New threads inherit this mask, so it must be set before board.start. A blocked signal stays
    // pending until sigtimedwait takes it, so one that arrives during start-up or inside the loop
    // body is not lost.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvane-devsim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Serves a simulated Korvane acquisition board on a pseudo-terminal.\n"
                       "The first line of standard output is the port to open (e.g. /dev/pts/3);\n"
                       "the board then serves until SIGINT or SIGTERM.\n\n") +
        QString::fromLatin1(kSignalHelp));
    parser.addHelpOption();
    const QCommandLineOption signalOption(
        QStringLiteral("signal"),
        QStringLiteral("Signal of every channel without its own --channel."),
        QStringLiteral("signal"));
    const QCommandLineOption channelOption(
        QStringLiteral("channel"),
        QStringLiteral("Signal of one channel, N from 1 to 16; may be repeated."),
        QStringLiteral("N:signal"));
    const QCommandLineOption flatOutOption(
        QStringLiteral("flat-out"),
        QStringLiteral("Send blocks as fast as the reader takes them instead of in real time."));
    // The default is given as text because value() returns it when the option is absent, so the
    // parsing below needs no separate case. --reset-quiet and --burst-interval work the same way.
    const QCommandLineOption seedOption(QStringLiteral("seed"),
                                        QStringLiteral("Seed of the noise (default 1)."),
                                        QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption replayOption(
        QStringLiteral("replay"),
        QStringLiteral("Replay counts from a text file: one sample per line, 16 whitespace-"
                       "separated decimal counts for channels 1..16, cycled. Makes replay the "
                       "default signal unless --signal is given."),
        QStringLiteral("file"));
    const QCommandLineOption identificationOption(
        QStringLiteral("identification"),
        QStringLiteral("Reply to <Q> (default \"Korvane simulated board CTA 1.0\")."),
        QStringLiteral("text"));
    const QCommandLineOption silentIdOption(QStringLiteral("silent-identification"),
                                            QStringLiteral("Fault: never answer <Q>."));
    const QCommandLineOption noEndLineOption(
        QStringLiteral("no-end-line"),
        QStringLiteral("Fault: a block never ends: data lines go on past its length without an "
                       "end line, and the stop command is ignored."));
    const QCommandLineOption resetQuietOption(
        QStringLiteral("reset-quiet"),
        QStringLiteral("Milliseconds of ignored input after <X> (default 500)."),
        QStringLiteral("ms"), QStringLiteral("500"));
    const QCommandLineOption burstOption(
        QStringLiteral("burst-interval"),
        QStringLiteral("Milliseconds between real-time writes (default 5)."), QStringLiteral("ms"),
        QStringLiteral("5"));
    const QCommandLineOption logOption(
        QStringLiteral("log"), QStringLiteral("Print every command received to standard error."));
    const QCommandLineOption returnOption(
        QStringLiteral("return-after"),
        QStringLiteral("After the port vanished, serve again MS milliseconds later on a new\n"
                       "pseudo-terminal, without the vanish fault, and print its path as a new\n"
                       "line."),
        QStringLiteral("ms"));
    const QCommandLineOption decoyOption(
        QStringLiteral("decoy"),
        QStringLiteral("With --return-after: a decoy board answering <Q> with TEXT appears\n"
                       "first, printed as \"decoy PATH\"; the board itself returns one pause\n"
                       "later. The decoy stays until the end."),
        QStringLiteral("text"));
    const QCommandLineOption tunnelOption(
        QStringLiteral("tunnel"),
        QStringLiteral("The velocity (m/s) of every king channel in block 1, 2, ..., over\n"
                       "again after the last: e.g. 3,6,10,15,22 for a calibration."),
        QStringLiteral("list"));
    parser.addOptions({tunnelOption});
    parser.addOptions({signalOption, channelOption, flatOutOption, seedOption, replayOption,
                       identificationOption, resetQuietOption, burstOption, logOption, returnOption,
                       decoyOption});
    // Kept in the order of kFaultOptions, since the values are read back later by the same index.
    std::vector<QCommandLineOption> faultOptions;
    for (const IntOption& fault : kFaultOptions) {
        faultOptions.emplace_back(QString::fromLatin1(fault.name),
                                  QStringLiteral("Fault: ") +
                                      QString::fromLatin1(fault.description),
                                  QStringLiteral("n"));
        parser.addOption(faultOptions.back());
    }
    parser.addOption(silentIdOption);
    parser.addOption(noEndLineOption);
    // Handles --help and unknown options itself by ending the program, so the code below sees only
    // options registered above.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        fail(
            QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().front()));

    BoardConfig config;
    config.flatOut = parser.isSet(flatOutOption);
    bool seedOk = false;
    // The seed may use the whole unsigned 64-bit range, so it is parsed here and not by
    // wholeNumber, which stops at int.
    config.seed = parser.value(seedOption).toULongLong(&seedOk);
    if (!seedOk)
        fail(QStringLiteral("--seed needs a whole number, not \"%1\"")
                 .arg(parser.value(seedOption)));
    // Empty when --replay is absent, so the file name also tells whether a replay was asked for.
    config.replayFile = parser.value(replayOption);
    if (!config.replayFile.isEmpty())
        config.defaultSignal.kind = SignalKind::Replay;
    // Must come after the replay default so that an explicit --signal wins. With both options
    // given, replayFile stays set and single channels can still choose replay.
    if (parser.isSet(signalOption))
        config.defaultSignal = signalFrom(parser.value(signalOption), QStringLiteral("signal"));
    // Entries are taken in the order typed, so the last one wins if a channel is repeated.
    // "3:bursts,bursts=2" splits at its first colon into channel 3 and the signal
    // "bursts,bursts=2".
    for (const QString& entry : parser.values(channelOption)) {
        const auto colon = entry.indexOf(u':');
        // A colon in first place passes here, but then the channel text is empty and wholeNumber
        // refuses it.
        if (colon < 0)
            fail(QStringLiteral("--channel needs N:signal, not \"%1\"").arg(entry));
        const int channel = wholeNumber(entry.left(colon), QStringLiteral("channel"), 1);
        // Together with the minimum of 1 above, this keeps the index channel - 1 within 0 to 15.
        if (channel > kChannelCount)
            fail(QStringLiteral("--channel %1: channels are 1 to 16").arg(channel));
        config.channelSignals[channel - 1] =
            signalFrom(entry.mid(colon + 1), QStringLiteral("channel"));
    }
    if (parser.isSet(identificationOption))
        config.identification = parser.value(identificationOption);
    // Without --tunnel the text is empty, the split yields nothing and the list stays empty. Empty
    // parts are skipped, so "3,,6," gives 3 and 6.
    for (const QString& item : parser.value(tunnelOption).split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const double u = item.trimmed().toDouble(&ok);
        // Written as !(u >= 0) because that is also true for NaN, which u < 0 would let through.
        // The last test refuses infinity; 0 is accepted.
        if (!ok || !(u >= 0) || !std::isfinite(u))
            fail(
                QStringLiteral("--tunnel needs velocities of 0 m/s or more, not \"%1\"").arg(item));
        config.tunnelVelocities.push_back(u);
    }
    config.resetQuietMs =
        wholeNumber(parser.value(resetQuietOption), QStringLiteral("reset-quiet"), 0);
    config.burstIntervalMs =
        wholeNumber(parser.value(burstOption), QStringLiteral("burst-interval"), 1);
    // Only options that were given are stored, so the other faults keep their defaults. The member
    // pointer picks the target: --clip-count 55000 writes 55000 to config.faults.clipCount.
    for (std::size_t i = 0; i < faultOptions.size(); ++i)
        if (parser.isSet(faultOptions[i]))
            config.faults.*kFaultOptions[i].field =
                wholeNumber(parser.value(faultOptions[i]),
                            QString::fromLatin1(kFaultOptions[i].name), kFaultOptions[i].minimum);
    if (config.faults.clipChannel > kChannelCount)
        fail(QStringLiteral("--clip-channel: channels are 1 to 16"));
    config.faults.silentIdentification = parser.isSet(silentIdOption);
    config.faults.noEndLine = parser.isSet(noEndLineOption);
    // -1 stands for no return. The minimum of 0 keeps typed values apart from it, and 0 itself
    // means a return as soon as the loop sees the board stopped.
    const int returnAfterMs =
        parser.isSet(returnOption)
            ? wholeNumber(parser.value(returnOption), QStringLiteral("return-after"), 0)
            : -1;
    // The decoy is timed by the return pause, so without one it would have no moment to appear.
    if (parser.isSet(decoyOption) && returnAfterMs < 0)
        fail(QStringLiteral("--decoy needs --return-after"));
    // Goes to standard error so that the log does not mix with the port paths a script reads from
    // standard output.
    if (parser.isSet(logOption))
        config.onCommand = [](const QString& command) {
            std::fprintf(stderr, "%s\n", qPrintable(command));
        };

    // config is moved from here on, so the loop below asks the board for its faults instead of
    // reading config.
    korvane::sim::SimulatedBoard board(std::move(config));
    QString error;
    if (!board.start(&error)) {
        std::fprintf(stderr, "korvane-devsim: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s\n", qPrintable(board.portPath()));
    // Output to a pipe is buffered in full, so without the flush a script waiting for the path
    // would not get it while the board serves. The later paths are flushed for the same reason.
    std::fflush(stdout);

    // Watches the board; after a vanish, brings up the decoy, then the board, when due.
    using Clock = std::chrono::steady_clock;
    // Set at the first tick that finds the board stopped and cleared once it is back. This way an
    // outage is reported once and both pauses count from the same moment.
    std::optional<Clock::time_point> vanishedAt;
    // Also serves as the flag that the decoy is already out. It lives outside the loop so that the
    // decoy keeps running after the board has returned.
    std::unique_ptr<korvane::sim::SimulatedBoard> decoy;
    const std::chrono::milliseconds pause(returnAfterMs);
    // 50,000,000 ns is 50 ms, the longest wait between two looks at the board.
    const timespec tick{0, 50'000'000};
    // Returns the signal's number when SIGINT or SIGTERM arrives, which ends the loop, and -1 when
    // the tick runs out, which starts another look at the board.
    while (sigtimedwait(&stopSignals, nullptr, &tick) < 0) {
        if (board.isRunning())
            continue;
        const Clock::time_point now = Clock::now();
        if (!vanishedAt) {
            std::fprintf(stderr, "korvane-devsim: the port has vanished\n");
            vanishedAt = now;
        }
        // Without --return-after the process stays alive after the vanish and only waits for its
        // stop signal.
        if (returnAfterMs < 0)
            continue;
        if (parser.isSet(decoyOption) && !decoy && now - *vanishedAt >= pause) {
            // A fresh config, so the decoy takes over none of the board's signals or faults and
            // differs from the defaults only in its identification.
            BoardConfig decoyConfig;
            decoyConfig.identification = parser.value(decoyOption);
            decoy = std::make_unique<korvane::sim::SimulatedBoard>(std::move(decoyConfig));
            if (!decoy->start(&error))
                fail(error);
            std::printf("decoy %s\n", qPrintable(decoy->portPath()));
            std::fflush(stdout);
        }
        // The board waits one pause, or two once a decoy is out. With --return-after 1000 and
        // --decoy, the decoy is due 1000 ms after the vanish was noticed and the board after 2000
        // ms; without a decoy the board is due after 1000 ms. With a pause of 0 both come in the
        // same pass, the decoy first.
        if (now - *vanishedAt < (decoy ? 2 * pause : pause))
            continue;
        // Copies the current faults so that all except the vanish one stay in force. They must be
        // set before restart, or the board would come back with the old line limit.
        korvane::sim::Faults faults = board.faults();
        faults.vanishAfterLines = -1; // back for good
        board.setFaults(faults);
        if (!board.restart(&error))
            fail(error);
        std::printf("%s\n", qPrintable(board.portPath()));
        std::fflush(stdout);
        vanishedAt.reset();
    }
    // Reached only after a stop signal; decoy is null unless one was started.
    if (decoy)
        decoy->stop();
    board.stop();
    return 0;
}
