/*
 * Turns a JSON object schema into a list of form fields and checks answers against them.
 * fromSchema() reads each property through fieldOf(), which settles the kind, options and limits
 * and throws InvalidArgumentError for what a form cannot ask. valueFromText() converts typed text
 * without applying the limits; problemOf() judges one value, and fieldOf() uses it to vet defaults
 * too. problems() runs it over a whole answer. Problems are returned as translated text, where an
 * empty string or an empty hash means that nothing is wrong.
 */
#include "elicitationform.h"

#include "base/errors.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QUrl>

#include <cmath>

namespace tessary::mcp {

namespace {

using Kind = ElicitationField::Kind;

// A missing key and a value that is no string both give an empty text. The limit counts UTF-8
// bytes, and "…" shows that something was cut.
QString boundedText(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    const std::string &text = it->get_ref<const std::string &>();
    if (qsizetype(text.size()) > ElicitationForm::maxTextBytes)
        return QString::fromUtf8(text.data(), ElicitationForm::maxTextBytes) + QStringLiteral("…");
    return toQString(text);
}

// A missing, non-numeric or non-finite value gives nullopt, which the callers treat as no limit.
std::optional<double> numberOf(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number() || !std::isfinite(it->get<double>()))
        return std::nullopt;
    return it->get<double>();
}

// The range test keeps the cast to qsizetype within bounds. Anything negative or above 1e9 counts
// as no limit, and a fraction is cut off: 2.7 becomes 2.
std::optional<qsizetype> countOf(const Json &object, const char *key)
{
    const std::optional<double> value = numberOf(object, key);
    if (!value || *value < 0 || *value > 1e9)
        return std::nullopt;
    return qsizetype(*value);
}

// The values (and titles) of a choice: "enum" (titled by the older "enumNames" when present), or
// "oneOf"/"anyOf" of {"const", "title"}.
QList<std::pair<QString, QString>> optionsOf(const Json &schema, const QString &name)
{
    QList<std::pair<QString, QString>> options;
    // Throws for a bad value instead of skipping it, so a choice is never offered with part of its
    // values missing. A title that is no string falls back to the value itself.
    const auto add = [&](const Json &value, const Json *title) {
        if (!value.is_string())
            throw InvalidArgumentError(QStringLiteral("the choice \"%1\" has a value that is no string").arg(name));
        if (options.size() >= ElicitationForm::maxOptions)
            throw InvalidArgumentError(QStringLiteral("the choice \"%1\" has too many values").arg(name));
        const QString text = toQString(value.get<std::string>()).left(ElicitationForm::maxTextBytes);
        const QString shown = title && title->is_string()
            ? toQString(title->get<std::string>()).left(ElicitationForm::maxTextBytes)
            : text;
        options.append({text, shown});
    };
    if (const auto values = schema.find("enum"); values != schema.end() && values->is_array()) {
        const auto names = schema.find("enumNames");
        // Names are paired with values by index, so a list of another length is ignored as a
        // whole.
        const bool named = names != schema.end() && names->is_array() && names->size() == values->size();
        for (std::size_t i = 0; i < values->size(); ++i)
            add((*values)[i], named ? &(*names)[i] : nullptr);
        // An "enum" array decides alone, even an empty one; "oneOf" and "anyOf" are then not
        // looked at.
        return options;
    }
    // The first of the two keys that holds an array is used and the other is ignored.
    for (const char *key : {"oneOf", "anyOf"}) {
        const auto list = schema.find(key);
        if (list == schema.end() || !list->is_array())
            continue;
        for (const Json &option : *list) {
            if (!option.is_object() || !option.contains("const"))
                throw InvalidArgumentError(QStringLiteral("the choice \"%1\" has a value without \"const\"").arg(name));
            const auto title = option.find("title");
            add(option["const"], title == option.end() ? nullptr : &*title);
        }
        return options;
    }
    // Nothing was offered: fieldOf() then treats a string as free text and refuses a list.
    return options;
}

ElicitationField fieldOf(const QString &name, const Json &schema)
{
    if (!schema.is_object())
        throw InvalidArgumentError(QStringLiteral("the property \"%1\" is no object").arg(name));
    ElicitationField field;
    field.name = name;
    field.title = boundedText(schema, "title");
    if (field.title.isEmpty())
        field.title = name;
    field.description = boundedText(schema, "description");
    // Without "type" the text is empty, matches no branch below and ends in the exception.
    const QString type = schema.contains("type") ? textForm(schema["type"]) : QString();
    if (type == QLatin1String("string")) {
        field.options = optionsOf(schema, name);
        // Options turn a string into a choice, for which the format and length limits are not
        // read.
        if (!field.options.isEmpty()) {
            field.kind = Kind::Choice;
        } else {
            field.kind = Kind::Text;
            field.format = boundedText(schema, "format");
            field.minLength = countOf(schema, "minLength");
            field.maxLength = countOf(schema, "maxLength");
        }
    } else if (type == QLatin1String("number") || type == QLatin1String("integer")) {
        field.kind = type == QLatin1String("number") ? Kind::Number : Kind::Integer;
        field.minimum = numberOf(schema, "minimum");
        field.maximum = numberOf(schema, "maximum");
    } else if (type == QLatin1String("boolean")) {
        field.kind = Kind::Boolean;
    } else if (type == QLatin1String("array")) {
        field.kind = Kind::MultiChoice;
        const auto items = schema.find("items");
        if (items == schema.end() || !items->is_object())
            throw InvalidArgumentError(QStringLiteral("the list \"%1\" does not say its values").arg(name));
        field.options = optionsOf(*items, name);
        if (field.options.isEmpty())
            throw InvalidArgumentError(QStringLiteral("the list \"%1\" offers no values").arg(name));
        // For a list these two fields hold a number of items, not of characters.
        field.minLength = countOf(schema, "minItems");
        field.maxLength = countOf(schema, "maxItems");
    } else {
        throw InvalidArgumentError(QStringLiteral("the property \"%1\" has a type a form cannot ask for").arg(name));
    }
    // A default that does not fit is dropped rather than offered.
    if (const auto value = schema.find("default");
        value != schema.end() && !value->is_null() && ElicitationForm::problemOf(field, *value).isEmpty())
        field.defaultValue = *value;
    return field;
}

bool validEmail(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)"));
    return pattern.match(text).hasMatch();
}

