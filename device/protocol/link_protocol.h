// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The host's side of the serial link as a state machine: port events, bytes and time go in,
// the actions to carry out come back (writes, the silence timer, closing the port, events).
// Thread contract: a plain value without I/O or timers; one thread at a time uses it.

#include "device/protocol/protocol.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace korvane {

using BlockPtr = std::shared_ptr<const BlockLines>;

enum class BlockEndReason {
    EndLine,      // the board's end line came (also the answer to a stop)
    Silence,      // a read time-out without a byte
    PortLost,     // the port failed while the block was read
    NotUtf8,      // bytes that are not valid UTF-8; the board was sent the stop command
    Disconnected, // the user disconnected during the block
    Reset,        // the user reset the board during the block
    NotConnected, // the block was asked for while no board was identified
    Interrupted,  // the program stopped while the block arrived (read back from its journal)
    Unended,      // the board went on past the block's bounds, or past a stop, without an end
                  // line; the board was sent the stop command
};

// How one block ended and what it delivered.
struct BlockEnding {
    quint64 runId = 0;
    BlockPtr lines = std::make_shared<const BlockLines>(); // never null
    BlockEndReason reason = BlockEndReason::EndLine;
    QString error;        // the text to show; empty for an end line, silence, disconnect, reset
    qint64 dataLines = 0; // lines before the end line, as the progress figure counts them
    bool endLineSeen = false;
    qint64 expectedLines = 0;
    bool stopRequested = false; // a stop command went to the board during the block
    // The monotonic time (the `now` given with the bytes) at which the first and the last
    // line handed over arrived, the end line included; unset while there is none.
    std::optional<qint64> firstLineAtMs;
    std::optional<qint64> lastLineAtMs;
};

} // namespace korvane

namespace korvane::protocol {

// The block a journal holds: its bytes split into lines as the link splits them, up to the
// end line, the first line that is not UTF-8 or the link's line bound (past which the link
// ended the block: Unended). A last line without a line feed is dropped, since it may have
// been torn by the crash. Without an end line the reason is otherwise Interrupted.
BlockEnding replayBlock(QByteArrayView bytes, qint64 expectedLines);

namespace link {
// Port and timer work for the port's owner.
struct Write {
    QByteArray bytes;
    bool drain = false; // wait briefly until the bytes are out: the port is closed next
};
struct ClearInput {}; // drop whatever the port has buffered for reading
struct ArmSilence {   // (re)start the read time-out
    int ms = 0;       // 0: the link's read time-out; else this much (the drain's quiet)
};
struct CancelSilence {};
struct ClosePort {};
// Events for the port's owner to pass on.
struct PortOpened {};
struct OpenFailed {
    QString error;
};
struct Identified {
    QString reply; // as received, line feed included
};
struct IdentificationFailed {
    QStringList messages; // texts to show, in order
};
struct Progress {
    quint64 runId = 0;
    int percent = 0;
};
// The data lines of the block so far, for a live count; at most one every
// kReceivedEveryMs of arrival time, with the first line and while progress is reported.
struct Received {
    quint64 runId = 0;
    qint64 dataLines = 0;
};
inline constexpr qint64 kReceivedEveryMs = 250;
struct BlockEnded {
    BlockEnding ending;
};
struct PortLost {
    QString error;
};
struct Closed {};
} // namespace link

using LinkAction =
    std::variant<link::Write, link::ClearInput, link::ArmSilence, link::CancelSilence,
                 link::ClosePort, link::PortOpened, link::OpenFailed, link::Identified,
                 link::IdentificationFailed, link::Progress, link::Received, link::BlockEnded,
                 link::PortLost, link::Closed>;
// To be carried out in order. A failing write is reported back through portError() once
// the whole list has been carried out.
using LinkActions = std::vector<LinkAction>;

// A board left streaming (by a crash, say) is stopped and its lines drained before it is
// identified: the stop command goes out and whatever arrives is dropped until the port has
// been quiet this long, or this much has been dropped (a board that ignores the stop).
inline constexpr int kDrainQuietMs = 150;
inline constexpr qsizetype kDrainMaxBytes = 256 * 1024;
// A block ends, with the stop command sent, once it has more than kBoundFactor times its
// expected data lines (and kBoundSlackLines more), or has lasted kBoundFactor times its
// expected time and kBoundSlackMs more: a board that never sends its end line cannot grow it
// without limit. The same for a line longer than kMaxLineBytes.
inline constexpr qint64 kBoundFactor = 3;
inline constexpr qint64 kBoundSlackLines = 1000;
inline constexpr qint64 kBoundSlackMs = 10000;
inline constexpr qsizetype kMaxLineBytes = 64 * 1024;
// A stopped block whose board sends neither its end line nor falls silent ends this long
// after the stop, with the lines that came.
inline constexpr qint64 kStopTimeoutMs = 5000;

// Identification with up to ten "<Q>" tries after the drain, then blocks read until an end
// line, a read time-out or a bound, with progress figures 20 ... 100.
class LinkProtocol {
public:
    enum class State { Closed, Draining, Identifying, Idle, Block };

