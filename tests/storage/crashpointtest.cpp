// A writer child is killed with SIGKILL at random moments while it appends and compacts. After
// each kill the store must reopen, hold every entry whose write had completed byte for byte (or
// a later one whose write had started), and give the same entries when reopened again.
// TESSARY_CRASH_ITERATIONS sets the number of kills (200 by default; more for a long run).

#include "chat/conversationcontroller.h"
#include "chat/conversationentries.h"
#include "crashworkload.h"
#include "storagetestutil.h"
#include "support/testmain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <map>

using namespace tessary;
using namespace tessary::test;

namespace {
// Per key: the operations that may be the one the store shows.
struct KeyHistory
{
    qint64 lastDone = -1; // -1: no operation completed since the last check
    qint64 lastStarted = -1;
    std::vector<qint64> since; // operations started after (and including) lastDone
};
} // namespace

class CrashPointTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void killedWriterLosesNothingCompleted()
    {
        const int iterations = qEnvironmentVariableIntValue("TESSARY_CRASH_ITERATIONS") > 0
            ? qEnvironmentVariableIntValue("TESSARY_CRASH_ITERATIONS")
            : 200;
        QTemporaryDir temp;
        const QString directory = temp.path();
        auto *random = QRandomGenerator::global();
        const quint32 seed = random->generate();
        qInfo("seed %u", seed);
        QRandomGenerator rng(seed);

        // What the store must show per key: the value of operation `confirmed` (-1: absent)...
        std::map<QString, qint64> confirmed;
        for (int k = 0; k < crash::KeyCount; ++k)
            confirmed[QStringLiteral("k%1").arg(k)] = -1;
        qint64 next = 0;
        int tornTails = 0;
        int compactionsSeen = 0;
        qint64 completed = 0;

        for (int round = 0; round < iterations; ++round) {
            QProcess writer;
            writer.start(QStringLiteral(CRASH_WRITER), {directory, QStringLiteral("crash-pass"), QString::number(next)});
            QVERIFY(writer.waitForStarted());
            if (round % 4 == 3) {
                // Every fourth kill aims at a compaction: as soon as the compaction file shows.
                QElapsedTimer waited;
                waited.start();
                const QString compaction = StoreFiles::compactionPath(directory);
                while (!QFileInfo::exists(compaction) && waited.elapsed() < 1500 && writer.state() == QProcess::Running)
                    QThread::usleep(200);
            } else {
                // Anywhere from before the store is open to well into the writing.
                QTest::qWait(int(rng.bounded(5, 90)));
            }
            writer.kill();
            QVERIFY(writer.waitForFinished(10000));
            const QByteArray output = writer.readAllStandardOutput();
            QVERIFY2(writer.exitStatus() == QProcess::CrashExit, writer.readAllStandardError().constData());

            // ...or of any operation on that key started after it.
            std::map<QString, std::vector<qint64>> candidates;
            for (const auto &[key, op] : confirmed)
                candidates[key].push_back(op);
            for (const QByteArray &line : output.split('\n')) {
                if (line.startsWith("s ")) {
                    const qint64 op = line.mid(2).toLongLong();
                    candidates[crash::key(op)].push_back(op);
                    next = std::max(next, op + 1);
                } else if (line.startsWith("d ")) {
                    const qint64 op = line.mid(2).toLongLong();
                    // Completed: nothing before it on its key can show any more.
                    auto &list = candidates[crash::key(op)];
                    list.erase(std::remove_if(list.begin(), list.end(), [op](qint64 o) { return o < op; }), list.end());
                    ++completed;
                }
            }
            if (QFileInfo::exists(StoreFiles::compactionPath(directory)))
                ++compactionsSeen;

            std::map<QString, std::string> firstOpen;
            {
                std::unique_ptr<StateStorage> storage;
                try {
                    storage = openStore(directory, QStringLiteral("crash-pass"));
                } catch (const std::exception &error) {
                    QFAIL(qPrintable(QStringLiteral("round %1: reopen failed: %2").arg(round).arg(QString::fromUtf8(error.what()))));
                }
                // A kill can cut an append short, nothing else.
                QVERIFY2(!storage->openReport().damageOffset || storage->openReport().unfinishedWrite,
                         qPrintable(storage->openReport().damage));
                if (storage->openReport().damageOffset)
                    ++tornTails;
                for (int k = 0; k < crash::KeyCount; ++k) {
                    const QString key = QStringLiteral("k%1").arg(k);
                    const auto value = storage->read(key);
                    const auto &allowed = candidates[key];
                    qint64 shown = -1;
                    if (value)
                        shown = (*value)["i"].get<qint64>();
                    const bool ok = std::any_of(allowed.begin(), allowed.end(), [&](qint64 op) {
                        return value ? op == shown && crash::value(op) == *value && !crash::isRemoval(op)
                                     : op < 0 || crash::isRemoval(op);
                    });
                    QVERIFY2(ok, qPrintable(QStringLiteral("round %1 key %2 shows operation %3").arg(round).arg(key).arg(shown)));
                    confirmed[key] = value ? shown : -1;
                }
                firstOpen = dumpEntries(*storage);
            }
            auto again = openStore(directory, QStringLiteral("crash-pass"));
            QVERIFY(!again->openReport().damageOffset);
            QCOMPARE(dumpEntries(*again), firstOpen);
        }
        qInfo("%d kills, %lld completed writes, %d torn tails cut, %d kills during compaction", iterations, completed, tornTails,
              compactionsSeen);
        QVERIFY(completed > 0);
    }

    // The conversion of a one-entry conversation store, killed at random points: every open
    // afterwards restores every message, from the single entry or from the converted entries,
    // and a finished conversion leaves no single entry.
    void killedConversionLosesNoMessage()
    {
        QTemporaryDir temp;
        const QString prepared = temp.filePath(QStringLiteral("prepared"));
        ConversationState expected;
        {
            Json conversations = Json::array();
            Json messages = Json::array();
            for (int c = 0; c < 40; ++c)
                conversations.push_back(Json::object({{"_id", "c" + std::to_string(c)}, {"title", "t"},
                    {"createdAt", nullptr}, {"updatedAt", nullptr}}));
            for (int i = 0; i < 4000; ++i)
                messages.push_back(Json::object({{"id", std::to_string(i)},
                    {"conversation", "c" + std::to_string(i % 40)}, {"role", i % 2 ? "assistant" : "user"},
                    {"content", std::string(300 + i % 700, char('a' + i % 26))}}));
            Json single
                = Json::object({{"ConversationStateConversations", conversations}, {"ConversationStateAll", messages}});
            expected = ConversationState::fromJson(single);
            auto storage = openStore(prepared, QStringLiteral("crash-pass"));
            put(*storage, conversationentries::singleEntryKey, single);
        }
        const QByteArray original = readBytes(StoreFiles::dataPath(prepared));
        QRandomGenerator rng(QRandomGenerator::global()->generate());
        int finished = 0;
        for (int round = 0; round < 30; ++round) {
            const QString directory = temp.filePath(QStringLiteral("round%1").arg(round));
            QVERIFY(QDir().mkpath(directory));
            writeBytes(StoreFiles::dataPath(directory), original);
            QProcess writer;
            writer.start(QStringLiteral(CRASH_WRITER),
                {directory, QStringLiteral("crash-pass"), QStringLiteral("0"), QStringLiteral("convert")});
            QVERIFY(writer.waitForStarted());
            QTest::qWait(int(rng.bounded(0, 400)));
            // A conversion can finish inside the wait; waitForFinished() on an ended process fails.
            if (writer.state() != QProcess::NotRunning) {
                writer.kill();
                QVERIFY(writer.waitForFinished(10000));
            }
            const bool done = writer.readAllStandardOutput().contains("converted");
            finished += done;
            for (int open = 0; open < 2; ++open) { // the open after the kill converts again; the next finds it done
                auto storage = openStore(directory, QStringLiteral("crash-pass"));
                ConversationController conversations(storage.get());
                runTask(conversations.converted());
                runTask(storage->flush());
                QCOMPARE(conversations.state().allMessages.size(), expected.allMessages.size());
                QVERIFY2(conversations.state().allMessages == expected.allMessages,
                    qPrintable(QStringLiteral("round %1").arg(round)));
                QCOMPARE(conversations.state().conversations, expected.conversations);
                if (done || open == 1)
                    QVERIFY(!storage->read(conversationentries::singleEntryKey));
            }
        }
        qInfo("30 kills during a conversion, %d after it finished", finished);
    }
};

TESSARY_TEST_CLASS(CrashPointTest)
#include "crashpointtest.moc"
