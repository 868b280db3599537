// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/sim/simulated_board.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace korvane::sim {

namespace {
using Clock = std::chrono::steady_clock;

// Lines are generated ahead of the writes only this far, so a slow reader holds back
// generation instead of memory growing.
constexpr std::size_t kHighWater = 64 * 1024;
constexpr std::size_t kReadChunk = 4096;
// How long a vanishing port waits for the host to read the lines already sent. The wait
// is at least the minimum because the kernel hands written bytes to the slave side a
// little later, so an empty slave queue right after the write proves nothing.
constexpr auto kVanishDrainMin = std::chrono::milliseconds(20);
constexpr auto kVanishDrainMax = std::chrono::milliseconds(500);

QString systemError(const char* what) {
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

QByteArray asLine(const QString& text) {
    QByteArray bytes = text.toUtf8();
    if (!bytes.endsWith('\n'))
        bytes += '\n';
    return bytes;
}
} // namespace

struct SimulatedBoard::Impl {
    explicit Impl(BoardConfig c)
        : config(std::move(c)), faults(config.faults), flatOut(config.flatOut) {}

    BoardConfig config;

    // The mutex guards the members from here to nextBlockNumber; the atomics need none.
    mutable std::mutex mutex;
    Faults faults;
    int wrongRepliesLeft = 0;
    bool flatOut = false;
    std::vector<QString> commands; // copied out on request, never shared with callers
    QString path;
    std::uint64_t nextBlockNumber = 0;

    std::atomic<bool> running{false};
    std::atomic<bool> inBlock{false};
    std::atomic<int> blocks{0};
    std::atomic<std::uint64_t> linesSent{0};
    std::atomic<bool> stopRequested{false};

    // Set by start() before the thread runs, then only read by it.
    std::shared_ptr<const ReplayTable> replay;
    std::array<ChannelSignal, kChannelCount> channelSignals;
    std::optional<double> tunnelVelocity; // guarded by mutex
    QByteArray identification;
    QByteArray wrongIdentification;
    int masterFd = -1;
    int slaveFd = -1;
    int wakeFd = -1;
    std::thread thread;

    // Owned by the serving thread.
    struct Active {
        BlockSource source;
        Clock::time_point started;
        double rateHz;
        bool flatOut;
    };
    std::optional<Active> block;
    std::string out;
    std::size_t outPos = 0;
    CommandSplitter splitter;
    std::optional<Clock::time_point> quietUntil;
    // A reply to "<Q>" held back by the slow-identification fault, and when it is due.
    QByteArray delayedReply;
    std::optional<Clock::time_point> replyDueAt;
    std::optional<Clock::time_point> vanishStarted;

    bool open(QString* error);
    void closePort();
    void serve();
    void handle(const std::string& command);
    void produce(Clock::time_point now);
    bool flush();
    bool readInput();
    std::size_t pending() const { return out.size() - outPos; }
};

bool SimulatedBoard::Impl::open(QString* error) {
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        closePort();
        return false;
    };
    if (::openpty(&masterFd, &slaveFd, nullptr, nullptr, nullptr) != 0)
        return fail(systemError("openpty"));
    // Raw on both ends: no echo, no line editing, no translation of line feeds.
    for (const int fd : {masterFd, slaveFd}) {
        termios tio{};
        if (::tcgetattr(fd, &tio) != 0)
            return fail(systemError("tcgetattr"));
        ::cfmakeraw(&tio);
        if (::tcsetattr(fd, TCSANOW, &tio) != 0)
            return fail(systemError("tcsetattr"));
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::fcntl(masterFd, F_SETFL, ::fcntl(masterFd, F_GETFL) | O_NONBLOCK);
    char name[256] = {};
    if (::ttyname_r(slaveFd, name, sizeof name) != 0)
        return fail(systemError("ttyname_r"));
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0)
        return fail(systemError("eventfd"));
    std::lock_guard lock(mutex);
    path = QString::fromLocal8Bit(name);
    return true;
}

