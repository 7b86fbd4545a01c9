#pragma once

// An application object that, once asked to, drops exceptions escaping event handlers instead
// of ending the process: after start-up, an uncaught error in some handler must not take the
// user's window down. Header-only so that the GUI and the command-line builds share it.

#include <QCoreApplication>
#include <QLoggingCategory>

#include <exception>

namespace tessary {

template <typename Base> class GuardedApplication : public Base
{
public:
    using Base::Base;

    void dropUncaughtErrors(bool drop) { m_drop = drop; }

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!m_drop)
            return Base::notify(receiver, event);
        try {
            return Base::notify(receiver, event);
        } catch (const std::exception &error) {
            qWarning("tessary: an uncaught error was dropped: %s", error.what());
        } catch (...) {
            qWarning("tessary: an uncaught error was dropped");
        }
        return false;
    }

private:
    bool m_drop = false;
};

} // namespace tessary
