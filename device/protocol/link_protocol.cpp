// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/protocol/link_protocol.h"

#include <algorithm>
#include <utility>

namespace korvane::protocol {

namespace {
// Nearly every line is plain ASCII; the full UTF-8 check runs only on the others.
bool isUtf8(QByteArrayView bytes) {
    // The cast matters where char is signed: byte 0xC3 would be negative there, and would pass as
    // less than 0x80.
    const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii || isValidUtf8(bytes);
}
const char kNotUtf8[] = "The device sent bytes that are not valid UTF-8";
const char kNotConnected[] = "The device is not connected";
const char kUnrecognised[] = "Unrecognised device - connection closed\n";

// A negative expected count is treated as 0, so the bound never falls below the slack.
qint64 lineBoundFor(qint64 expectedLines) {
    return std::max<qint64>(0, expectedLines) * kBoundFactor + kBoundSlackLines;
}
QString pastLineBound(qint64 bound, qint64 expectedLines) {
    return QString("The board sent more than %1 data lines without an end line (%2 were asked "
                   "for) - the block ends there, with the lines that came")
        .arg(bound)
        .arg(expectedLines);
}
} // namespace

// Applies the line tests of takeBlockLine, in the same order, to journaled bytes. The reason
// starts as Interrupted and stays so when the bytes run out without an end line. A last piece
// without a newline is not taken as a line.
BlockEnding replayBlock(QByteArrayView bytes, qint64 expectedLines) {
    BlockEnding ending;
    ending.expectedLines = expectedLines;
    ending.reason = BlockEndReason::Interrupted;
    auto lines = std::make_shared<BlockLines>();
    const qint64 bound = lineBoundFor(expectedLines);
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype newline = bytes.indexOf('\n', start);
        if (newline < 0)
            break;
        const QByteArrayView raw = bytes.sliced(start, newline + 1 - start);
        start = newline + 1;
        if (!isUtf8(raw)) {
            ending.reason = BlockEndReason::NotUtf8;
            ending.error = kNotUtf8;
            break;
        }
        const std::string_view text = stripTrailing(std::string_view(raw.data(), raw.size()));
        // The end line is stored with the others but not counted in dataLines, as in
        // takeBlockLine.
        lines->emplace_back(text);
        if (isEndLine(text)) {
            ending.endLineSeen = true;
            ending.reason = BlockEndReason::EndLine;
            break;
        }
        // The link ended the block at its line bound, so the journal may hold the rest of the
        // chunk it was reading then: the block replayed ends where the link's ended.
        if (++ending.dataLines > bound) {
            // The line that crosses the bound is kept: with a bound of 100, the block ends holding
            // 101 data lines.
            ending.reason = BlockEndReason::Unended;
            ending.error = pastLineBound(bound, expectedLines);
            break;
        }
    }
    lines->seal();
    ending.lines = std::move(lines);
    return ending;
}

// Starts the way to a usable link: Draining until the board is quiet, Identifying until it answers
// properly, then Idle, the one state that accepts a block.
LinkActions LinkProtocol::portOpened() {
    LinkActions out{link::PortOpened{}};
    state_ = State::Draining;
    pending_.clear();
    lines_.reset();
    tries_ = 0;
    drained_ = 0;
    // A board still sending a block would answer "<Q>" with data lines: it is stopped first.
    out.push_back(link::ClearInput{});
    out.push_back(link::Write{kStop});
    out.push_back(link::ArmSilence{kDrainQuietMs});
    return out;
}

// tries_ starts at 1 because the query sent here is already the first try.
void LinkProtocol::identify(LinkActions& out) {
    state_ = State::Identifying;
    pending_.clear();
    tries_ = 1;
    out.push_back(link::Write{kIdentify});
    out.push_back(link::ArmSilence{});
}

// Drained bytes are counted and thrown away. Each arrival restarts the quiet wait, so a board that
// keeps sending would hold the link here for good without the byte limit.
void LinkProtocol::drain(qsizetype bytes, LinkActions& out) {
    drained_ += bytes;
    if (drained_ > kDrainMaxBytes)
        identify(out); // it ignores the stop: the identification will say so
    else
        out.push_back(link::ArmSilence{kDrainQuietMs});
}

