// The child of the crash-point suite: opens the store and runs the workload from a given
// operation on, announcing each operation before it starts ("s i") and after it completed
// ("d i"), until it is killed. With "hold" it opens the store and keeps it open; with "convert"
// it opens a store in the one-entry conversation layout and converts it.

#include "chat/conversationcontroller.h"
#include "crashworkload.h"
#include "storage/statestorage.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {
void say(const char *format, qint64 i)
{
    char line[64];
    const int n = std::snprintf(line, sizeof line, format, static_cast<long long>(i));
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line, size_t(n)); // unbuffered: lines survive a kill
}

QCoro::Task<> run(tessary::StateStorage *storage, qint64 from, qint64 count)
{
    using namespace tessary::test;
    for (qint64 i = from; i < from + count; ++i) {
        say("s %lld\n", i);
        auto operation = crash::isRemoval(i) ? storage->remove(crash::key(i)) : storage->write(crash::key(i), crash::value(i));
        co_await std::move(operation);
        say("d %lld\n", i);
    }
    QCoreApplication::quit();
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fputs("usage: storage_crash_writer DIR PASSPHRASE FIRST [hold]\n", stderr);
        return 2;
    }
    std::unique_ptr<tessary::StateStorage> storage;
    try {
        storage = tessary::StateStorage::open(args[1], tessary::StorageCipher::fromPassphrase(args[2]));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "open failed: %s\n", error.what());
        return 1;
    }
    say("open %lld\n", storage->liveEntries());
    if (args.size() > 4 && args[4] == QLatin1String("hold"))
        return app.exec();
    if (args.size() > 4 && args[4] == QLatin1String("convert")) {
        tessary::ConversationController conversations(storage.get());
        auto converting = [&]() -> QCoro::Task<> {
            co_await conversations.converted();
            say("converted %lld\n", conversations.state().allMessages.size());
            QCoreApplication::quit();
        }();
        return app.exec();
    }
    auto task = run(storage.get(), args[3].toLongLong(), 1'000'000);
    return app.exec();
}
