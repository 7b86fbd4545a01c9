// Damaged data files: bit flips, truncation at every frame boundary and one byte either side,
// absurd length fields, garbage appended, zeroed pages. Opening must not crash or hang, must keep
// every frame that is intact (those after the damage too) and only those, keep the damaged file
// aside before changing it, and open again without damage. A file with no intact frame at all is
// refused and left as it is, unless it is one append cut short.
// TESSARY_FUZZ_CASES raises the number of random cases for a long run.

#include "storagetestutil.h"
#include "support/testmain.h"

#include "base/errors.h"
#include "storage/taggedvalue.h"

#include <QDirIterator>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#if defined(__SANITIZE_ADDRESS__)
// Under the sanitizer, an allocation driven by a damaged length or count fails the run.
extern "C" const char *__asan_default_options()
{
    return "max_allocation_size_mb=64:allocator_may_return_null=0";
}
#endif

using namespace tessary;
using namespace tessary::test;

namespace {
struct Op
{
    QString key;
    std::optional<Json> value; // none: a deletion
};

class Fixture
{
public:
    QByteArray original;
    std::vector<Frame> frames;
    std::vector<Op> ops; // ops[i] made frames[i]

    // The entries that the intact frames give, replayed in file order.
    std::map<QString, std::string> expectedFrom(const std::vector<size_t> &intact) const
    {
        std::map<QString, std::string> entries;
        for (const size_t i : intact) {
            if (ops[i].value)
                entries[ops[i].key] = ops[i].value->dump();
            else
                entries.erase(ops[i].key);
        }
        return entries;
    }
    // The frames of the original that are intact, in place, in `damaged`.
    std::vector<size_t> intactFrames(const QByteArray &damaged) const
    {
        std::vector<size_t> intact;
        for (size_t i = 0; i < frames.size(); ++i) {
            const Frame &frame = frames[i];
            if (frame.offset + frame.length <= damaged.size()
                && std::memcmp(
                       damaged.constData() + frame.offset, original.constData() + frame.offset, size_t(frame.length))
                    == 0)
                intact.push_back(i);
        }
        return intact;
    }
};
} // namespace

class CorruptionFuzzTest : public QObject
{
    Q_OBJECT

    Fixture m_fixture;
    QString m_base;
    std::unique_ptr<QTemporaryDir> m_temp;
    int m_cases = 0;

private Q_SLOTS:
    void initTestCase()
    {
        // Synced writes are not what this suite is about; a memory file system keeps it quick.
        const QString shm = QStringLiteral("/dev/shm");
        m_temp = std::make_unique<QTemporaryDir>(QFileInfo(shm).isWritable() ? shm + QStringLiteral("/tessary-fuzz-XXXXXX") : QString());
        QVERIFY(m_temp->isValid());
        m_base = m_temp->filePath(QStringLiteral("base"));
        auto storage = openStore(m_base);
        QRandomGenerator rng(7);
        for (int i = 0; i < 30; ++i) {
            const QString key = QStringLiteral("key%1").arg(i % 11);
            if (i % 7 == 6) {
                if (!storage->read(key))
                    continue;
                runTask(storage->remove(key));
                m_fixture.ops.push_back({key, std::nullopt});
            } else {
                Json value = Json::object({{"i", i}, {"text", std::string(rng.bounded(0, 2500), 'x')}, {"list", Json::array({i, 0.5, "s"})}});
                put(*storage, key, value);
                m_fixture.ops.push_back({key, value});
            }
        }
        storage.reset();
        m_fixture.original = readBytes(StoreFiles::dataPath(m_base));
        m_fixture.frames = scanFrames(m_fixture.original, StorageCipher::fromPassphrase(QStringLiteral("abcdefgh")).keyChecksum()).frames;
        QCOMPARE(m_fixture.frames.size(), m_fixture.ops.size());
        QVERIFY(m_fixture.original.size() > 3 * 4096);
    }

    void cleanupTestCase()
    {
        qInfo("%d damaged files opened", m_cases);
        QVERIFY(m_cases >= 2000);
    }

    void truncationAtEveryFrameBoundary()
    {
        for (const Frame &frame : m_fixture.frames)
            for (qint64 cut : {frame.offset - 1, frame.offset, frame.offset + 1, frame.offset + frame.length - 1})
                if (cut >= 0)
                    check(m_fixture.original.left(cut));
        check(m_fixture.original.left(m_fixture.original.size() - 1));
        check(m_fixture.original);
    }

    void absurdLengthFields()
    {
        for (const Frame &frame : m_fixture.frames) {
            for (quint32 length : {0u, 1u, 7u, 8u, quint32(frame.length - 1), quint32(frame.length + 1), quint32(m_fixture.original.size()),
                                   0x7FFFFFFFu, 0xFFFFFFFFu}) {
                QByteArray damaged = m_fixture.original;
                qToLittleEndian(length, damaged.data() + frame.offset);
                check(damaged);
            }
        }
    }