LinkActions LinkProtocol::openFailed(const QString& error) {
    LinkActions out;
    if (reading())
        out.push_back(link::CancelSilence{});
    state_ = State::Closed;
    pending_.clear();
    lines_.reset();
    out.push_back(link::OpenFailed{error});
    return out;
}

// Bytes arrive in chunks cut anywhere. They are collected in pending_, and each complete line goes
// to the handler of the current state; the caller carries out the returned actions.
LinkActions LinkProtocol::bytesReceived(QByteArrayView bytes, qint64 nowMs) {
    LinkActions out;
    if (!reading())
        return out; // nothing is waiting for these bytes
    if (state_ == State::Draining) {
        drain(bytes.size(), out);
        return out;
    }
    pending_.append(bytes);
    // Kept for silenceExpired, which dates an unfinished last line by its arrival, not by the
    // time-out.
    pendingAtMs_ = nowMs;
    out.push_back(link::ArmSilence{});
    qsizetype start = 0;
    // The state is tested again for each line, since a handler may end the exchange in the middle
    // of a chunk.
    while (reading()) {
        const qsizetype newline = pending_.indexOf('\n', start);
        if (newline < 0)
            break;
        // A QByteArray of its own and not a view: the handlers may clear pending_ before they
        // return.
        const QByteArray raw = pending_.mid(start, newline + 1 - start);
        start = newline + 1;
        if (state_ == State::Identifying)
            identificationReply(raw, out);
        else if (!takeBlockLine(raw, nowMs, out))
            break;
    }
    // Handled lines are removed in one go after the loop. From "12\n34" the "34" stays until its
    // newline comes; once the exchange is over, the remainder is dropped.
    if (reading())
        pending_.remove(0, start);
    else
        pending_.clear();
    // During identification, an overlong text without a newline counts as a reply, so it uses up a
    // try and cannot grow pending_ without end. In a block, the limits are checked once per chunk,
    // after its lines were taken.
    if (state_ == State::Identifying && pending_.size() > kMaxLineBytes)
        identificationReply(std::exchange(pending_, QByteArray()), out);
    else if (state_ == State::Block)
        checkBounds(nowMs, out);
    return out;
}

LinkActions LinkProtocol::silenceExpired() {
    // The read returns whatever arrived; an empty read means the device went quiet.
    LinkActions out;
    const QByteArray rest = std::exchange(pending_, QByteArray());
    if (state_ == State::Draining) {
        identify(out);
    } else if (state_ == State::Identifying) {
        // An empty rest is passed on too, so a silent board goes through the same count of tries
        // as one that answers wrongly.
        identificationReply(rest, out);
    } else if (state_ == State::Block) {
        // A last line without its newline still belongs to the block. When takeBlockLine returns
        // false it has already ended the block; going on would report a second ending.
        if (!rest.isEmpty() && !takeBlockLine(rest, pendingAtMs_, out))
            return out;
        endBlock(BlockEndReason::Silence, QString(), State::Idle, out);
    }
    return out;
}

LinkActions LinkProtocol::startBlock(quint64 runId, const QByteArray& command, qint64 expectedLines,
                                     bool reportProgress, qint64 nowMs) {
    LinkActions out;
    if (state_ != State::Idle) {
        // Refused without touching an exchange that is still going on.
        BlockEnding refused;
        refused.runId = runId;
        refused.reason = BlockEndReason::NotConnected;
        refused.error = kNotConnected;
        refused.expectedLines = expectedLines;
        out.push_back(link::BlockEnded{std::move(refused)});
        return out;
    }
    block_ = BlockEnding{};
    block_.runId = runId;
    block_.expectedLines = expectedLines;
    lines_ = std::make_shared<BlockLines>();
    // One ninth of the expected lines is one progress step. For 90 lines, the 10th reports 20, the
    // 20th reports 30 and the 90th reports 100.
    ninth_ = static_cast<double>(expectedLines) / 9.0;
    pc_ = 1;
    reportProgress_ = reportProgress;
    receivedAtMs_.reset();
    lineBound_ = lineBoundFor(expectedLines);
    deadlineMs_.reset();
    stopDeadlineMs_.reset();
    // Ten years at most, so that the sum cannot overflow.
    constexpr std::uint64_t kMaxTenths = 10ULL * 365 * 24 * 3600 * 10;
    // A tenth of a second is 100 ms, so a request of 600 tenths counts as 60000 ms before the
    // factor and the slack are applied. A command that does not parse, or asks for more than the
    // maximum, sets no deadline; the line bound still holds.
    if (const auto request =
            parseStartCommand(std::string_view(command.constData(), command.size()));
        request && request->tenths <= kMaxTenths)
        deadlineMs_ = nowMs + qint64(request->tenths) * 100 * kBoundFactor + kBoundSlackMs;
    // Leftovers of an earlier block must not enter this one.
    out.push_back(link::ClearInput{});
    pending_.clear();
    // From here bytesReceived takes what arrives as block lines, and a second startBlock is
    // refused until endBlock leaves this state.
    state_ = State::Block;
    out.push_back(link::Write{command});
    out.push_back(link::ArmSilence{});
    return out;
}

