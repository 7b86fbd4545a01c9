#pragma once

// Whether the desktop prefers a dark look, for the "system" theme mode, while the app runs.
// ColorSchemeSource is what QML reads; DesktopColorScheme asks the desktop portal's appearance
// setting and follows its changes, falling back to the lightness of the application palette's
// window colour when no portal answers or it states no preference. Tests subclass the base.

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QDBusVariant;

namespace tessary::ui {

class ColorSchemeSource : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(bool dark READ isDark NOTIFY darkChanged)
public:
    using QObject::QObject;
    bool isDark() const { return m_dark; }

Q_SIGNALS:
    void darkChanged();

protected:
    void setDark(bool dark);

private:
    bool m_dark = false;
};

class DesktopColorScheme : public ColorSchemeSource
{
    Q_OBJECT
public:
    explicit DesktopColorScheme(QObject *parent = nullptr);

    // The portal's color-scheme value: 1 prefers dark, 2 prefers light, anything else none.
    static std::optional<bool> darkFromPortalValue(uint value);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void readPortal();
    void update();

    std::optional<bool> m_portalPrefersDark;
};

} // namespace tessary::ui
