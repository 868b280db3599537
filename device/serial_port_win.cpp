// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port on Win32: overlapped reads and writes whose completions the device
// thread's event loop hears of (QWinEventNotifier), so nothing blocks it but a short drain.
#include "device/line_settings.h"
#include "device/serial_port.h"

#include <QWinEventNotifier>

#include <windows.h>

#include <optional>
#include <utility>

namespace korvane {
namespace {

// The driver's own buffer: some seconds of 1 Mbit/s flat out, so that bytes wait there, not
// in the board, while the device thread is busy (the driver's default is a few KiB).
constexpr DWORD kDriverInput = 1 << 20;
constexpr DWORD kDriverOutput = 1 << 16;
constexpr DWORD kReadChunk = 1 << 16;

QString windowsErrorText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = length ? QString::fromWCharArray(text, int(length)).trimmed() : QString();
    LocalFree(text);
    if (message.isEmpty())
        message = QStringLiteral("Windows error %1").arg(code);
    return message;
}

// Windows ends a read at its time-out with success and the bytes that came; Wine ends it
// with a time-out status instead, which is the same thing, not a fault of the port.
bool isTimeout(DWORD code) {
    return code == ERROR_SEM_TIMEOUT || code == WAIT_TIMEOUT || code == ERROR_TIMEOUT;
}

class WinSerialPort final : public SerialPort {
public:
    explicit WinSerialPort(QObject* parent) : SerialPort(parent) { chunk_.resize(kReadChunk); }
    ~WinSerialPort() override { close(); }

    bool open(const QString& portName, int baud) override {
        close();
        const QString path =
            portName.startsWith(QLatin1String("\\\\.\\")) ? portName : "\\\\.\\" + portName;
        handle_ = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()),
                              GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE)
            return failOpen();
        SetupComm(handle_, kDriverInput, kDriverOutput); // a request the driver may round
        DCB dcb{};
        dcb.DCBlength = sizeof(dcb);
        if (!GetCommState(handle_, &dcb))
            return failOpen();
        line::applyLine(dcb, DWORD(baud));
        COMMTIMEOUTS timeouts{};
        line::applyTimeouts(timeouts);
        if (!SetCommState(handle_, &dcb) || !SetCommTimeouts(handle_, &timeouts))
            return failOpen();
        PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR);
        readOv_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        writeOv_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!readOv_.hEvent || !writeOv_.hEvent)
            return failOpen();
        readDone_ = new QWinEventNotifier(readOv_.hEvent, this);
        writeDone_ = new QWinEventNotifier(writeOv_.hEvent, this);
        connect(readDone_, &QWinEventNotifier::activated, this, &WinSerialPort::readFinished);
        connect(writeDone_, &QWinEventNotifier::activated, this, &WinSerialPort::writeFinished);
        error_.clear();
        return startRead();
    }

    bool isOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }

    void close() override {
        if (handle_ != INVALID_HANDLE_VALUE) {
            // A pending transfer must end before its buffer and event go.
            CancelIo(handle_);
            DWORD n = 0;
            if (reading_)
                GetOverlappedResult(handle_, &readOv_, &n, TRUE);
            if (writing_)
                GetOverlappedResult(handle_, &writeOv_, &n, TRUE);
            CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
        }
        reading_ = writing_ = false;
        // Closing may come from a slot of the read's own notice: the notifiers go later.
        for (QWinEventNotifier* notifier :
             {std::exchange(readDone_, nullptr), std::exchange(writeDone_, nullptr)}) {
            if (notifier) {
                notifier->setEnabled(false);
                notifier->deleteLater();
            }
        }
        for (OVERLAPPED* ov : {&readOv_, &writeOv_}) {
            if (ov->hEvent)
                CloseHandle(ov->hEvent);
            *ov = OVERLAPPED{};
        }
        inbox_.clear();
        outbox_.clear();
        inFlight_.clear();
    }

    qint64 write(const QByteArray& bytes) override {
        if (!isOpen())
            return -1;
        outbox_ += bytes;
        if (!writing_ && !startWrite())
            return -1;
        return bytes.size();
    }

    bool flush() override { return isOpen() && (writing_ || outbox_.isEmpty() || startWrite()); }

    qint64 bytesToWrite() const override {
        return outbox_.size() + (writing_ ? inFlight_.size() : 0);
    }

    bool waitForBytesWritten(int msecs) override {
        if (!writing_)
            return false;
        if (WaitForSingleObject(writeOv_.hEvent, DWORD(msecs)) != WAIT_OBJECT_0)
            return false;
        writeFinished();
        return true;
    }

    QByteArray readAll() override { return std::exchange(inbox_, {}); }

    void clearInput() override {
        if (!isOpen())
            return;
        PurgeComm(handle_, PURGE_RXCLEAR);
        inbox_.clear();
        // A read that completed before the purge holds old bytes: they go too.
        DWORD n = 0;
        if (reading_ && GetOverlappedResult(handle_, &readOv_, &n, FALSE)) {
            reading_ = false;
            startRead();
        }
    }

    bool setDataTerminalReady(bool set) override {
        if (isOpen() && EscapeCommFunction(handle_, set ? SETDTR : CLRDTR))
            return true;
        error_ = isOpen() ? windowsErrorText(GetLastError()) : QStringLiteral("Port not open");
        return false;
    }

    QString errorString() const override {
        return error_.isEmpty() ? QStringLiteral("No error") : error_;
    }
    void clearError() override { error_.clear(); }

