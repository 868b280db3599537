// SPDX-License-Identifier: GPL-3.0-or-later
// A record reader gone wrong, for the test of reading a record apart: what it does is the
// first word of the file it is given ("fault", "loop", "garbage", "memory", "short"). Also
// for the session's test of leaving an opening that takes long.
#include <QFile>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray word = file.readLine().trimmed();
    if (word == "fault") {
#if defined(Q_OS_WIN) // what a bad pointer in the library would raise there
        RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
#endif
        std::raise(SIGSEGV);
    }
    if (word == "loop") { // for five seconds, unless stopped first
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
        }
        return 3;
    }
    if (word == "memory") {
        std::vector<char*> blocks;
        while (true) {
            char* block = static_cast<char*>(std::malloc(64 << 20));
            if (!block)
                std::abort(); // as operator new would, past the limit
            std::memset(block, 1, 64 << 20);
            blocks.push_back(block);
        }
    }
    if (word == "short") { // the start of an answer, and an exit code of success
        std::fwrite("KRVREC01\x05\0\0", 1, 11, stdout);
        return 0;
    }
    std::fwrite("\xff\xfe garbage", 1, 10, stdout);
    return 0;
}
