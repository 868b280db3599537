// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The line settings the Windows port sets, as a template over Win32's DCB and COMMTIMEOUTS
// so that they are tested on every platform (with stand-ins of the same field names).
// The driver's DCB carries what the last program left in it: everything that is not the
// bit rate and 8N1 without flow control is either cleared here or kept as it was.

#include <cstdint>

namespace korvane::line {

// Win32's values (windows.h), named here so the template needs no Windows header.
inline constexpr unsigned kNoParity = 0, kOneStopBit = 0, kDtrControlDisable = 0,
                          kRtsControlDisable = 0, kRtsControlHandshake = 2, kRtsControlToggle = 3;
inline constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;
// A read returns once the bytes stop for this long after the first one (at once after a
// line from the board; every few hundred bytes when it streams flat out), or empty after
// kReadWaitMs. (MAXDWORD, MAXDWORD, n), which Windows documents for "return with what is
// there", is not honoured by Wine, which waits for a full buffer.
inline constexpr std::uint32_t kReadGapMs = 1;
inline constexpr std::uint32_t kReadWaitMs = 50;

// 8N1 at `baud`, binary, no flow control of either kind, no error character, no byte
// dropped, reading not stopped by a line error. DTR is down (the link raises it once the
// port is open); RTS is kept unless it was a handshake line.
template <class Dcb> void applyLine(Dcb& dcb, std::uint32_t baud) {
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = kNoParity;
    dcb.StopBits = kOneStopBit;
    dcb.fBinary = 1;
    dcb.fParity = 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = kDtrControlDisable;
    dcb.fDsrSensitivity = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    dcb.fAbortOnError = 0;
    if (dcb.fRtsControl == kRtsControlHandshake || dcb.fRtsControl == kRtsControlToggle)
        dcb.fRtsControl = kRtsControlDisable;
}

// Reads that wait for the first byte and return with what came; writes without a limit.
template <class Timeouts> void applyTimeouts(Timeouts& t) {
    t.ReadIntervalTimeout = kReadGapMs;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = kReadWaitMs;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = 0;
}

} // namespace korvane::line