private:
    bool failOpen() {
        error_ = windowsErrorText(GetLastError());
        const QString error = error_;
        close();
        error_ = error;
        return false;
    }

    void fail(DWORD code) {
        error_ = windowsErrorText(code);
        emit error(error_);
    }

    bool startRead() {
        if (!ReadFile(handle_, chunk_.data(), kReadChunk, nullptr, &readOv_) &&
            GetLastError() != ERROR_IO_PENDING) {
            fail(GetLastError());
            return false;
        }
        reading_ = true; // done now or later, the event tells
        return true;
    }

    // The end of a pending transfer: its byte count, or nothing while it is still pending
    // (a notice of one already taken) or when it failed (reported).
    std::optional<DWORD> finished(OVERLAPPED& ov, bool& pending) {
        DWORD n = 0;
        if (!pending)
            return std::nullopt;
        if (!GetOverlappedResult(handle_, &ov, &n, FALSE)) {
            const DWORD code = GetLastError();
            if (code == ERROR_IO_INCOMPLETE)
                return std::nullopt;
            if (isTimeout(code)) { // what came before the time-out, as Windows itself gives it
                ResetEvent(ov.hEvent);
                pending = false;
                return DWORD(ov.InternalHigh);
            }
            ResetEvent(ov.hEvent); // the notifier would fire again and again
            pending = false;
            fail(code);
            return std::nullopt;
        }
        ResetEvent(ov.hEvent);
        pending = false;
        return n;
    }

    void readFinished() {
        const std::optional<DWORD> n = finished(readOv_, reading_);
        if (!n)
            return;
        if (*n > 0)
            inbox_.append(chunk_.constData(), qsizetype(*n));
        if (startRead() && *n > 0)
            emit readyRead();
    }

    bool startWrite() {
        inFlight_ = std::exchange(outbox_, {});
        if (!WriteFile(handle_, inFlight_.constData(), DWORD(inFlight_.size()), nullptr,
                       &writeOv_) &&
            GetLastError() != ERROR_IO_PENDING) {
            const DWORD code = GetLastError();
            inFlight_.clear();
            fail(code);
            return false;
        }
        writing_ = true;
        return true;
    }

    void writeFinished() {
        const std::optional<DWORD> n = finished(writeOv_, writing_);
        if (!n)
            return;
        if (*n < DWORD(inFlight_.size()))
            outbox_.prepend(inFlight_.mid(qsizetype(*n)));
        inFlight_.clear();
        if (!outbox_.isEmpty())
            startWrite();
    }

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    OVERLAPPED readOv_{}, writeOv_{};
    QWinEventNotifier* readDone_ = nullptr;
    QWinEventNotifier* writeDone_ = nullptr;
    bool reading_ = false, writing_ = false;
    QByteArray chunk_;    // the pending read's buffer
    QByteArray inbox_;    // read, not yet taken
    QByteArray outbox_;   // queued, not yet handed to the driver
    QByteArray inFlight_; // the pending write's bytes
    QString error_;
};

} // namespace

SerialPort* createSerialPort(QObject* parent) {
    return new WinSerialPort(parent);
}

} // namespace korvane
