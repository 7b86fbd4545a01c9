#include "storagetestutil.h"
#include "support/testmain.h"

#include "base/errors.h"
#include "storage/passphrasesource.h"
#include "storage/taggedvalue.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessary;
using namespace tessary::test;

namespace {
QByteArray plaintextOf(const StateStorage &storage, const QString &key, const QString &passphrase = QStringLiteral("abcdefgh"))
{
    const StorageCipher cipher = StorageCipher::fromPassphrase(passphrase);
    const QByteArray frame = storage.frameOf(FrameKey(key));
    const FrameScan scan = scanFrames(frame, cipher.keyChecksum());
    return cipher.decrypt(frame.mid(scan.frames.at(0).valueOffset, scan.frames.at(0).valueSize));
}

QCoro::Task<> writeThenMark(StateStorage *storage, bool *written)
{
    co_await storage->write(QStringLiteral("k"), Json(2));
    *written = true;
}

std::vector<QString> frameKeys(const QString &directory)
{
    std::vector<QString> keys;
    const FrameScan scan = scanFrames(readBytes(StoreFiles::dataPath(directory)), StorageCipher::fromPassphrase(QStringLiteral("abcdefgh")).keyChecksum());
    for (const Frame &frame : scan.frames)
        keys.push_back(frameKeyText(frame.key) + (frame.isDeletion() ? QStringLiteral("-") : QString()));
    return keys;
}
} // namespace

class StateStorageTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void missingOrEmptyFileOpensEmpty()
    {
        QTemporaryDir temp;
        const QString directory = temp.filePath(QStringLiteral("nested/store"));
        {
            auto storage = openStore(directory); // the directory is created with its parents
            QCOMPARE(storage->liveEntries(), 0);
            QVERIFY(!storage->read(QStringLiteral("ThemeController")));
        }
        writeBytes(StoreFiles::dataPath(directory), {});
        auto storage = openStore(directory);
        QCOMPARE(storage->liveEntries(), 0);
        QVERIFY(!storage->openReport().damageOffset);
    }

    void entriesSurviveReopenLastFrameWinsDeletionHides()
    {
        QTemporaryDir temp;
        {
            auto storage = openStore(temp.path());
            put(*storage, QStringLiteral("a"), Json::parse(R"({"n":1,"list":[1,2,3],"r":0.5})"));
            put(*storage, QStringLiteral("b"), Json("first"));
            put(*storage, QStringLiteral("b"), Json("second"));
            put(*storage, QStringLiteral("c"), Json(true));
            runTask(storage->remove(QStringLiteral("c")));
            // Reads answer at once from memory.
            QCOMPARE((*storage->read(QStringLiteral("b"))).dump(), (Json("second")).dump());
            QVERIFY(!storage->read(QStringLiteral("c")));
            // Integers are stored as doubles under tag 1, and a list of them under tag 6.
            const QByteArray plain = plaintextOf(*storage, QStringLiteral("a"));
            QVERIFY(plain.contains(QByteArray("\x04\x00\x00\x00list\x06\x03\x00\x00\x00", 12)));
        }
        QCOMPARE(frameKeys(temp.path()), (std::vector<QString>{"a", "b", "b", "c", "c-"}));
        auto storage = openStore(temp.path());
        QCOMPARE(storage->keys(), (QStringList{"a", "b"}));
        const Json a = *storage->read(QStringLiteral("a"));
        QCOMPARE(a.dump(), std::string(R"({"n":1,"list":[1,2,3],"r":0.5})"));
        QVERIFY(a["n"].is_number_integer());
        QCOMPARE((*storage->read(QStringLiteral("b"))).dump(), (Json("second")).dump());
        QCOMPARE(storage->deletedEntries(), 3); // b's first frame, c's frame, c's deletion
    }

    void waitingWritesCoalesceInFirstQueuedOrder()
    {
        QTemporaryDir temp;
        {
            auto storage = openStore(temp.path());
            std::vector<QCoro::Task<>> pending;
            // The first write leaves at once; the other 29 wait behind it, one value per entry.
            for (int i = 0; i < 30; ++i)
                pending.push_back(storage->write(QStringLiteral("k%1").arg(i % 3), Json(i)));
            QVERIFY(spinUntil([&] { return std::all_of(pending.begin(), pending.end(), [](auto &t) { return t.isReady(); }); }));
            QCOMPARE((*storage->read(QStringLiteral("k0"))).dump(), (Json(27)).dump());
        }
        QCOMPARE(frameKeys(temp.path()), (std::vector<QString>{"k0", "k1", "k2", "k0"}));
        auto storage = openStore(temp.path());
        QCOMPARE((*storage->read(QStringLiteral("k1"))).dump(), (Json(28)).dump());
        QCOMPARE((*storage->read(QStringLiteral("k2"))).dump(), (Json(29)).dump());
    }

    // A disk that takes 40 ms a batch while a reply streams a new 64 KB value every few ms: only
    // the newest value waits, the entries keep their order, and the last value lands.
    void slowDiskKeepsOneWaitingValuePerEntry()
    {
        QTemporaryDir temp;
        qsizetype peakWaiting = 0;
        {
            auto storage = openStore(temp.path());
            storage->setBeforeBatchHook([] { QThread::msleep(40); });
            std::vector<QCoro::Task<>> pending;
            for (int i = 0; i < 400; ++i) {
                pending.push_back(
                    storage->write(QStringLiteral("reply"), Json(std::string(64 * 1024, char('a' + i % 26)))));
                if (i % 50 == 0)
                    pending.push_back(storage->write(QStringLiteral("list%1").arg(i / 50), Json(i)));
                peakWaiting = std::max(peakWaiting, storage->waitingValues());
                QTest::qWait(1);
            }
            runTask(storage->flush());
            QVERIFY(std::all_of(pending.begin(), pending.end(), [](auto &t) { return t.isReady(); }));
        }
        // At most one value per entry ever waited (the reply and the list entries), not one per
        // write.
        QVERIFY2(peakWaiting <= 9, qPrintable(QString::number(peakWaiting)));
        const auto keys = frameKeys(temp.path());
        QVERIFY2(std::count(keys.begin(), keys.end(), QStringLiteral("reply")) < 100,
            qPrintable(QString::number(keys.size())));
        std::vector<QString> lists;
        for (const QString &key : keys)
            if (key.startsWith(QLatin1String("list")))
                lists.push_back(key);
        QCOMPARE(lists, (std::vector<QString>{"list0", "list1", "list2", "list3", "list4", "list5", "list6", "list7"}));
        auto storage = openStore(temp.path());
        QCOMPARE(
            (*storage->read(QStringLiteral("reply"))).get<std::string>(), std::string(64 * 1024, char('a' + 399 % 26)));
    }

    void cutShortTailIsTruncatedAndAppendsContinue()
    {
        QTemporaryDir temp;
        const QString data = StoreFiles::dataPath(temp.path());
        qint64 twoFrames = 0;
        {
            auto storage = openStore(temp.path());
            put(*storage, QStringLiteral("a"), Json("1"));
            put(*storage, QStringLiteral("b"), Json("2"));
            twoFrames = QFileInfo(data).size();
            put(*storage, QStringLiteral("c"), Json("3"));
        }
        const QByteArray whole = readBytes(data);
        writeBytes(data, whole.left(whole.size() - 5)); // an append cut short
        {
            auto storage = openStore(temp.path());
            QCOMPARE(storage->keys(), (QStringList{"a", "b"}));
            QCOMPARE(*storage->openReport().damageOffset, twoFrames);
            QVERIFY(storage->openReport().unfinishedWrite); // nothing to tell the user
            QCOMPARE(readBytes(storage->openReport().damagedCopyPath), whole.left(whole.size() - 5).mid(twoFrames));
            QCOMPARE(QFileInfo(data).size(), twoFrames);
            put(*storage, QStringLiteral("d"), Json("4"));
        }
        auto storage = openStore(temp.path());
        QCOMPARE(storage->keys(), (QStringList{"a", "b", "d"}));
        QVERIFY(!storage->openReport().damageOffset);
    }

    // A flipped bit in the first, a middle or the last frame costs that frame only: every other
    // entry is kept, also after the next write and the next open, and the damaged original is
    // copied aside once, byte for byte.
    void damageKeepsEveryGoodFrame_data()
    {
        QTest::addColumn<int>("frame");
        QTest::addColumn<int>("byte"); // within the frame
        QTest::newRow("first frame, value") << 0 << 40;
        QTest::newRow("first frame, length") << 0 << 1;
        QTest::newRow("middle frame, key") << 14 << 6;
        QTest::newRow("middle frame, checksum") << 14 << -2;
        QTest::newRow("last frame, value") << 27 << 30;
    }

    void damageKeepsEveryGoodFrame()
    {
        QFETCH(int, frame);
        QFETCH(int, byte);
        QTemporaryDir temp;
        const QString data = StoreFiles::dataPath(temp.path());
        std::vector<qint64> offsets;
        {
            auto storage = openStore(temp.path());
            for (int i = 0; i < 28; ++i) {
                offsets.push_back(QFileInfo(data).size());
                put(*storage, QStringLiteral("k%1").arg(i), Json(std::string(100 + i * 7, char('a' + i % 26))));
            }
            offsets.push_back(QFileInfo(data).size());
        }
        QByteArray bytes = readBytes(data);
        const qint64 at = byte >= 0 ? offsets[size_t(frame)] + byte : offsets[size_t(frame) + 1] + byte;
        bytes[at] = char(bytes[at] ^ 0x10);
        writeBytes(data, bytes);

        QStringList expected;
        for (int i = 0; i < 28; ++i)
            if (i != frame)
                expected << QStringLiteral("k%1").arg(i);
        expected.sort();
        {
            auto storage = openStore(temp.path());
            QCOMPARE(storage->keys(), expected);
            const StorageOpenReport &report = storage->openReport();
            QVERIFY(!report.unfinishedWrite);
            QCOMPARE(report.damaged.size(), size_t(1));
            QCOMPARE(report.damaged[0].begin, offsets[size_t(frame)]);
            QCOMPARE(report.damaged[0].end, offsets[size_t(frame) + 1]);
            QCOMPARE(readBytes(report.damagedCopyPath), bytes);
            put(*storage, QStringLiteral("after"), Json("written after the damage"));
        }
        expected << QStringLiteral("after");
        expected.sort();
        auto storage = openStore(temp.path());
        QCOMPARE(storage->keys(), expected);
        QVERIFY(storage->openReport().damaged.empty());
        QVERIFY(storage->openReport().damagedCopyPath.isEmpty());
        QCOMPARE(QDir(temp.path()).entryList({QStringLiteral("tessary.damaged-*")}).size(), 1);
        QCOMPARE(storage->read(QStringLiteral("k20"))->get<std::string>(), std::string(240, char('a' + 20)));
    }

    // A bad first frame, then headers every 16 bytes shaped like the frames this store writes
    // but with wrong checksums: the good frames among and behind them are all found, at any
    // offset, and only the bytes between them are damage.
    void searchAfterDamageFindsEveryGoodFrame_data()
    {
        QTest::addColumn<int>("decoys");
        QTest::addColumn<int>("goodAt"); // a good frame placed at this offset among the decoys; 0: none
        QTest::addColumn<bool>("decoysToTheEnd"); // each decoy claims the rest of the file, or less
        QTest::newRow("decoys up to the end, good frames behind") << 2000 << 0 << true;
        QTest::newRow("decoys ending inside the good frames") << 2000 << 0 << false;
        QTest::newRow("a good frame at an odd offset among them") << 2000 << 16 * 700 + 7 << true;
        QTest::newRow("a good frame right after the bad one") << 50 << 16 << true;
    }

    void searchAfterDamageFindsEveryGoodFrame()
    {
        QFETCH(int, decoys);
        QFETCH(int, goodAt);
        QFETCH(bool, decoysToTheEnd);
        const StorageCipher cipher = StorageCipher::fromPassphrase(QStringLiteral("abcdefgh"));
        const auto good = [&](const QString &key) {
            return buildFrame(FrameKey(key), cipher.encrypt(encodeTaggedValue(Json(toStd(key)))), cipher.keyChecksum());
        };
        QByteArray tail
            = good(QStringLiteral("tail-1")) + good(QStringLiteral("tail-2")) + good(QStringLiteral("tail-3"));
        const qint64 tailStart = 16 + qint64(decoys) * 16 + 48;
        QByteArray file(tailStart, Qt::Uninitialized);
        for (qint64 i = 0; i < file.size(); ++i)
            file[i] = char((i * 7919) >> 3);
        file += tail;
        const auto putU32 = [&](qint64 at, quint32 value) { qToLittleEndian(value, file.data() + at); };
        putU32(0, 0xFFFFFFF0u); // runs past the end
        for (qint64 at = 16; at < tailStart - 48; at += 16) {
            const qint64 reach = decoysToTheEnd ? file.size() : tailStart + 20;
            putU32(at, quint32((reach - at - 10) / 16 * 16 + 10));
            file[at + 4] = 1; // a text key of no bytes, then whole cipher blocks
            file[at + 5] = 0;
        }
        QStringList expected;
        std::vector<std::pair<qint64, qint64>> damaged;
        if (goodAt > 0) {
            const QByteArray middle = good(QStringLiteral("middle"));
            file.replace(goodAt, middle.size(), middle);
            expected << QStringLiteral("middle");
            damaged.push_back({0, goodAt});
            damaged.push_back({goodAt + middle.size(), tailStart});
        } else {
            damaged.push_back({0, tailStart});
        }
        expected << QStringLiteral("tail-1") << QStringLiteral("tail-2") << QStringLiteral("tail-3");

        const FrameScan scan = scanFrames(file, cipher.keyChecksum());
        QStringList found;
        for (const Frame &frame : scan.frames)
            found << frameKeyText(frame.key);
        QCOMPARE(found, expected);
        QCOMPARE(scan.damaged.size(), damaged.size());
        for (size_t i = 0; i < damaged.size(); ++i) {
            QCOMPARE(scan.damaged[i].begin, damaged[i].first);
            QCOMPARE(scan.damaged[i].end, damaged[i].second);
        }
        QCOMPARE(scan.validEnd, file.size());
    }

    // An append waits for a reader's shared lock of the data file, so that reader never sees
    // half of it.
    void appendWaitsForAReader()
    {
        QTemporaryDir temp;
        auto storage = openStore(temp.path());
        put(*storage, QStringLiteral("k"), Json(1));
        const qint64 sizeBefore = QFileInfo(StoreFiles::dataPath(temp.path())).size();
        const int fd = ::open(QFile::encodeName(StoreFiles::dataPath(temp.path())).constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_SH), 0);
        bool written = false;
        auto writing = writeThenMark(storage.get(), &written);
        QTest::qWait(300);
        const qint64 sizeWhileHeld = QFileInfo(StoreFiles::dataPath(temp.path())).size();
        const bool writtenWhileHeld = written;
        ::flock(fd, LOCK_UN);
        ::close(fd);
        QVERIFY(spinUntil([&] { return written; }));
        QVERIFY(!writtenWhileHeld);
        QCOMPARE(sizeWhileHeld, sizeBefore);
        QCOMPARE(storage->read(QStringLiteral("k"))->get<int>(), 2);
    }

    void compactionAboveSixtyDeletedAndTheRatio()
    {
        QTemporaryDir temp;
        const QString data = StoreFiles::dataPath(temp.path());
        auto storage = openStore(temp.path());
        // 500 live entries: 61 dead ones are only 0.122 of them, so no compaction yet.
        for (int i = 0; i < 500; ++i)
            put(*storage, QStringLiteral("k%1").arg(i), Json(i));
        for (int i = 0; i < 61; ++i)
            put(*storage, QStringLiteral("k%1").arg(i), Json(-i));
        QCOMPARE(storage->deletedEntries(), 61);
        for (int i = 61; i < 75; ++i)
            put(*storage, QStringLiteral("k%1").arg(i), Json(-i));
        QCOMPARE(storage->deletedEntries(), 75); // 75 / 500 = 0.15 is not above the ratio
        const qint64 before = QFileInfo(data).size();
        put(*storage, QStringLiteral("k75"), Json(-75));
        QCOMPARE(storage->deletedEntries(), 0);
        QVERIFY(QFileInfo(data).size() < before);
        QVERIFY(!QFileInfo::exists(StoreFiles::compactionPath(temp.path())));
        const auto entries = dumpEntries(*storage);
        put(*storage, QStringLiteral("after"), Json("appended after compaction"));
        storage.reset();

        auto reopened = openStore(temp.path());
        QCOMPARE(reopened->liveEntries(), 501);
        QCOMPARE(reopened->openReport().frames, 501);
        QCOMPARE(reopened->deletedEntries(), 0);
        QCOMPARE((*reopened->read(QStringLiteral("k75"))).dump(), (Json(-75)).dump());
        QCOMPARE((*reopened->read(QStringLiteral("k76"))).dump(), (Json(76)).dump());
        reopened->close();
        reopened = openStore(temp.path());
        auto withoutAfter = dumpEntries(*reopened);
        withoutAfter.erase(QStringLiteral("after"));
        QCOMPARE(withoutAfter, entries);
    }

    // Few entries rewritten often: the count rule never fires, the bytes rule keeps the file
    // within twice the live data.
    void compactionWhenDeadBytesExceedLiveBytesAndOneMegabyte()
    {
        QTemporaryDir temp;
        const QString data = StoreFiles::dataPath(temp.path());
        auto storage = openStore(temp.path());
        for (int i = 0; i < 3; ++i)
            put(*storage, QStringLiteral("k%1").arg(i), Json(std::string(300 * 1024, 'x')));
        int compactions = 0;
        for (int round = 0; round < 20; ++round) {
            const int deletedBefore = storage->deletedEntries();
            put(*storage, QStringLiteral("k0"), Json(std::string(300 * 1024, char('a' + round))));
            if (storage->deletedEntries() < deletedBefore)
                ++compactions;
            const qint64 dead = storage->fileBytes() - storage->liveBytes();
            QVERIFY(dead <= std::max(storage->liveBytes(), StateStorage::CompactionMinimumDeadBytes));
            QCOMPARE(QFileInfo(data).size(), storage->fileBytes());
        }
        QVERIFY(compactions >= 4);
        QVERIFY(storage->deletedEntries() < 10);
        storage.reset();
        auto reopened = openStore(temp.path());
        QCOMPARE((*reopened->read(QStringLiteral("k0"))).get<std::string>(), std::string(300 * 1024, char('a' + 19)));
        QCOMPARE(reopened->liveEntries(), 3);
    }

    void interruptedCompactionIsRecovered_data()
    {
        QTest::addColumn<bool>("dataFileLeft");
        QTest::newRow("before the rename: both files") << true;
        QTest::newRow("data file gone: compaction file takes its place") << false;
    }
    void interruptedCompactionIsRecovered()
    {
        QFETCH(bool, dataFileLeft);
        QTemporaryDir temp;
        const QString data = StoreFiles::dataPath(temp.path());
        const QString compaction = StoreFiles::compactionPath(temp.path());
        {
            auto storage = openStore(temp.path());
            put(*storage, QStringLiteral("kept"), Json("from the data file"));
        }
        const QByteArray dataBytes = readBytes(data);
        QByteArray compactionBytes;
        {
            QTemporaryDir other;
            auto storage = openStore(other.path());
            put(*storage, QStringLiteral("kept"), Json("from the compaction file"));
            compactionBytes = readBytes(StoreFiles::dataPath(other.path()));
        }
        writeBytes(compaction, compactionBytes.left(dataFileLeft ? compactionBytes.size() / 2 : compactionBytes.size()));
        if (!dataFileLeft)
            QVERIFY(QFile::remove(data));
        auto storage = openStore(temp.path());
        QCOMPARE((*storage->read(QStringLiteral("kept"))).dump(), (Json(dataFileLeft ? "from the data file" : "from the compaction file")).dump());
        QVERIFY(!QFileInfo::exists(compaction));
        QCOMPARE(readBytes(data), dataFileLeft ? dataBytes : compactionBytes);
    }

    void secondProcessGetsAClearError()
    {
        QTemporaryDir temp;
        {
            auto storage = openStore(temp.path());
            put(*storage, QStringLiteral("a"), Json("held"));
        }
        const QByteArray before = readBytes(StoreFiles::dataPath(temp.path()));
        QProcess holder;
        holder.start(QStringLiteral(CRASH_WRITER), {temp.path(), QStringLiteral("abcdefgh"), QStringLiteral("0"), QStringLiteral("hold")});
        QVERIFY(holder.waitForStarted());
        QByteArray said;
        QVERIFY(spinUntil([&] {
            said += holder.readAllStandardOutput();
            return said.startsWith("open") || holder.state() != QProcess::Running;
        }));
        QCOMPARE(holder.state(), QProcess::Running);
        try {
            openStore(temp.path());
            QFAIL("the store opened while another process held it");
        } catch (const GeneralError &error) {
            QVERIFY2(error.message().contains(QStringLiteral("already open in another process")), qPrintable(error.message()));
        }
        QCOMPARE(readBytes(StoreFiles::dataPath(temp.path())), before);
        holder.kill();
        holder.waitForFinished();
        auto storage = openStore(temp.path()); // the lock dies with its process
        QCOMPARE((*storage->read(QStringLiteral("a"))).dump(), (Json("held")).dump());
    }

    // No frame reads under another passphrase: opening fails and leaves every file as it was,
    // the lock file included when it was not there before.
    void wrongKeyChangesNothing()
    {
        QTemporaryDir temp;
        const QString data = StoreFiles::dataPath(temp.path());
        {
            auto storage = openStore(temp.path(), QStringLiteral("original"));
            put(*storage, QStringLiteral("ThemeController"), Json::parse(R"({"ThemeMode":"dark"})"));
        }
        QVERIFY(QFile::remove(StoreFiles::lockPath(temp.path())));
        const QByteArray original = readBytes(data);
        try {
            openStore(temp.path(), QStringLiteral("another"));
            QFAIL("a store opened under another passphrase");
        } catch (const GeneralError &error) {
            QVERIFY2(error.message().contains(QLatin1String(PassphraseAdvice)), qPrintable(error.message()));
        }
        QCOMPARE(QDir(temp.path()).entryList(QDir::Files), QStringList{"tessary.store"});
        QCOMPARE(readBytes(data), original);
        auto storage = openStore(temp.path(), QStringLiteral("original"));
        QCOMPARE(storage->keys(), QStringList{"ThemeController"});
    }

    // A FIFO or a link to a device where a store file belongs is an error, not a hang or a read
    // without end.
    void onlyRegularFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("fifo");
        QTest::newRow("data file is a FIFO") << "tessary.store" << true;
        QTest::newRow("data file links to /dev/zero") << "tessary.store" << false;
        QTest::newRow("lock file is a FIFO") << "tessary.lock" << true;
    }

    void onlyRegularFiles()
    {
        QFETCH(QString, file);
        QFETCH(bool, fifo);
        QTemporaryDir temp;
        const QByteArray path = QFile::encodeName(temp.filePath(file));
        if (fifo)
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        else
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), temp.filePath(file)));
        try {
            openStore(temp.path());
            QFAIL("opened a store over a file that is not a regular file");
        } catch (const GeneralError &error) {
            QVERIFY2(error.message().contains(QLatin1String("not a regular file")), qPrintable(error.message()));
        }
    }
    void noSecretInTheClear()
    {
        QTemporaryDir temp;
        const QByteArray apiKey = "sk-proj-VERY-SECRET-0123456789abcdef";
        {
            auto storage = openStore(temp.path(), QStringLiteral("a passphrase"));
            const Json llmState = Json::parse(QByteArray(R"({"llms":[{"provider":"openai","model":"gpt-4o","apiKey":")" + apiKey
                                                         + R"(","baseUrl":null}],"llm":{"provider":"openai","model":"gpt-4o","apiKey":")"
                                                         + apiKey + R"(","baseUrl":null},"guest":false})")
                                                  .toStdString());
            for (int i = 0; i < 70; ++i) // through a compaction too
                put(*storage, QStringLiteral("LlmController"), llmState);
        }
        QDirIterator files(temp.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        int checked = 0;
        while (files.hasNext()) {
            const QByteArray bytes = readBytes(files.next());
            QVERIFY2(!bytes.contains(apiKey), qPrintable(files.filePath()));
            QVERIFY(!bytes.contains("a passphrase"));
            ++checked;
        }
        QVERIFY(checked >= 2); // the data file and the lock file
    }

    void valuesTheFormatCannotHoldFailTheWrite()
    {
        QTemporaryDir temp;
        auto storage = openStore(temp.path());
        put(*storage, QStringLiteral("a"), Json(1));
        const qint64 size = QFileInfo(StoreFiles::dataPath(temp.path())).size();
        QVERIFY_THROWS_EXCEPTION(InvalidArgumentError, runTask(storage->write(QStringLiteral("a"), Json(qint64(1) << 62))));
        QVERIFY_THROWS_EXCEPTION(InvalidArgumentError, runTask(storage->write(QString(256, QLatin1Char('k')), Json(1))));
        QCOMPARE(QFileInfo(StoreFiles::dataPath(temp.path())).size(), size);
        QCOMPARE((*storage->read(QStringLiteral("a"))).dump(), (Json(1)).dump());
    }

    void closedStoreNeitherReadsNorWrites()
    {
        QTemporaryDir temp;
        auto storage = openStore(temp.path());
        put(*storage, QStringLiteral("a"), Json(1));
        storage->close();
        QVERIFY(!storage->read(QStringLiteral("a")));
        put(*storage, QStringLiteral("b"), Json(2));
        storage.reset();
        QCOMPARE(openStore(temp.path())->keys(), QStringList{"a"});
    }

    void integerKeysAreKeptThroughCompaction()
    {
        QTemporaryDir temp;
        const StorageCipher cipher = StorageCipher::fromPassphrase(QStringLiteral("abcdefgh"));
        writeBytes(StoreFiles::dataPath(temp.path()),
                   buildFrame(FrameKey(quint32(7)), cipher.encrypt(encodeTaggedValue(Json("seven"))), cipher.keyChecksum()));
        {
            auto storage = openStore(temp.path());
            QCOMPARE(storage->keys(), QStringList{});
            QCOMPARE(storage->liveEntries(), 1);
            for (int i = 0; i < 62; ++i)
                put(*storage, QStringLiteral("t"), Json(i));
            QCOMPARE(storage->deletedEntries(), 0); // compacted
        }
        auto storage = openStore(temp.path());
        QCOMPARE(decodeTaggedValue(cipher.decrypt(frameValue(storage->frameOf(FrameKey(quint32(7)))))).dump(),
            (Json("seven")).dump());
        QCOMPARE((*storage->read(QStringLiteral("t"))).dump(), (Json(61)).dump());
    }
};

TESSARY_TEST_CLASS(StateStorageTest)
#include "statestoragetest.moc"
