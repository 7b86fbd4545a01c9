#include "testmain.h"

#include <QCoreApplication>
#include <QTest>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tessary::test {

namespace {
std::map<std::string, std::function<QObject *()>> &registry()
{
    static std::map<std::string, std::function<QObject *()>> classes;
    return classes;
}

std::function<std::unique_ptr<QCoreApplication>(int &, char **)> &applicationFactory()
{
    static std::function<std::unique_ptr<QCoreApplication>(int &, char **)> factory;
    return factory;
}
} // namespace

void registerTestClass(const char *name, std::function<QObject *()> factory)
{
    registry()[name] = std::move(factory);
}

void setApplicationFactory(std::function<std::unique_ptr<QCoreApplication>(int &, char **)> factory)
{
    applicationFactory() = std::move(factory);
}

} // namespace tessary::test

int main(int argc, char *argv[])
{
    auto &makeApplication = tessary::test::applicationFactory();
    const std::unique_ptr<QCoreApplication> app =
        makeApplication ? makeApplication(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    std::vector<char *> args(argv, argv + argc);
    std::string only;
    if (args.size() > 1 && args[1][0] != '-') {
        only = args[1];
        args.erase(args.begin() + 1);
    }
    auto &classes = tessary::test::registry();
    if (!only.empty() && classes.find(only) == classes.end()) {
        qCritical("no test class named %s", only.c_str());
        return 2;
    }
    int failures = 0;
    for (const auto &[name, factory] : classes) {
        if (!only.empty() && name != only)
            continue;
        std::unique_ptr<QObject> test(factory());
        failures += QTest::qExec(test.get(), int(args.size()), args.data());
    }
    return failures == 0 ? 0 : 1;
}