// The scheme is required because a bare "example.org" parses as a valid relative address.
bool validUri(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty();
}

bool validDate(const QString &text)
{
    // The length test refuses a longer text that merely begins with a date, such as one with a
    // time after it.
    return text.size() == 10 && QDate::fromString(text, Qt::ISODate).isValid();
}

bool validDateTime(const QString &text)
{
    return QDateTime::fromString(text, Qt::ISODateWithMs).isValid();
}

// A format not listed here, or none, puts no condition on the text.
QString formatProblem(const QString &format, const QString &text)
{
    if (format == QLatin1String("email") && !validEmail(text))
        return ElicitationForm::tr("Enter an email address.");
    if (format == QLatin1String("uri") && !validUri(text))
        return ElicitationForm::tr("Enter an address such as https://example.org.");
    if (format == QLatin1String("date") && !validDate(text))
        return ElicitationForm::tr("Enter a date as YYYY-MM-DD.");
    if (format == QLatin1String("date-time") && !validDateTime(text))
        return ElicitationForm::tr("Enter a date and time as YYYY-MM-DDTHH:MM:SS.");
    return {};
}

QString formatted(double value)
{
    // 15 significant digits hide binary rounding, so a limit of 0.1 is shown as "0.1" and 10 as
    // "10".
    return QString::number(value, 'g', 15);
}

} // namespace

// A value that is not among the options is returned unchanged, so there is always something to
// show.
QString ElicitationField::optionTitle(const QString &value) const
{
    for (const auto &[option, shown] : options)
        if (option == value)
            return shown;
    return value;
}

