/*
 * Keeps one on/off choice in memory, loaded from QSettings at construction, true when nothing is
 * stored or no settings are given, and written back whenever it changes.
 */
#include "notificationsettings.h"

#include <QSettings>

namespace tessary::ui {

namespace {
const QString enabledKey = QStringLiteral("notifications/enabled");
}

NotificationSettings::NotificationSettings(QSettings *settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_enabled(settings ? settings->value(enabledKey, true).toBool() : true)
{
}

void NotificationSettings::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (m_settings)
        m_settings->setValue(enabledKey, enabled);
    Q_EMIT enabledChanged();
}

} // namespace tessary::ui