// Only asks the board to stop. The block stays open so that the lines still under way and the end
// line are collected.
LinkActions LinkProtocol::stopBlock(qint64 nowMs) {
    LinkActions out;
    if (state_ == State::Block) {
        block_.stopRequested = true;
        // Only the first stop sets the deadline; repeated stops must not push it back.
        if (!stopDeadlineMs_)
            stopDeadlineMs_ = nowMs + kStopTimeoutMs;
    }
    if (state_ == State::Block || state_ == State::Idle)
        out.push_back(link::Write{kStop});
    return out;
}

// The stop and the block's ending are queued before ClosePort, because nothing can be written to a
// closed port. Unlike reset(), this reports Closed even when the link was closed already.
LinkActions LinkProtocol::disconnect() {
    LinkActions out;
    if (state_ == State::Block) {
        block_.stopRequested = true;
        out.push_back(link::Write{kStop, true});
        endBlock(BlockEndReason::Disconnected, QString(), State::Closed, out);
    }
    closePort(out);
    out.push_back(link::Closed{});
    return out;
}

LinkActions LinkProtocol::reset() {
    LinkActions out;
    if (state_ == State::Closed)
        return out;
    out.push_back(link::Write{kReset, true});
    if (state_ == State::Block)
        endBlock(BlockEndReason::Reset, QString(), State::Closed, out);
    closePort(out);
    out.push_back(link::Closed{});
    return out;
}

LinkActions LinkProtocol::portError(const QString& text) {
    LinkActions out;
    // Remembered here because closePort sets the state to Closed, and the report depends on what
    // was going on.
    const State was = state_;
    if (was == State::Closed)
        return out;
    closePort(out);
    if (was == State::Block) {
        // closePort leaves block_ and lines_ alone, so the complete lines can still be handed
        // over. The ending is queued before PortLost, so the block is reported first.
        endBlock(BlockEndReason::PortLost, text, State::Closed, out); // what arrived before
        out.push_back(link::PortLost{text});
    } else if (was == State::Identifying || was == State::Draining) {
        // Until the board has identified itself, a port error is a failed connection attempt and
        // not a lost board.
        out.push_back(link::IdentificationFailed{{text + "\n"}});
    } else {
        out.push_back(link::PortLost{text});
    }
    return out;
}

void LinkProtocol::identificationReply(const QByteArray& raw, LinkActions& out) {
    if (!isUtf8(raw)) {
        // Invalid UTF-8 ends the attempt at once, whatever tries are left.
        failIdentification({QString(kNotUtf8) + "\n"}, out);
        return;
    }
    const QString reply = QString::fromUtf8(raw);
    if (isIdentification(reply)) {
        out.push_back(link::CancelSilence{});
        state_ = State::Idle;
        out.push_back(link::Identified{reply});
        return;
    }
    // tries_ counts the queries sent. A wrong reply to the last one closes the port; any earlier
    // one leads to another query. Each line counts as a reply, so a board that sends several lines
    // uses up several tries.
    if (tries_ >= kIdentifyTries) {
        failIdentification({kUnrecognised, reply}, out);
        return;
    }
    ++tries_;
    out.push_back(link::Write{kIdentify});
    out.push_back(link::ArmSilence{});
}

void LinkProtocol::failIdentification(QStringList messages, LinkActions& out) {
    closePort(out);
    out.push_back(link::IdentificationFailed{std::move(messages)});
}

