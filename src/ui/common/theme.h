#pragma once

// Theme: the colour roles and font families of the light and the dark scheme. Setting `dark`
// eases every colour to its value in the other scheme over `animationDuration` ms, linearly.
//
// Items reach the theme through the attached property `Theme.current`, which they inherit from
// their parent item (or the popup or window they belong to), as with the Material style's
// attached properties: the window sets `Theme.current: Theme { … }` once and every item below
// it sees that theme, with nothing handed from component to component and no global.

#include <QColor>
#include <QObject>
#include <QQmlParserStatus>
#include <QPointer>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

#include <array>

namespace tessary::ui {

class ThemeAttached;

class Theme : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    QML_ATTACHED(tessary::ui::ThemeAttached)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(int animationDuration READ animationDuration WRITE setAnimationDuration NOTIFY animationDurationChanged)
    // The colour drawn on a role is `textOn<Role>` (QML reserves names starting with "on").
    Q_PROPERTY(QColor primary READ primary NOTIFY colorsChanged)
    Q_PROPERTY(QColor textOnPrimary READ textOnPrimary NOTIFY colorsChanged)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor textOnPrimaryContainer READ textOnPrimaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY colorsChanged)
    Q_PROPERTY(QColor textOnSecondary READ textOnSecondary NOTIFY colorsChanged)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor textOnSecondaryContainer READ textOnSecondaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY colorsChanged)
    Q_PROPERTY(QColor textOnTertiary READ textOnTertiary NOTIFY colorsChanged)
    Q_PROPERTY(QColor tertiaryContainer READ tertiaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor textOnTertiaryContainer READ textOnTertiaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor error READ error NOTIFY colorsChanged)
    Q_PROPERTY(QColor textOnError READ textOnError NOTIFY colorsChanged)
    Q_PROPERTY(QColor errorContainer READ errorContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor textOnErrorContainer READ textOnErrorContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor background READ background NOTIFY colorsChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY colorsChanged)
    Q_PROPERTY(QColor textOnSurface READ textOnSurface NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceVariant READ surfaceVariant NOTIFY colorsChanged)
    Q_PROPERTY(QColor textOnSurfaceVariant READ textOnSurfaceVariant NOTIFY colorsChanged)
    Q_PROPERTY(QColor outline READ outline NOTIFY colorsChanged)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant NOTIFY colorsChanged)
    Q_PROPERTY(QColor shadow READ shadow NOTIFY colorsChanged)
    // What covers the window under a modal sheet or dialog.
    Q_PROPERTY(QColor scrim READ scrim NOTIFY colorsChanged)
    // The application bar: flat, at 90 % opacity.
    Q_PROPERTY(QColor appBar READ appBar NOTIFY colorsChanged)
    // The ring around the control that has the keyboard's focus: strong against either scheme's
    // background and unlike the primary colour of filled buttons.
    Q_PROPERTY(QColor focusRing READ focusRing NOTIFY colorsChanged)
    // The families of the fonts compiled into the program (registered before any QML loads).
    Q_PROPERTY(QString textFamily READ textFamily CONSTANT)
    Q_PROPERTY(QString codeFamily READ codeFamily CONSTANT)
    Q_PROPERTY(QString iconFamily READ iconFamily CONSTANT)

