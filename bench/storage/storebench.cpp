// Store benchmark: each figure against its floor measured in the same run.
//   - appending a 1 MB state (encode, encrypt, frame, one write, fdatasync) against a raw
//     pwrite + fdatasync of the same number of bytes;
//   - opening a store of 10,000 frames (read, check, decrypt, decode into memory) against a
//     raw read of the same file;
//   - reading a crafted file (a bad first frame, then frame-shaped headers every 16 bytes, each
//     claiming a length up to the end) at several sizes, against reading a whole store of the
//     same size: the search for the next good frame must grow with the size, not its square.
// Run bench/storage/run.sh; figures go to bench/README.md.

#include "storage/dataframe.h"
#include "storage/statestorage.h"
#include "storage/storefiles.h"
#include "storage/taggedvalue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using namespace tessary;

namespace {

void await(QCoro::Task<> task)
{
    QEventLoop loop;
    bool done = false;
    auto drive = [&](QCoro::Task<> inner) -> QCoro::Task<> {
        co_await std::move(inner);
        done = true;
        loop.quit();
    };
    auto driver = drive(std::move(task));
    if (!done)
        loop.exec();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A conversation store's shape, about `bytes` large.
Json conversationState(int bytes, int salt)
{
    Json messages = Json::array();
    int size = 0;
    for (int i = 0; size < bytes; ++i) {
        const std::string content(400 + (i * 37 + salt) % 600, char('a' + (i + salt) % 26));
        messages.push_back(Json::object({{"id", "6f1c2a3e-0000-4000-8000-" + std::to_string(100000000000 + i)},
                                         {"role", i % 2 ? "assistant" : "user"},
                                         {"content", content},
                                         {"createdAt", "2026-12-15T12:00:00.000Z"},
                                         {"conversationId", "c-1"}}));
        size += int(content.size()) + 120;
    }
    return Json::object({{"ConversationStateConversations", Json::array({Json::object({{"_id", "c-1"}, {"title", "Bench"}})})},
                         {"ConversationStateAll", messages}});
}

void benchAppend(const QString &root)
{
    const QString directory = root + QStringLiteral("/append");
    auto storage = StateStorage::open(directory, StorageCipher::fromPassphrase(QStringLiteral("bench")));
    constexpr int Rounds = 30;
    std::vector<Json> states;
    for (int i = 0; i < Rounds; ++i)
        states.push_back(conversationState(1 << 20, i));
    await(storage->write(QStringLiteral("warm-up"), Json("x")));

    // The share of the append spent on the UI thread before the disk is touched.
    const StorageCipher cipher = StorageCipher::fromPassphrase(QStringLiteral("bench"));
    std::vector<double> sealing;
    for (int i = 0; i < Rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QByteArray sealed = cipher.encrypt(encodeTaggedValue(states[i]));
        sealing.push_back(timer.nsecsElapsed() / 1e6);
        if (sealed.isEmpty())
            std::fprintf(stderr, "nothing sealed\n");
    }
    std::vector<double> store;
    for (int i = 0; i < Rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        // Moved in, as a controller hands over its freshly made JSON.
        await(storage->write(QStringLiteral("ConversationController"), std::move(states[i])));
        store.push_back(timer.nsecsElapsed() / 1e6);
    }
    const qint64 frameBytes = qint64(storage->frameOf(FrameKey(QStringLiteral("ConversationController"))).size());

    // The floor: the same number of bytes appended with one pwrite and synced, same disk.
    const QByteArray bytes(frameBytes, 'z');
    const QByteArray path = QFile::encodeName(root + QStringLiteral("/raw-append"));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<double> raw;
    off_t offset = 0;
    for (int i = 0; i < Rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (::pwrite(fd, bytes.constData(), size_t(bytes.size()), offset) != bytes.size() || ::fdatasync(fd) != 0)
            std::perror("raw append");
        raw.push_back(timer.nsecsElapsed() / 1e6);
        offset += bytes.size();
    }
    ::close(fd);
    const double s = median(store);
    const double r = median(raw);
    std::printf("append a %.2f MB state:  store %.2f ms   raw write+fdatasync %.2f ms   ratio %.2f   (median of %d)\n",
                frameBytes / 1048576.0, s, r, s / r, Rounds);
    std::printf("  of which encoding + encryption: %.2f ms\n", median(sealing));
}

void benchOpen(const QString &root)
{
    const QString directory = root + QStringLiteral("/open");
    QDir().mkpath(directory);
    const StorageCipher cipher = StorageCipher::fromPassphrase(QStringLiteral("bench"));
    constexpr int Frames = 10000;
    QByteArray file;
    for (int i = 0; i < Frames; ++i) {
        // 2,000 keys written five times each: the last frame of each key wins.
        const Json value = Json::object({{"i", i}, {"text", std::string(size_t(200 + i % 300), 'v')}, {"list", Json::array({i, i + 1})}});
        file += buildFrame(FrameKey(QStringLiteral("key-%1").arg(i % 2000)), cipher.encrypt(encodeTaggedValue(value)), cipher.keyChecksum());
    }
    const QString dataPath = StoreFiles::dataPath(directory);
    {
        QFile out(dataPath);
        out.open(QIODevice::WriteOnly);
        out.write(file);
    }
    constexpr int Rounds = 15;
    std::vector<double> store;
    std::vector<double> raw;
    for (int i = 0; i < Rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        auto storage = StateStorage::open(directory, cipher);
        store.push_back(timer.nsecsElapsed() / 1e6);
        if (storage->openReport().frames != Frames || storage->liveEntries() != 2000)
            std::fprintf(stderr, "unexpected open: %d frames\n", storage->openReport().frames);
        storage.reset();

        timer.restart();
        QFile in(dataPath);
        in.open(QIODevice::ReadOnly);
        const QByteArray read = in.readAll();
        raw.push_back(timer.nsecsElapsed() / 1e6);
        if (read.size() != file.size())
            std::fprintf(stderr, "short read\n");
    }
    const double s = median(store);
    const double r = median(raw);
    std::printf("open %d frames (%.2f MB, 2000 live):  store %.2f ms   raw read %.2f ms   ratio %.1f   (median of %d)\n", Frames,
                file.size() / 1048576.0, s, r, s / r, Rounds);
}

// A bad first frame, then every 16 bytes a header that looks like a frame this store writes
// (text key, a value of whole cipher blocks) and runs to the end of the file, with a wrong
// checksum; random bytes between; two good frames at the very end.
QByteArray craftedFile(qint64 size, const StorageCipher &cipher)
{
    QByteArray tail;
    for (int i = 0; i < 2; ++i)
        tail += buildFrame(FrameKey(QStringLiteral("good-%1").arg(i)), cipher.encrypt(encodeTaggedValue(Json(i))),
            cipher.keyChecksum());
    QByteArray file(size - tail.size(), Qt::Uninitialized);
    quint32 random = 12345;
    for (char &c : file) {
        random = random * 1103515245 + 12345;
        c = char(random >> 16);
    }
    const auto putU32 = [&](qint64 at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            file[at + i] = char(value >> (8 * i));
    };
    putU32(0, 0xFFFFFFF0u); // runs past the end: the first frame is bad
    for (qint64 at = 16; at + 42 <= file.size(); at += 16) {
        const qint64 value = (file.size() - at - 10) / 16 * 16;
        putU32(at, quint32(value + 10));
        file[at + 4] = 1; // text key
        file[at + 5] = 0; // of no bytes
    }
    return file + tail;
}

void benchResync()
{
    const StorageCipher cipher = StorageCipher::fromPassphrase(QStringLiteral("bench"));
    std::printf("search after a bad first frame, headers every 16 bytes (best of 3):\n");
    std::printf("%8s %12s %14s %10s %12s\n", "size", "crafted (s)", "whole store (s)", "ratio", "crafted s/MB");
    for (const qint64 megabytes : {1, 2, 4, 8, 16}) {
        const qint64 size = megabytes << 20;
        const QByteArray crafted = craftedFile(size, cipher);
        QByteArray whole;
        for (int i = 0; whole.size() < size; ++i)
            whole += buildFrame(FrameKey(QStringLiteral("k%1").arg(i)),
                cipher.encrypt(encodeTaggedValue(Json(std::string(1000, 'w')))), cipher.keyChecksum());
        double craftedBest = 1e9;
        double wholeBest = 1e9;
        for (int round = 0; round < 3; ++round) {
            QElapsedTimer timer;
            timer.start();
            const FrameScan scan = scanFrames(crafted, cipher.keyChecksum());
            craftedBest = std::min(craftedBest, timer.nsecsElapsed() / 1e9);
            if (scan.frames.size() != 2)
                std::fprintf(stderr, "crafted: %zu frames found, not 2\n", scan.frames.size());
            timer.restart();
            const FrameScan clean = scanFrames(whole, cipher.keyChecksum());
            wholeBest = std::min(wholeBest, timer.nsecsElapsed() / 1e9);
            if (!clean.damaged.empty())
                std::fprintf(stderr, "whole store read as damaged\n");
        }
        std::printf("%5lld MB %12.3f %14.4f %10.1f %12.3f\n", static_cast<long long>(megabytes), craftedBest, wholeBest,
            craftedBest / wholeBest, craftedBest / double(megabytes));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The directory decides what fdatasync costs: pass one on the disk the store will use.
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    QTemporaryDir temp(base + QStringLiteral("/tessary-store-bench-XXXXXX"));
    benchAppend(temp.path());
    benchOpen(temp.path());
    benchResync();
    return 0;
}
