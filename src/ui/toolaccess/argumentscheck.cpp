/*
 * Checks edited tool arguments against the parts of the input schema it reads.
 * checkEditedArguments parses the text, insists on an object, then walks the required names in
 * order and stops at the first that is missing or whose value fits none of the types namedTypes
 * finds for it. The result carries either the parsed object or a problem text. Schema parts of an
 * unexpected form are skipped, not reported.
 */
#include "argumentscheck.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>

#include <cmath>

namespace tessary::ui {

namespace {

bool hasType(const Json &value, const std::string &type)
{
    if (type == "string")
        return value.is_string();
    if (type == "number")
        return value.is_number();
    // The finite test is needed because trunc leaves infinity unchanged, so infinity would pass
    // the comparison. 2.5 fails, as trunc gives 2.
    if (type == "integer") // 2.0 is an integer too
        return value.is_number_integer()
               || (value.is_number_float() && std::isfinite(value.get<double>())
                   && value.get<double>() == std::trunc(value.get<double>()));
    if (type == "boolean")
        return value.is_boolean();
    if (type == "object")
        return value.is_object();
    if (type == "array")
        return value.is_array();
    if (type == "null")
        return value.is_null();
    return true; // a type we do not know is the server's to check
}

// The types a property's schema names; empty when it names none we can read.
QStringList namedTypes(const Json &propertySchema)
{
    QStringList types;
    if (!propertySchema.is_object())
        return types;
    const auto type = propertySchema.find("type");
    if (type == propertySchema.end())
        return types;
    // Both schema forms are read: "string" gives one name, ["string", "null"] gives two. Items
    // that are not strings are dropped, and an empty list later means that any value fits.
    if (type->is_string())
        types.append(toQString(type->get<std::string>()));
    else if (type->is_array())
        for (const Json &item : *type)
            if (item.is_string())
                types.append(toQString(item.get<std::string>()));
    return types;
}

} // namespace

ArgumentsCheck checkEditedArguments(const QString &text, const Json &inputSchema)
{
    ArgumentsCheck check;
    JsonParseError error;
    std::optional<Json> parsed = parseJson(text.toUtf8(), &error);
    if (!parsed) {
        check.problem = QCoreApplication::translate("ArgumentsCheck", "Not valid JSON: %1").arg(error.message);
        return check;
    }
    if (!parsed->is_object()) {
        check.problem = QCoreApplication::translate("ArgumentsCheck", "The arguments must be a JSON object.");
        return check;
    }
    if (inputSchema.is_object()) {
        const auto required = inputSchema.find("required");
        const auto properties = inputSchema.find("properties");
        if (required != inputSchema.end() && required->is_array()) {
            for (const Json &name : *required) {
                if (!name.is_string())
                    continue;
                const std::string key = name.get<std::string>();
                const auto value = parsed->find(key);
                // Only absence counts as missing. A property set to null is present and goes on to
                // the type check.
                if (value == parsed->end()) {
                    check.problem
                        = QCoreApplication::translate("ArgumentsCheck", "Missing the required property \"%1\".")
                              .arg(toQString(key));
                    return check;
                }
                // A required name without a schema of its own only has to be present. The contains
                // test also protects the lookup below, since operator[] on a const object needs an
                // existing key.
                if (properties == inputSchema.end() || !properties->is_object() || !properties->contains(key))
                    continue;
                const QStringList types = namedTypes((*properties)[key]);
                // One fitting type is enough: for ["integer", "null"] the value 2.0 passes and the
                // string "2" does not.
                const bool fits = types.isEmpty() || std::any_of(types.begin(), types.end(), [&](const QString &type) {
                                      return hasType(*value, toStd(type));
                                  });
                if (!fits) {
                    check.problem = QStringLiteral("\"%1\" must be of type %2.")
                                        .arg(toQString(key), types.join(QStringLiteral(" or ")));
                    return check;
                }
            }
        }
    }
    // The one place where arguments is set, so passed() is true only when no check above returned
    // early.
    check.arguments = std::move(parsed);
    return check;
}

} // namespace tessary::ui