    // The port is open: the board is stopped and drained, then identified. Whatever went on
    // before is dropped.
    LinkActions portOpened();
    LinkActions openFailed(const QString& error);
    // `nowMs` is a monotonic millisecond count, kept as the arrival time of the lines.
    LinkActions bytesReceived(QByteArrayView bytes, qint64 nowMs);
    LinkActions silenceExpired();
    // `nowMs` as for bytesReceived: the block's bound in time counts from it.
    LinkActions startBlock(quint64 runId, const QByteArray& command, qint64 expectedLines,
                           bool reportProgress, qint64 nowMs);
    // The board answers the stop with its end line; the block goes on until then, a read
    // time-out, or kStopTimeoutMs after `nowMs`.
    LinkActions stopBlock(qint64 nowMs);
    // Ends a block in flight (stop command sent, what arrived handed over), closes the port.
    LinkActions disconnect();
    // Sends the reset command, ends a block in flight, closes the port.
    LinkActions reset();
    LinkActions portError(const QString& text);

    State state() const { return state_; }
    // The lines of the block being read so far (for the thread that feeds the protocol: they
    // are sealed only when the block ends); null between blocks.
    const BlockLines* blockLines() const { return state_ == State::Block ? lines_.get() : nullptr; }

private:
    bool reading() const {
        return state_ == State::Draining || state_ == State::Identifying || state_ == State::Block;
    }
    void identify(LinkActions& out);
    void drain(qsizetype bytes, LinkActions& out);
    // The block's bounds, checked as its bytes arrive; true when one ended it.
    bool checkBounds(qint64 nowMs, LinkActions& out);
    void stopAndEnd(BlockEndReason reason, const QString& error, LinkActions& out);
    void identificationReply(const QByteArray& raw, LinkActions& out);
    void failIdentification(QStringList messages, LinkActions& out);
    bool takeBlockLine(const QByteArray& raw, qint64 atMs, LinkActions& out);
    void endBlock(BlockEndReason reason, const QString& error, State next, LinkActions& out);
    void closePort(LinkActions& out);

    State state_ = State::Closed;
    QByteArray pending_;     // bytes received after the last complete line
    qint64 pendingAtMs_ = 0; // when the last of them arrived
    int tries_ = 0;
    qsizetype drained_ = 0;

    BlockEnding block_;
    std::shared_ptr<BlockLines> lines_;
    double ninth_ = 0;
    int pc_ = 1;
    bool reportProgress_ = false;
    std::optional<qint64> receivedAtMs_; // when the last live count went out
    qint64 lineBound_ = 0;
    std::optional<qint64> deadlineMs_; // the block's bound in time; none for an odd command
    std::optional<qint64> stopDeadlineMs_;
};

} // namespace korvane::protocol