    void bitFlips()
    {
        QRandomGenerator rng(11);
        const int cases = std::max(1200, qEnvironmentVariableIntValue("TESSARY_FUZZ_CASES"));
        for (int i = 0; i < cases; ++i) {
            QByteArray damaged = m_fixture.original;
            const int flips = int(rng.bounded(1, 4));
            for (int f = 0; f < flips; ++f) {
                const qint64 at = rng.bounded(qint64(damaged.size()));
                damaged[at] = char(damaged[at] ^ (1 << rng.bounded(8)));
            }
            check(damaged);
        }
    }

    void garbageAppended()
    {
        QRandomGenerator rng(13);
        for (int i = 0; i < 300; ++i) {
            QByteArray garbage(qsizetype(rng.bounded(1, 5000)), Qt::Uninitialized);
            for (char &c : garbage)
                c = char(rng.bounded(256));
            if (i % 3 == 0) // a plausible length in front makes the scanner look further
                qToLittleEndian(quint32(std::min<qsizetype>(garbage.size(), 64)), garbage.data());
            check(m_fixture.original + garbage);
        }
    }

    void zeroedPages()
    {
        for (qint64 page = 0; page < m_fixture.original.size(); page += 4096) {
            QByteArray damaged = m_fixture.original;
            std::memset(damaged.data() + page, 0, size_t(std::min<qint64>(4096, damaged.size() - page)));
            check(damaged);
        }
        // The tail of a file grown but never written: zeros where the last frames should be.
        QRandomGenerator rng(17);
        for (int i = 0; i < 200; ++i) {
            QByteArray damaged = m_fixture.original;
            const qint64 from = rng.bounded(qint64(damaged.size()));
            const qint64 length = std::min<qint64>(rng.bounded(1, 1024), damaged.size() - from);
            std::memset(damaged.data() + from, 0, size_t(length));
            check(damaged);
        }
    }

private:
    void check(const QByteArray &damaged)
    {
        ++m_cases;
        const QString directory = m_temp->filePath(QStringLiteral("case"));
        QDir(directory).removeRecursively();
        QVERIFY(QDir().mkpath(directory));
        const QString data = StoreFiles::dataPath(directory);
        writeBytes(data, damaged);

        const std::vector<size_t> intact = m_fixture.intactFrames(damaged);
        const qint64 intactEnd
            = intact.empty() ? 0 : m_fixture.frames[intact.back()].offset + m_fixture.frames[intact.back()].length;
        // Clean: nothing but the first frames of the original, whole.
        const bool clean = damaged.size() == intactEnd && (intact.empty() || intact.back() + 1 == intact.size());
        std::unique_ptr<StateStorage> storage;
        try {
            storage = openStore(directory);
        } catch (const GeneralError &) {
            // Refused only when nothing reads, and then nothing was changed.
            QVERIFY2(intact.empty() && !damaged.isEmpty(),
                qPrintable(QStringLiteral("case %1 refused with %2 intact frames").arg(m_cases).arg(intact.size())));
            QCOMPARE(readBytes(data), damaged);
            QCOMPARE(QDir(directory).entryList(QDir::Files), QStringList{"tessary.store"});
            return;
        }
        const StorageOpenReport &report = storage->openReport();
        const auto entries = dumpEntries(*storage);
        const auto expected = m_fixture.expectedFrom(intact);
        QVERIFY2(entries == expected,
            qPrintable(QStringLiteral("case %1: %2 entries, expected %3 (intact frames %4)")
                           .arg(m_cases)
                           .arg(entries.size())
                           .arg(expected.size())
                           .arg(intact.size())));
        QCOMPARE(report.frames, int(intact.size()));

        // Not a byte is lost: an append cut short at the end is cut and its bytes kept; any other
        // damage keeps the whole damaged file aside, and the data file holds the live frames.
        QCOMPARE(report.damageOffset.has_value(), !clean);
        if (report.unfinishedWrite) {
            QCOMPARE(QFileInfo(data).size(), intactEnd);
            QCOMPARE(readBytes(report.damagedCopyPath), damaged.mid(intactEnd));
            QVERIFY(damaged.size() - intactEnd < 4 || qFromLittleEndian<quint32>(damaged.constData() + intactEnd) > damaged.size() - intactEnd);
        } else if (report.damageOffset) {
            QCOMPARE(readBytes(report.damagedCopyPath), damaged);
        }
        storage.reset();
        auto again = openStore(directory);
        QVERIFY(!again->openReport().damageOffset);
        QVERIFY(dumpEntries(*again) == expected);
    }
};

TESSARY_TEST_CLASS(CorruptionFuzzTest)
#include "corruptionfuzztest.moc"