// Returns true while the block goes on. On false the block has been ended and lines_ moved away,
// so the caller must not pass further lines.
bool LinkProtocol::takeBlockLine(const QByteArray& raw, qint64 atMs, LinkActions& out) {
    if (!isUtf8(raw)) {
        stopAndEnd(BlockEndReason::NotUtf8, kNotUtf8, out);
        return false;
    }
    const std::string_view text = stripTrailing(std::string_view(raw.data(), raw.size()));
    lines_->emplace_back(text);
    // The times are taken before the end-line test, so a block that holds only an end line has
    // both of them.
    if (!block_.firstLineAtMs)
        block_.firstLineAtMs = atMs;
    block_.lastLineAtMs = atMs;
    if (isEndLine(text)) {
        block_.endLineSeen = true;
        endBlock(BlockEndReason::EndLine, QString(), State::Idle, out);
        return false;
    }
    ++block_.dataLines;
    if (block_.dataLines > lineBound_) {
        stopAndEnd(BlockEndReason::Unended, pastLineBound(lineBound_, block_.expectedLines), out);
        return false;
    }
    // pc_ moves at most one step per line and stops at 10, so a board that sends more lines than
    // expected never causes a figure above 100.
    if (reportProgress_ && pc_ < 10 && block_.dataLines >= ninth_ * pc_) {
        ++pc_;
        out.push_back(link::Progress{block_.runId, pc_ * 10});
    }
    // The first data line is reported at once, since receivedAtMs_ is still empty; later reports
    // keep the minimum distance.
    if (reportProgress_ && (!receivedAtMs_ || atMs - *receivedAtMs_ >= link::kReceivedEveryMs)) {
        receivedAtMs_ = atMs;
        out.push_back(link::Received{block_.runId, block_.dataLines});
    }
    return true;
}

// Every arrival restarts the silence timer, so a board that never pauses would never end its block
// by silence. These limits end it: an overlong line, an unanswered stop, then the total time, with
// only the first that applies reported. Returns true when the block was ended.
bool LinkProtocol::checkBounds(qint64 nowMs, LinkActions& out) {
    QString error;
    if (pending_.size() > kMaxLineBytes)
        error = QString("The board sent a line longer than %1 bytes - the block ends with the %2 "
                        "lines before it")
                    .arg(kMaxLineBytes)
                    .arg(block_.dataLines);
    else if (stopDeadlineMs_ && nowMs >= *stopDeadlineMs_)
        error = QString("The board did not answer the stop with its end line within %1 s - the "
                        "block ends with the %2 lines that came")
                    .arg(kStopTimeoutMs / 1000)
                    .arg(block_.dataLines);
    else if (deadlineMs_ && nowMs > *deadlineMs_)
        error = QString("The board did not end the block in %1 times its length and %2 s more - "
                        "the block ends with the %3 lines that came")
                    .arg(kBoundFactor)
                    .arg(kBoundSlackMs / 1000)
                    .arg(block_.dataLines);
    if (error.isEmpty())
        return false;
    stopAndEnd(BlockEndReason::Unended, error, out);
    return true;
}

void LinkProtocol::stopAndEnd(BlockEndReason reason, const QString& error, LinkActions& out) {
    // The board is stopped too: left running, its lines would land in the next block.
    block_.stopRequested = true;
    out.push_back(link::Write{kStop});
    endBlock(reason, error, State::Idle, out);
}

// Every way a started block can end comes through here, so it gets exactly one BlockEnded. `next`
// is Idle when the port stays usable and Closed when it does not.
void LinkProtocol::endBlock(BlockEndReason reason, const QString& error, State next,
                            LinkActions& out) {
    out.push_back(link::CancelSilence{});
    pending_.clear();
    state_ = next;
    // The exchange leaves an empty block_ behind, so nothing of this run reaches the next one.
    BlockEnding ending = std::exchange(block_, BlockEnding{});
    ending.reason = reason;
    ending.error = error;
    if (lines_) {
        lines_->seal(); // handed over: no line is added from here on
        ending.lines = std::move(lines_);
    }
    out.push_back(link::BlockEnded{std::move(ending)});
}

// Ends no block and reports nothing: callers add the BlockEnded, Closed or failure message that
// fits.
void LinkProtocol::closePort(LinkActions& out) {
    out.push_back(link::CancelSilence{});
    out.push_back(link::ClosePort{});
    pending_.clear();
    state_ = State::Closed;
}

} // namespace korvane::protocol
