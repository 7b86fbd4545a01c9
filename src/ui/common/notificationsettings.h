#pragma once

// NotificationSettings: whether the desktop is told about what waits while the window is in the
// background (on by default). Kept in the desktop settings beside the window's placement: it is a
// choice about this desktop, not part of the conversations' store.

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QSettings;

namespace tessary::ui {

class NotificationSettings : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
public:
    // `settings` must outlive this object; null keeps the choice for this run only.
    explicit NotificationSettings(QSettings *settings = nullptr, QObject *parent = nullptr);

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);

Q_SIGNALS:
    void enabledChanged();

private:
    QSettings *m_settings;
    bool m_enabled = true;
};

} // namespace tessary::ui
