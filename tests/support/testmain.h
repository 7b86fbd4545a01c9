#pragma once

#include <QCoreApplication>
#include <QObject>

#include <functional>
#include <memory>

// Registers a Qt Test class with the folder's shared test runner. The runner takes the class
// name as its first argument (CTest runs each class on its own) or runs every class.
namespace tessary::test {
void registerTestClass(const char *name, std::function<QObject *()> factory);
// Replaces the runner's QCoreApplication, for tests that need fonts, windows or QML items.
void setApplicationFactory(std::function<std::unique_ptr<QCoreApplication>(int &, char **)> factory);
}

#define TESSARY_TEST_CLASS(Class)                                                                  \
    namespace {                                                                                    \
    const bool registered##Class = [] {                                                           \
        tessary::test::registerTestClass(#Class, [] { return new Class; });                       \
        return true;                                                                               \
    }();                                                                                           \
    }

// Runs the folder's tests under another application class, e.g. TESSARY_TEST_APPLICATION(QGuiApplication).
#define TESSARY_TEST_APPLICATION(AppClass)                                                         \
    namespace {                                                                                    \
    const bool registeredApplication = [] {                                                       \
        tessary::test::setApplicationFactory(                                                      \
            [](int &argc, char **argv) -> std::unique_ptr<QCoreApplication> {                      \
                return std::make_unique<AppClass>(argc, argv);                                     \
            });                                                                                    \
        return true;                                                                               \
    }();                                                                                           \
    }
