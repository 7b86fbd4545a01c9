#include "theme.h"

#include <QHash>
#include <QMetaMethod>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace tessary::ui {

namespace {

QColor rgba(int r, int g, int b, double a) { return QColor::fromRgbF(r / 255.0, g / 255.0, b / 255.0, a); }

QColor mix(const QColor &from, const QColor &to, double t)
{
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t, from.greenF() + (to.greenF() - from.greenF()) * t,
                            from.blueF() + (to.blueF() - from.blueF()) * t, from.alphaF() + (to.alphaF() - from.alphaF()) * t);
}

} // namespace

Theme::Colors Theme::schemeColors(bool dark)
{
    // Key colours and the roles both schemes name; the rest are tonal fits to them.
    const auto pick = [dark](const char *darkColor, const char *lightColor) {
        return QColor(QLatin1String(dark ? darkColor : lightColor));
    };
    Colors c;
    c[Primary] = QColor(QLatin1String("#F50057"));
    c[TextOnPrimary] = QColor(QLatin1String("#FFFFFF"));
    c[PrimaryContainer] = pick("#B80042", "#FF6B8F");
    c[TextOnPrimaryContainer] = pick("#FFD9E3", "#330011");
    c[Secondary] = QColor(QLatin1String("#5E00FF"));
    c[TextOnSecondary] = QColor(QLatin1String("#FFFFFF"));
    c[SecondaryContainer] = pick("#4600C1", "#D6BDFF");
    c[TextOnSecondaryContainer] = pick("#E9DDFF", "#21005D");
    c[Tertiary] = QColor(QLatin1String("#00B8FF"));
    c[TextOnTertiary] = QColor(QLatin1String("#FFFFFF"));
    c[TertiaryContainer] = pick("#0090CC", "#CFEAFF");
    c[TextOnTertiaryContainer] = pick("#CFEAFF", "#001E29");
    c[Error] = pick("#CF6679", "#B00020");
    c[TextOnError] = pick("#000000", "#FFFFFF");
    c[ErrorContainer] = pick("#93000A", "#FFDAD6");
    c[TextOnErrorContainer] = pick("#FFDAD6", "#410002");
    c[Background] = pick("#14121A", "#FFFBFC");
    c[Surface] = pick("#1C1920", "#FFFBFC");
    c[TextOnSurface] = pick("#ECE0E3", "#201A1C");
    c[SurfaceVariant] = pick("#2E2A33", "#F3DDE2");
    c[TextOnSurfaceVariant] = pick("#D6C2C7", "#524347");
    c[Outline] = pick("#9F8C91", "#847377");
    c[OutlineVariant] = pick("#524347", "#D6C2C7");
    c[Shadow] = QColor(QLatin1String("#000000"));
    c[Scrim] = rgba(0, 0, 0, 0.5);
    c[AppBar] = dark ? rgba(10, 10, 20, 0.9) : rgba(255, 255, 255, 0.9);
    c[FocusRing] = pick("#70D7F0", "#5E00FF");
    return c;
}

Theme::Theme(QObject *parent)
    : QObject(parent)
    , m_colors(schemeColors(false))
    , m_from(m_colors)
    , m_to(m_colors)
{
    // The animation reports values when it is merely set up too (a zero duration, say): with
    // both ends at the current colours such a report changes nothing.
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setDuration(200);
    m_animation.setEasingCurve(QEasingCurve::Linear);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) { ease(value.toDouble()); });
}

ThemeAttached *Theme::qmlAttachedProperties(QObject *object)
{
    return new ThemeAttached(object);
}

void Theme::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    m_animation.stop();
    // From wherever a running change had got to, so a quick second switch does not jump.
    m_from = m_colors;
    m_to = schemeColors(dark);
    Q_EMIT darkChanged();
    if (!m_complete || m_animation.duration() <= 0) {
        ease(1.0);
        return;
    }
    m_animation.start();
}

