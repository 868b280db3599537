// SPDX-License-Identifier: GPL-3.0-or-later
// The digests the run record keeps, against the standard's vectors, fed whole and in uneven
// pieces: OpenSSL's hash on Linux, the system's (CNG) on Windows.
#include "acquisition/sha256.h"

#include <QTest>

using namespace korvane;

// Checks that a digest depends on the bytes alone, not on how they are cut up. Each row gives
// data, a piece size and the expected hex digest. The loop feeds a fresh Sha256 piece by piece and
// reads hex() once, after the last piece; empty data makes no addData call at all.
class TestSha256 : public QObject {
    Q_OBJECT
private slots:
    void knownDigests_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("piece");
        QTest::addColumn<QString>("digest");
        const QString empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
        const QString abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
        const QString million = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
        const QByteArray two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
        const QString twoDigest =
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
        QTest::newRow("nothing") << QByteArray() << 1 << empty;
        QTest::newRow("abc") << QByteArray("abc") << 3 << abc;
        QTest::newRow("abc a byte at a time") << QByteArray("abc") << 1 << abc;
        // 56 bytes fit in one 64-byte block, but the padding bit and the 8-byte length no longer
        // fit behind them, so a second block is hashed.
        QTest::newRow("two blocks") << two << 56 << twoDigest;
        QTest::newRow("two blocks in sevens") << two << 7 << twoDigest;
        QTest::newRow("a million a") << QByteArray(1000000, 'a') << 1000000 << million;
        // 4099 is no multiple of 64, so the piece ends wander through the blocks; 243 whole pieces
        // leave 3943 bytes, to which qMin cuts the last one.
        QTest::newRow("a million a, uneven pieces") << QByteArray(1000000, 'a') << 4099 << million;
    }
    void knownDigests() {
        QFETCH(QByteArray, data);
        QFETCH(int, piece);
        QFETCH(QString, digest);
        Sha256 hash;
        for (qsizetype at = 0; at < data.size(); at += piece)
            hash.addData(data.constData() + at,
                         std::size_t(qMin<qsizetype>(piece, data.size() - at)));
        QCOMPARE(hash.hex(), digest);
    }
};

QTEST_GUILESS_MAIN(TestSha256)
#include "tst_sha256.moc"
