#pragma once

// AccessibleExpansion: makes a control that shows or hides content (a section header, a
// "Details" button) tell assistive technology that it expands and whether it is expanded, which
// Qt 6.4's Accessible attached properties cannot say. Put one inside the control:
//
//     AccessibleExpansion { target: header; name: "LLM"; expanded: section.expanded; onPressed: section.toggle() }
//
// The control is then read as a button with its name, the expandable and expanded states and a
// Press action (which emits pressed()); changes of `expanded` are announced.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace tessary::ui {

class AccessibleExpansion : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY descriptionChanged)
    Q_PROPERTY(bool expanded READ isExpanded WRITE setExpanded NOTIFY expandedChanged)
public:
    explicit AccessibleExpansion(QObject *parent = nullptr);
    ~AccessibleExpansion() override;

    QQuickItem *target() const { return m_target; }
    void setTarget(QQuickItem *target);
    QString name() const { return m_name; }
    void setName(const QString &name);
    QString description() const { return m_description; }
    void setDescription(const QString &description);
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

    // The expansion that `item` carries, if any.
    static AccessibleExpansion *of(QObject *item);

Q_SIGNALS:
    void targetChanged();
    void nameChanged();
    void descriptionChanged();
    void expandedChanged();
    // Assistive technology's Press action.
    void pressed();

private:
    void forgetInterface();

    QPointer<QQuickItem> m_target;
    QString m_name;
    QString m_description;
    bool m_expanded = false;
};

} // namespace tessary::ui