ElicitationForm ElicitationForm::fromSchema(const Json &schema)
{
    // A schema without "type" is refused as well, since the null default differs from "object".
    if (!schema.is_object() || schema.value("type", Json()) != "object")
        throw InvalidArgumentError(QStringLiteral("the requested schema is no object schema"));
    ElicitationForm form;
    const auto properties = schema.find("properties");
    // A schema without properties is valid and gives a form with no fields.
    if (properties == schema.end())
        return form;
    if (!properties->is_object())
        throw InvalidArgumentError(QStringLiteral("the requested schema's properties are no object"));
    // Checked before any property is read, which bounds the work a schema can cause.
    if (properties->size() > std::size_t(maxFields))
        throw InvalidArgumentError(QStringLiteral("the requested schema has more than %1 properties").arg(maxFields));
    // Entries that are no strings are skipped, and a name that matches no property has no effect.
    QStringList required;
    if (const auto list = schema.find("required"); list != schema.end() && list->is_array())
        for (const Json &name : *list)
            if (name.is_string())
                required.append(toQString(name.get<std::string>()));
    for (const auto &[key, property] : properties->items()) {
        ElicitationField field = fieldOf(toQString(key), property);
        // Set only after fieldOf() has vetted the default. That order does no harm, because
        // problemOf() looks at `required` for null values only and a null default is not passed to
        // it.
        field.required = required.contains(field.name);
        form.m_fields.append(std::move(field));
    }
    return form;
}

Json ElicitationForm::defaults() const
{
    Json content = Json::object();
    // Fields without a default are left out rather than set to null, so a required one is still
    // reported by problems().
    for (const ElicitationField &field : m_fields)
        if (!field.defaultValue.is_null())
            content[toStd(field.name)] = field.defaultValue;
    return content;
}

// Has three outcomes: JSON null for blank input, nullopt for text that cannot be read as the
// field's kind, and otherwise the value. Lengths, ranges and formats are not checked, so the
// result still has to go through problemOf().
std::optional<Json> ElicitationForm::valueFromText(const ElicitationField &field, const QString &typed)
{
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return Json();
    switch (field.kind) {
    case Kind::Text:
        // Takes the text as typed, not the trimmed copy: " ab " keeps its spaces, and trimming
        // only decides whether the input is blank.
        return Json(toStd(typed));
    case Kind::Number: {
        bool ok = false;
        const double value = text.toDouble(&ok);
        return ok && std::isfinite(value) ? std::optional<Json>(value) : std::nullopt;
    }
    case Kind::Integer: {
        bool ok = false;
        const qlonglong value = text.toLongLong(&ok);
        // Reads whole numbers only, so typed "3.0" is refused here although problemOf() accepts a
        // JSON 3.0.
        return ok ? std::optional<Json>(qint64(value)) : std::nullopt;
    }
    case Kind::Boolean: {
        const QString lower = text.toLower();
        if (lower == QLatin1String("y") || lower == QLatin1String("yes") || lower == QLatin1String("true"))
            return Json(true);
        if (lower == QLatin1String("n") || lower == QLatin1String("no") || lower == QLatin1String("false"))
            return Json(false);
        return std::nullopt;
    }
    case Kind::Choice:
    case Kind::MultiChoice: {
        // A value or its title, case aside.
        const auto pick = [&field](const QString &wanted) -> std::optional<QString> {
            // Returns the option's own value, not the typed spelling, because problemOf() compares
            // exactly. With value "r" titled "Red", typing "RED" gives "r". The first option that
            // matches wins.
            for (const auto &[value, title] : field.options)
                if (value.compare(wanted, Qt::CaseInsensitive) == 0 || title.compare(wanted, Qt::CaseInsensitive) == 0)
                    return value;
            return std::nullopt;
        };
        if (field.kind == Kind::Choice) {
            const auto value = pick(text);
            return value ? std::optional<Json>(toStd(*value)) : std::nullopt;
        }
        Json values = Json::array();
        // Empty parts are skipped, so "r,,g" gives two values and a lone "," an empty list. One
        // unknown part makes the whole input unreadable.
        for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const auto value = pick(part.trimmed());
            if (!value)
                return std::nullopt;
            values.push_back(toStd(*value));
        }
        return values;
    }
    }
    return std::nullopt;
}