void Theme::setAnimationDuration(int milliseconds)
{
    milliseconds = std::max(0, milliseconds);
    if (milliseconds == m_animation.duration())
        return;
    m_animation.setDuration(milliseconds);
    Q_EMIT animationDurationChanged();
}

void Theme::ease(double progress)
{
    for (int role = 0; role < RoleCount; ++role)
        m_colors[role] = progress >= 1.0 ? m_to[role] : mix(m_from[role], m_to[role], progress);
    Q_EMIT colorsChanged();
}

namespace {

// The indices of a class's parentChanged and windowChanged signals, whichever it has; looked
// up once per class (attached objects are made on the GUI thread only).
const QList<int> &placementSignals(const QMetaObject *meta)
{
    static QHash<const QMetaObject *, QList<int>> known;
    auto found = known.find(meta);
    if (found != known.end())
        return *found;
    QList<int> indices;
    for (const char *signal : {"parentChanged", "windowChanged"}) {
        for (int i = 0; i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal && method.name() == signal) {
                indices.append(i);
                break;
            }
        }
    }
    return *known.insert(meta, indices);
}

} // namespace

ThemeAttached::ThemeAttached(QObject *owner)
    : QObject(owner)
{
    // The nearest ancestor changes when an item is put into its place, a popup opens or a
    // window takes the item: follow it each time. Items, nearly every owner, say so through
    // their own signals; for the rest (popups) the signals are looked up once per class.
    if (auto *item = qobject_cast<QQuickItem *>(owner)) {
        connect(item, &QQuickItem::parentChanged, this, &ThemeAttached::findParent);
        connect(item, &QQuickItem::windowChanged, this, &ThemeAttached::findParent);
    } else {
        const QMetaObject *meta = owner->metaObject();
        static const QMetaMethod refind = staticMetaObject.method(staticMetaObject.indexOfSlot("findParent()"));
        for (int index : placementSignals(meta))
            connect(owner, meta->method(index), this, refind);
    }
    findParent();
}

Theme *ThemeAttached::current() const
{
    if (m_set)
        return m_set;
    if (Theme *inherited = m_parent ? m_parent->current() : nullptr)
        return inherited;
    // An item's bindings are first evaluated before it is put into its place (a delegate, a
    // page being pushed): until then it sees the engine's plain light theme, not null.
    QQmlEngine *engine = qmlEngine(parent());
    if (!engine)
        return nullptr;
    static const QString name = QStringLiteral("tessary.ui.unplacedTheme");
    auto *theme = engine->findChild<Theme *>(name, Qt::FindDirectChildrenOnly);
    if (!theme) {
        theme = new Theme(engine);
        theme->setObjectName(name);
    }
    return theme;
}

void ThemeAttached::setCurrent(Theme *theme)
{
    if (theme == m_set)
        return;
    m_set = theme;
    Q_EMIT currentChanged();
}

void ThemeAttached::findParent()
{
    QObject *owner = parent();
    QObject *ancestor = nullptr;
    if (auto *item = qobject_cast<QQuickItem *>(owner)) {
        ancestor = item->parentItem();
        if (!ancestor)
            ancestor = item->window();
    }
    if (!ancestor && !qobject_cast<QQuickWindow *>(owner))
        ancestor = owner->parent();
    auto *attached = ancestor ? qobject_cast<ThemeAttached *>(qmlAttachedPropertiesObject<Theme>(ancestor, true)) : nullptr;
    followParent(attached);
}

void ThemeAttached::followParent(ThemeAttached *parent)
{
    if (parent == m_parent)
        return;
    Theme *before = current();
    disconnect(m_parentConnection);
    m_parent = parent;
    if (parent)
        m_parentConnection = connect(parent, &ThemeAttached::currentChanged, this, [this] {
            if (!m_set)
                Q_EMIT currentChanged();
        });
    if (current() != before)
        Q_EMIT currentChanged();
}

} // namespace tessary::ui