void SimulatedBoard::Impl::closePort() {
    closeFd(masterFd);
    // The slave is kept open until here so that the host closing and reopening the port
    // never makes the master see end of file.
    closeFd(slaveFd);
    closeFd(wakeFd);
}

void SimulatedBoard::Impl::handle(const std::string& command) {
    const QString text =
        QString::fromLatin1(command.data(), static_cast<qsizetype>(command.size()));
    {
        std::lock_guard lock(mutex);
        commands.push_back(text);
    }
    if (config.onCommand)
        config.onCommand(text);

    if (command == protocol::kIdentify) {
        QByteArray reply;
        int delayMs = 0;
        {
            std::lock_guard lock(mutex);
            if (faults.silentIdentification)
                return;
            if (wrongRepliesLeft != 0) {
                if (wrongRepliesLeft > 0)
                    --wrongRepliesLeft;
                reply = wrongIdentification;
            } else {
                reply = identification;
            }
            delayMs = faults.identificationDelayMs;
        }
        if (delayMs > 0) {
            delayedReply = reply;
            replyDueAt = Clock::now() + std::chrono::milliseconds(delayMs);
            return;
        }
        out.append(reply.constData(), static_cast<std::size_t>(reply.size()));
        return;
    }
    if (command == protocol::kReset) {
        // A reset cuts the output wherever it is, including what the host has not read yet.
        block.reset();
        inBlock = false;
        out.clear();
        outPos = 0;
        replyDueAt.reset();
        ::tcflush(slaveFd, TCIFLUSH);
        splitter.clear();
        quietUntil = Clock::now() + std::chrono::milliseconds(config.resetQuietMs);
        return;
    }
    const auto request = protocol::parseStartCommand(command);
    if (!request)
        return; // unknown commands are ignored, as the firmware does
    if (command == protocol::kStop ||
        (request->tenths == 0 && request->mask == 0 && request->rateHz == 0)) {
        if (block && block->source.faults().noEndLine)
            return; // a hung firmware: it goes on sending
        if (block)
            out += "end\n";
        block.reset();
        inBlock = false;
        return;
    }
    BlockPlan plan;
    plan.request = *request;
    plan.channelSignals = channelSignals;
    plan.replay = replay;
    plan.seed = config.seed;
    bool flat = false;
    {
        std::lock_guard lock(mutex);
        plan.blockNumber = nextBlockNumber++;
        std::optional<double> velocity = tunnelVelocity;
        if (!velocity && !config.tunnelVelocities.empty())
            velocity = config.tunnelVelocities[plan.blockNumber % config.tunnelVelocities.size()];
        if (velocity)
            for (ChannelSignal& signal : plan.channelSignals)
                if (signal.kind == SignalKind::King)
                    signal.velocity = *velocity;
        plan.faults = faults;
        flat = flatOut;
    }
    double rateHz = static_cast<double>(plan.request.rateHz);
    // A board that cannot keep up paces its lines at its own limit, flat out or not.
    if (const int limit = plan.faults.maxRateHz; limit > 0 && rateHz > limit) {
        rateHz = limit;
        flat = false;
    }
    block.emplace(Active{BlockSource(std::move(plan)), Clock::now(), rateHz, flat});
    linesSent = 0;
    ++blocks;
    inBlock = true;
}

void SimulatedBoard::Impl::produce(Clock::time_point now) {
    if (!block || vanishStarted)
        return;
    BlockSource& source = block->source;
    constexpr auto kNever = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t limit = source.lineCount();
    if (!block->flatOut) {
        // Line k (1-based) is due k / rate seconds after the start command.
        const double elapsed = std::chrono::duration<double>(now - block->started).count();
        const double byClock = std::floor(elapsed * block->rateHz);
        if (byClock < static_cast<double>(limit))
            limit = static_cast<std::uint64_t>(byClock);
    }
    const Faults& faults = source.faults();
    const std::uint64_t silenceAt = faults.silenceAfterLines >= 0
                                        ? static_cast<std::uint64_t>(faults.silenceAfterLines)
                                        : kNever;
    const std::uint64_t vanishAt =
        faults.vanishAfterLines >= 0 ? static_cast<std::uint64_t>(faults.vanishAfterLines) : kNever;
    limit = std::min({limit, silenceAt, vanishAt});
    while (source.linesProduced() < limit && pending() < kHighWater) {
        source.appendNextLine(out);
        linesSent = source.linesProduced();
    }
    const std::uint64_t produced = source.linesProduced();
    if (produced == vanishAt) {
        vanishStarted = now;
    } else if (produced == silenceAt) {
        // A hung board: it still answers commands, but this block never goes on.
    } else if (source.atEnd()) {
        out += "end\n";
    } else {
        return;
    }
    block.reset();
    inBlock = false;
}

