/*
 * Checks value encryption and the framed byte format for stored records through Qt Test slots. One
 * group derives a key from a passphrase, then runs values through encrypt and decrypt, including
 * truncated input and a wrong key. The other builds frames, compares their bytes with literal
 * layouts, and scans buffers with damage placed between good frames. The two meet in the checksum
 * seed: the constant 0x9b2eab38 used for frames is the key checksum that the first test expects
 * from its passphrase.
 */
#include "storage/dataframe.h"
#include "storage/storagecipher.h"
#include "support/testmain.h"

#include "base/errors.h"

#include <QTest>
#include <QtEndian>

using namespace tessary;

namespace {
// The frame checksum written out from its definition: reflected CRC-32 (0xEDB88320) whose
// register starts at seed XOR 0xFFFFFFFF, result XOR 0xFFFFFFFF.
quint32 referenceChecksum(quint32 seed, const QByteArray &data)
{
    // Seed 0 gives plain CRC-32. A previous result passed as the seed continues that checksum over
    // more bytes, because this XOR undoes the final one.
    quint32 crc = seed ^ 0xFFFFFFFFu;
    for (const char c : data) {
        // The cast matters where char is signed: byte 0xFF would otherwise widen to 0xFFFFFFFF and
        // disturb the upper register bits.
        crc ^= quint8(c);
        // The mask 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}
} // namespace

// The slots share no state, so they can run in any order. Qt Test calls a slot ending in _data
// first, then runs its namesake once per row.
class StorageCipherTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keyAndChecksumFromThePassphrase()
    {
        const StorageCipher cipher = StorageCipher::fromPassphrase(QStringLiteral("abcdefgh"));
        // SHA-256("abcdefgh") and CRC-32(SHA-256(key)), computed outside this code base.
        QCOMPARE(cipher.key().toHex(), QByteArray("9c56cc51b374c3ba189210d5b6d4bf57790d351c96c47c02190ecf1e430635ab"));
        QCOMPARE(cipher.keyChecksum(), 0x9b2eab38u);
        // The checksum is taken over the SHA-256 of the key, not over the key itself.
        QCOMPARE(referenceChecksum(0, sha256(cipher.key())), cipher.keyChecksum());
    }

    void onlyA32ByteKey()
    {
        QVERIFY_THROWS_EXCEPTION(InvalidArgumentError, StorageCipher(QByteArray(31, 'k')));
        QVERIFY_THROWS_EXCEPTION(InvalidArgumentError, StorageCipher(QByteArray(33, 'k')));
        // Passes by not throwing; an escaping exception would fail the test.
        StorageCipher(QByteArray(32, 'k'));
    }

    void encryptsWithAFreshIvAndPadding_data()
    {
        QTest::addColumn<int>("size");
        // The sizes sit on both sides of the 16-byte block edge, where the padding length changes.
        for (int size : {0, 1, 15, 16, 17, 4096, 100000})
            QTest::addRow("%d bytes", size) << size;
    }
    void encryptsWithAFreshIvAndPadding()
    {
        QFETCH(int, size);
        const StorageCipher cipher = StorageCipher::fromPassphrase(QStringLiteral("abcdefgh"));
        const QByteArray plain(size, 'p');
        const QByteArray a = cipher.encrypt(plain);
        const QByteArray b = cipher.encrypt(plain);
        // The leading 16 is the IV. Size 15 gives 16 + 16 = 32 bytes, while size 16 gives 16 + 32
        // = 48, since a full block of padding is added.
        QCOMPARE(a.size(), 16 + (size / 16 + 1) * 16); // PKCS#7 always adds 1..16 bytes
        QVERIFY(a.left(16) != b.left(16));
        QVERIFY(a.mid(16) != b.mid(16));
        QCOMPARE(cipher.decrypt(a), plain);
        QCOMPARE(cipher.decrypt(b), plain);
    }

    void badPaddingOrLengthIsAnError()
    {
        const StorageCipher cipher = StorageCipher::fromPassphrase(QStringLiteral("abcdefgh"));
        const StorageCipher other = StorageCipher::fromPassphrase(QStringLiteral("hgfedcba"));
        const QByteArray sealed = cipher.encrypt("a stored value");
        // The 14-byte text seals to 32 bytes, so this leaves 31, which is not a whole number of
        // blocks. The next check keeps the IV alone, with no block to hold padding.
        QVERIFY_THROWS_EXCEPTION(GeneralError, cipher.decrypt(sealed.left(sealed.size() - 1)));
        QVERIFY_THROWS_EXCEPTION(GeneralError, cipher.decrypt(sealed.left(16)));
        // Under another key the padding check fails, except by a 1-in-256 chance per value;
        // across 64 values at least one must fail.
        int failures = 0;
        for (int i = 0; i < 64; ++i) {
            try {
                other.decrypt(cipher.encrypt("value"));
            } catch (const GeneralError &) {
                ++failures;
            }
        }
        // About 64 * 255 / 256, or nearly all, should fail, so requiring 33 leaves a wide margin
        // for chance.
        QVERIFY(failures > 32);
    }

    void frameLayout()
    {
        const quint32 seed = 0x9b2eab38u;
        const QByteArray value(48, 'v');
        const QByteArray frame = buildFrame(FrameKey(QStringLiteral("Theme")), value, seed);
        QCOMPARE(frame.size(), 4 + 1 + 1 + 5 + 48 + 4);
        // The length counts the whole frame, itself and the checksum included: 63 here.
        QCOMPARE(qFromLittleEndian<quint32>(frame.constData()), quint32(frame.size()));
        QCOMPARE(frame.mid(4, 7), QByteArray("\x01\x05Theme"));
        QCOMPARE(frame.mid(11, 48), value);
        QCOMPARE(qFromLittleEndian<quint32>(frame.constData() + frame.size() - 4), referenceChecksum(seed, frame.left(frame.size() - 4)));

        const QByteArray deletion = buildFrame(FrameKey(QStringLiteral("k")), {}, seed);
        // An empty value marks a deletion: 4 length bytes, 1 key type, 1 key length, 1 key byte
        // and 4 checksum bytes make 11, or 0x0b.
        QCOMPARE(deletion.toHex(), QByteArray("0b00000001016bfa9535a1"));

        const QByteArray integerKey = buildFrame(FrameKey(quint32(0x01020304)), value, seed);
        // An integer key has type 0 and no length byte; the 04 is the low byte of the
        // little-endian key. The explicit size keeps the leading zero byte from ending the
        // literal.
        QCOMPARE(integerKey.mid(4, 5), QByteArray("\x00\x04\x03\x02\x01", 5));

        QVERIFY_THROWS_EXCEPTION(InvalidArgumentError, buildFrame(FrameKey(QString(256, QLatin1Char('k'))), value, seed));
        // 255 is the longest key whose length fits the single length byte.
        buildFrame(FrameKey(QString(255, QLatin1Char('k'))), value, seed);
    }

    void scanSkipsBadBytesToTheNextFrame_data()
    {
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<int>("damage");
        QTest::newRow("clean") << QByteArray() << int(FrameDamage::None);
        QTest::newRow("three bytes left") << QByteArray("\x20\x00\x00", 3) << int(FrameDamage::ShortLength);
        QTest::newRow("length below 8") << QByteArray("\x07\x00\x00\x00\x00\x00\x00", 7) << int(FrameDamage::TooShort);
        QTest::newRow("length past the end") << QByteArray("\xff\xff\xff\x7f\x01\x01", 6) << int(FrameDamage::PastEnd);
        // Length 11 is plausible and the bytes match the deletion of "k" in frameLayout, so only
        // the zeroed checksum is wrong.
        QTest::newRow("checksum") << QByteArray("\x0b\x00\x00\x00\x01\x01k\x00\x00\x00\x00", 11) << int(FrameDamage::Checksum);
    }
    void scanSkipsBadBytesToTheNextFrame()
    {
        QFETCH(QByteArray, tail);
        QFETCH(int, damage);
        const quint32 seed = 0x9b2eab38u;
        const QByteArray good = buildFrame(FrameKey(QStringLiteral("a")), QByteArray(32, 'x'), seed)
            + buildFrame(FrameKey(QStringLiteral("b")), {}, seed);
        const QByteArray after = buildFrame(FrameKey(QStringLiteral("c")), QByteArray(32, 'y'), seed);
        // The frame after the bad bytes is found and read (a short length can only be at the end).
        const bool followed = damage != int(FrameDamage::None) && damage != int(FrameDamage::ShortLength);
        const FrameScan scan = scanFrames(good + tail + (followed ? after : QByteArray()), seed);
        QCOMPARE(int(scan.damage), damage);
        // QCOMPARE returns from the slot on a mismatch, so the indexing below is reached only when
        // those frames exist.
        QCOMPARE(int(scan.frames.size()), followed ? 3 : 2);
        QVERIFY(scan.frames[1].isDeletion());
        // validEnd is the end of the last good frame, so it can lie beyond damage. In the checksum
        // row it is 54 + 11 + 43 = 108.
        QCOMPARE(scan.validEnd, qint64(good.size() + (followed ? tail.size() + after.size() : 0)));
        if (damage == int(FrameDamage::None)) {
            QVERIFY(scan.damaged.empty());
        } else {
            // Adjacent bad bytes form one half-open range, [54, 65) in the checksum row.
            QCOMPARE(scan.damaged.size(), size_t(1));
            QCOMPARE(scan.damaged[0].begin, qint64(good.size()));
            QCOMPARE(scan.damaged[0].end, qint64(good.size() + tail.size()));
        }
        if (followed)
            QCOMPARE(frameKeyText(scan.frames[2].key), QStringLiteral("c"));
        // The same bytes under another key checksum fail at the first frame.
        QCOMPARE(int(scanFrames(good, seed ^ 1).frames.size()), 0);
    }
};

// The .moc include below is needed because a Q_OBJECT class is defined in a .cpp file, and it must
// come after the class.
TESSARY_TEST_CLASS(StorageCipherTest)
#include "storageciphertest.moc"