public:
    enum Role {
        Primary, TextOnPrimary, PrimaryContainer, TextOnPrimaryContainer,
        Secondary, TextOnSecondary, SecondaryContainer, TextOnSecondaryContainer,
        Tertiary, TextOnTertiary, TertiaryContainer, TextOnTertiaryContainer,
        Error, TextOnError, ErrorContainer, TextOnErrorContainer,
        Background, Surface, TextOnSurface, SurfaceVariant, TextOnSurfaceVariant,
        Outline, OutlineVariant, Shadow, Scrim, AppBar, FocusRing,
        RoleCount
    };

    explicit Theme(QObject *parent = nullptr);

    static ThemeAttached *qmlAttachedProperties(QObject *object);

    bool dark() const { return m_dark; }
    void setDark(bool dark);
    int animationDuration() const { return m_animation.duration(); }
    void setAnimationDuration(int milliseconds);

    QColor color(Role role) const { return m_colors[role]; }

    // The scheme a theme is made with shows from the first frame; only later changes ease.
    void classBegin() override {}
    void componentComplete() override { m_complete = true; }
    QColor primary() const { return m_colors[Primary]; }
    QColor textOnPrimary() const { return m_colors[TextOnPrimary]; }
    QColor primaryContainer() const { return m_colors[PrimaryContainer]; }
    QColor textOnPrimaryContainer() const { return m_colors[TextOnPrimaryContainer]; }
    QColor secondary() const { return m_colors[Secondary]; }
    QColor textOnSecondary() const { return m_colors[TextOnSecondary]; }
    QColor secondaryContainer() const { return m_colors[SecondaryContainer]; }
    QColor textOnSecondaryContainer() const { return m_colors[TextOnSecondaryContainer]; }
    QColor tertiary() const { return m_colors[Tertiary]; }
    QColor textOnTertiary() const { return m_colors[TextOnTertiary]; }
    QColor tertiaryContainer() const { return m_colors[TertiaryContainer]; }
    QColor textOnTertiaryContainer() const { return m_colors[TextOnTertiaryContainer]; }
    QColor error() const { return m_colors[Error]; }
    QColor textOnError() const { return m_colors[TextOnError]; }
    QColor errorContainer() const { return m_colors[ErrorContainer]; }
    QColor textOnErrorContainer() const { return m_colors[TextOnErrorContainer]; }
    QColor background() const { return m_colors[Background]; }
    QColor surface() const { return m_colors[Surface]; }
    QColor textOnSurface() const { return m_colors[TextOnSurface]; }
    QColor surfaceVariant() const { return m_colors[SurfaceVariant]; }
    QColor textOnSurfaceVariant() const { return m_colors[TextOnSurfaceVariant]; }
    QColor outline() const { return m_colors[Outline]; }
    QColor outlineVariant() const { return m_colors[OutlineVariant]; }
    QColor shadow() const { return m_colors[Shadow]; }
    QColor scrim() const { return m_colors[Scrim]; }
    QColor appBar() const { return m_colors[AppBar]; }
    QColor focusRing() const { return m_colors[FocusRing]; }

    static QString textFamily() { return QStringLiteral("JetBrains Mono"); }
    static QString codeFamily() { return QStringLiteral("Space Mono"); }
    static QString iconFamily() { return QStringLiteral("lucide"); }

Q_SIGNALS:
    void darkChanged();
    void animationDurationChanged();
    void colorsChanged();

private:
    using Colors = std::array<QColor, RoleCount>;
    static Colors schemeColors(bool dark);
    void ease(double progress);

    bool m_dark = false;
    bool m_complete = false;
    Colors m_colors;
    Colors m_from;
    Colors m_to;
    QVariantAnimation m_animation;
};

// Theme.current of one object: the theme set on it, else the one its parent item, popup or
// window has. Made only for the objects QML asks it of (and their ancestors).
class ThemeAttached : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(tessary::ui::Theme *current READ current WRITE setCurrent NOTIFY currentChanged)
public:
    explicit ThemeAttached(QObject *owner);

    Theme *current() const;
    void setCurrent(Theme *theme);

Q_SIGNALS:
    void currentChanged();

private Q_SLOTS:
    // Finds the attached object of the nearest ancestor again and follows its theme.
    void findParent();

private:
    void followParent(ThemeAttached *parent);

    QPointer<Theme> m_set; // set on this object itself
    QPointer<ThemeAttached> m_parent;
    QMetaObject::Connection m_parentConnection;
};

} // namespace tessary::ui