bool SimulatedBoard::Impl::flush() {
    while (pending() > 0) {
        const ssize_t n = ::write(masterFd, out.data() + outPos, pending());
        if (n > 0) {
            outPos += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            break;
        return false;
    }
    if (outPos == out.size()) {
        out.clear();
        outPos = 0;
    } else if (outPos > kHighWater) {
        out.erase(0, outPos);
        outPos = 0;
    }
    return true;
}

bool SimulatedBoard::Impl::readInput() {
    char buffer[kReadChunk];
    for (;;) {
        const ssize_t n = ::read(masterFd, buffer, sizeof buffer);
        if (n > 0) {
            if (quietUntil && Clock::now() < *quietUntil)
                continue; // still resetting: input is lost
            quietUntil.reset();
            for (const std::string& command :
                 splitter.feed({buffer, static_cast<std::size_t>(n)})) {
                if (quietUntil)
                    break; // a reset drops whatever came with it
                handle(command);
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return true;
        return false;
    }
}

void SimulatedBoard::Impl::serve() {
    while (!stopRequested) {
        const auto now = Clock::now();
        produce(now);
        if (!flush())
            break;
        if (vanishStarted && pending() == 0 && now - *vanishStarted >= kVanishDrainMin) {
            int unread = 0;
            ::ioctl(slaveFd, FIONREAD, &unread);
            if (unread == 0 || now - *vanishStarted >= kVanishDrainMax)
                break;
        }

        int timeoutMs = -1;
        auto atMost = [&](int ms) { timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms); };
        if (block && !vanishStarted) {
            if (!block->flatOut)
                atMost(std::max(1, config.burstIntervalMs));
            else if (pending() < kHighWater)
                atMost(0);
        }
        if (vanishStarted)
            atMost(5);
        if (replyDueAt) {
            if (now >= *replyDueAt) {
                out.append(delayedReply.constData(), static_cast<std::size_t>(delayedReply.size()));
                replyDueAt.reset();
                atMost(0);
            } else {
                atMost(static_cast<int>(
                    std::chrono::ceil<std::chrono::milliseconds>(*replyDueAt - now).count()));
            }
        }
        if (quietUntil) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*quietUntil - now).count();
            atMost(static_cast<int>(std::max<long long>(0, left)));
        }

        pollfd fds[2] = {{wakeFd, POLLIN, 0},
                         {masterFd, static_cast<short>(POLLIN | (pending() ? POLLOUT : 0)), 0}};
        const int ready = ::poll(fds, 2, timeoutMs);
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            std::uint64_t value = 0;
            (void)::read(wakeFd, &value, sizeof value);
        }
        if (fds[1].revents & (POLLERR | POLLNVAL))
            break;
        if ((fds[1].revents & (POLLIN | POLLHUP)) && !readInput())
            break;
        if (quietUntil && Clock::now() >= *quietUntil)
            quietUntil.reset();
    }
    block.reset();
    inBlock = false;
    if (!stopRequested) {
        // The port vanished (on purpose or through an error): the host sees the device go.
        // The board's own slave stays open, so the number stays taken until start() has a
        // new pseudo-terminal: the board comes back under a new path.
        closeFd(masterFd);
    }
    running = false;
}

SimulatedBoard::SimulatedBoard(BoardConfig config) : d(std::make_unique<Impl>(std::move(config))) {}

