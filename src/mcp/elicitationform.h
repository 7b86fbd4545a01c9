#pragma once

// ElicitationForm: the flat form a server asks the user to fill in ("requestedSchema" of an
// elicitation): one field per property, each a string (with its format and length limits), a
// number or integer (with bounds), a boolean, a single choice (plain or titled values) or a
// multiple choice (an array of such values). Turns typed text into values, checks an answer
// against the form and fills in the schema's defaults. Anything else (nested objects, other
// types, a form past the bounds) is refused when read, so that a hostile server cannot make the
// form unbounded.

#include "base/json.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace tessary::mcp {

struct ElicitationField
{
    enum class Kind { Text, Number, Integer, Boolean, Choice, MultiChoice };

    QString name; // the property's key: what the answer uses
    QString title; // the label shown; the name when the schema gives none
    QString description;
    Kind kind = Kind::Text;
    bool required = false;
    Json defaultValue; // null when the schema gives none that fits the field
    QString format; // Text: "email", "uri", "date", "date-time" or empty
    std::optional<double> minimum;
    std::optional<double> maximum;
    std::optional<qsizetype> minLength; // Text: characters; MultiChoice: items
    std::optional<qsizetype> maxLength;
    QList<std::pair<QString, QString>> options; // Choice, MultiChoice: value and its title

    // The title of a choice's value; the value itself when it has none.
    QString optionTitle(const QString &value) const;
};

class ElicitationForm
{
    Q_DECLARE_TR_FUNCTIONS(ElicitationForm)

public:
    static constexpr int maxFields = 64;
    static constexpr int maxOptions = 500;
    static constexpr qsizetype maxTextBytes = 4096; // a title, description or option

    // Throws InvalidArgumentError naming the property that cannot be shown.
    static ElicitationForm fromSchema(const Json &schema);

    const QList<ElicitationField> &fields() const { return m_fields; }
    bool isEmpty() const { return m_fields.isEmpty(); }

    // Each field's default, for the fields that have one.
    Json defaults() const;
    // The value typed text stands for in `field` (a MultiChoice takes values or titles separated
    // by commas; a Boolean yes/no, true/false); none when the text does not fit the field's kind.
    // Empty text gives null: left out.
    static std::optional<Json> valueFromText(const ElicitationField &field, const QString &text);
    // Why `value` does not fit `field`; empty when it does. Null counts as left out.
    static QString problemOf(const ElicitationField &field, const Json &value);
    // Every field's problem in an answer, by field name (missing required fields included);
    // members the form does not have are problems too. Empty when the answer fits.
    QHash<QString, QString> problems(const Json &content) const;

private:
    QList<ElicitationField> m_fields;
};

} // namespace tessary::mcp