QString ElicitationForm::problemOf(const ElicitationField &field, const Json &value)
{
    // Null stands for no answer, so it is a problem for a required field only, and the checks
    // below can count on a value being there.
    if (value.is_null())
        return field.required ? ElicitationForm::tr("This field is required.") : QString();
    // Compares with option values, case included; a title is not accepted here.
    const auto isOption = [&field](const Json &candidate) {
        if (!candidate.is_string())
            return false;
        const QString text = toQString(candidate.get<std::string>());
        return std::any_of(
            field.options.begin(), field.options.end(), [&](const auto &option) { return option.first == text; });
    };
    switch (field.kind) {
    case Kind::Text: {
        if (!value.is_string())
            return ElicitationForm::tr("Enter text.");
        const QString text = toQString(value.get<std::string>());
        if (field.minLength && text.size() < *field.minLength)
            return ElicitationForm::tr("Enter at least %1 characters.").arg(*field.minLength);
        if (field.maxLength && text.size() > *field.maxLength)
            return ElicitationForm::tr("Enter at most %1 characters.").arg(*field.maxLength);
        // Reached only when the length fits, so one problem is reported at a time.
        return formatProblem(field.format, text);
    }
    case Kind::Number:
    case Kind::Integer: {
        if (!value.is_number())
            return ElicitationForm::tr("Enter a number.");
        const double number = value.get<double>();
        // A number stored as floating point still counts as whole when it has no fraction: 3.0
        // passes, 3.5 does not.
        if (field.kind == Kind::Integer && (!value.is_number_integer() && number != std::floor(number)))
            return ElicitationForm::tr("Enter a whole number.");
        // Both limits are inclusive: with a minimum of 1, the value 1 is accepted.
        if (field.minimum && number < *field.minimum)
            return ElicitationForm::tr("Enter %1 or more.").arg(formatted(*field.minimum));
        if (field.maximum && number > *field.maximum)
            return ElicitationForm::tr("Enter %1 or less.").arg(formatted(*field.maximum));
        return {};
    }
    case Kind::Boolean:
        return value.is_boolean() ? QString() : ElicitationForm::tr("Choose yes or no.");
    case Kind::Choice:
        return isOption(value) ? QString() : ElicitationForm::tr("Choose one of the offered values.");
    case Kind::MultiChoice: {
        // all_of holds for an empty array, so an empty selection passes here and is judged by the
        // minimum count below.
        if (!value.is_array() || !std::all_of(value.begin(), value.end(), isOption))
            return ElicitationForm::tr("Choose among the offered values.");
        if (field.minLength && qsizetype(value.size()) < *field.minLength)
            return ElicitationForm::tr("Choose at least %1.").arg(*field.minLength);
        if (field.maxLength && qsizetype(value.size()) > *field.maxLength)
            return ElicitationForm::tr("Choose at most %1.").arg(*field.maxLength);
        return {};
    }
    }
    return {};
}

QHash<QString, QString> ElicitationForm::problems(const Json &content) const
{
    QHash<QString, QString> out;
    if (!content.is_object()) {
        // Filed under an empty name because it concerns the answer as a whole and no single field.
        out.insert(QString(), ElicitationForm::tr("The answer is no object."));
        return out;
    }
    for (const ElicitationField &field : m_fields) {
        const auto value = content.find(toStd(field.name));
        // A missing key is judged like an explicit null, so optional fields may simply be left
        // out.
        const QString problem = problemOf(field, value == content.end() ? Json() : *value);
        if (!problem.isEmpty())
            out.insert(field.name, problem);
    }
    // The second pass goes the other way and reports keys the form does not know. Those names
    // match no field, so they cannot overwrite a problem found above.
    for (const auto &[key, value] : content.items()) {
        const QString name = toQString(key);
        if (!std::any_of(
                m_fields.begin(), m_fields.end(), [&](const ElicitationField &field) { return field.name == name; }))
            out.insert(name, ElicitationForm::tr("The form has no such field."));
    }
    return out;
}

} // namespace tessary::mcp