SimulatedBoard::~SimulatedBoard() {
    stop();
}

bool SimulatedBoard::start(QString* error) {
    // The old port's number is held until the new port is open, so that the new path
    // differs from the old one, as a USB board plugged in again often comes back elsewhere.
    struct Held {
        int fd = -1;
        ~Held() { closeFd(fd); }
    } held;
    if (d->thread.joinable()) {
        d->stopRequested = true;
        const std::uint64_t one = 1;
        (void)::write(d->wakeFd, &one, sizeof one);
        d->thread.join();
    }
    held.fd = std::exchange(d->slaveFd, -1);
    stop();
    BoardConfig& config = d->config;
    for (int c = 0; c < kChannelCount; ++c)
        d->channelSignals[c] = config.channelSignals[c].value_or(config.defaultSignal);
    const bool replays =
        std::any_of(d->channelSignals.begin(), d->channelSignals.end(),
                    [](const ChannelSignal& s) { return s.kind == SignalKind::Replay; });
    d->replay.reset();
    if (replays || !config.replayFile.isEmpty()) {
        if (config.replayFile.isEmpty()) {
            if (error)
                *error = QStringLiteral("a replayed channel needs a replay file");
            return false;
        }
        QFile file(config.replayFile);
        if (!file.open(QIODevice::ReadOnly)) {
            if (error)
                *error = QStringLiteral("%1: %2").arg(config.replayFile, file.errorString());
            return false;
        }
        QString parseError;
        auto table = parseReplay(file.readAll(), &parseError);
        if (!table) {
            if (error)
                *error = QStringLiteral("%1: %2").arg(config.replayFile, parseError);
            return false;
        }
        d->replay = std::make_shared<const ReplayTable>(std::move(*table));
    }
    d->identification = asLine(config.identification);
    d->wrongIdentification = asLine(config.wrongIdentification);
    if (d->wrongIdentification.contains("CTA"))
        d->wrongIdentification.replace("CTA", "---");
    {
        std::lock_guard lock(d->mutex);
        d->wrongRepliesLeft = d->faults.wrongIdentifications;
    }
    if (!d->open(error))
        return false;
    d->out.clear();
    d->outPos = 0;
    d->splitter.clear();
    d->quietUntil.reset();
    d->vanishStarted.reset();
    d->stopRequested = false;
    d->running = true;
    d->thread = std::thread([this] { d->serve(); });
    return true;
}

void SimulatedBoard::stop() {
    if (d->thread.joinable()) {
        d->stopRequested = true;
        const std::uint64_t one = 1;
        (void)::write(d->wakeFd, &one, sizeof one);
        d->thread.join();
    }
    d->closePort();
    d->running = false;
}

bool SimulatedBoard::restart(QString* error) {
    return start(error);
}

bool SimulatedBoard::isRunning() const {
    return d->running;
}

QString SimulatedBoard::portPath() const {
    std::lock_guard lock(d->mutex);
    return d->path;
}

void SimulatedBoard::setFaults(const Faults& faults) {
    std::lock_guard lock(d->mutex);
    d->faults = faults;
    d->wrongRepliesLeft = faults.wrongIdentifications;
}

Faults SimulatedBoard::faults() const {
    std::lock_guard lock(d->mutex);
    return d->faults;
}

void SimulatedBoard::setTunnelVelocity(double metresPerSecond) {
    std::lock_guard lock(d->mutex);
    d->tunnelVelocity = metresPerSecond;
}

void SimulatedBoard::setFlatOut(bool flatOut) {
    std::lock_guard lock(d->mutex);
    d->flatOut = flatOut;
}

QStringList SimulatedBoard::receivedCommands() const {
    std::lock_guard lock(d->mutex);
    return QStringList(d->commands.begin(), d->commands.end());
}

int SimulatedBoard::blocksStarted() const {
    return d->blocks;
}

std::uint64_t SimulatedBoard::linesSentInBlock() const {
    return d->linesSent;
}

bool SimulatedBoard::blockInProgress() const {
    return d->inBlock;
}

} // namespace korvane::sim
