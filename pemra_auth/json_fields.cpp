/*
 * Typed access to JSON fields, with every mismatch reported as a JsonDecodeError. The readers look
 * a key up through find(), check its type and report through fail(), so the nlohmann exceptions
 * for a wrong type do not arise. A required field rejects both a missing key and null; an optional
 * one maps both to nullopt but still throws on a wrong type.
 */
#include "pemra_auth/json_fields.h"

#include "pemra_auth/iso8601.h"

namespace talvo::json {

namespace {
// Marked noreturn because the callers dereference their pointer or optional right after the check
// that calls this.
[[noreturn]] void fail(const char* key, const char* expected)
{
    throw JsonDecodeError(QStringLiteral("Expected \"%1\" to be %2").arg(QLatin1String(key), QLatin1String(expected)));
}

// Returns nullptr for a missing key, but a pointer to a null value for an explicit null. The
// pointer refers into the object and is valid only while that object lives unchanged.
const Json* find(const Json& object, const char* key)
{
    if (!object.is_object())
        throw JsonDecodeError(QStringLiteral("Expected a JSON object holding \"%1\"").arg(QLatin1String(key)));
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}
} // namespace

Json parse(const QByteArray& text)
{
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception&) {
        // The library's own message is dropped because it can quote part of the text.
        throw JsonDecodeError(QStringLiteral("The text is not valid JSON"));
    }
}

Json parse(const QString& text)
{
    return parse(text.toUtf8());
}

QString dump(const Json& value)
{
    // Compact output on one line. Invalid UTF-8 is replaced by U+FFFD; with the default handler
    // dump() would throw instead.
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

const Json& requireObject(const Json& value, const char* context)
{
    if (!value.is_object())
        throw JsonDecodeError(QStringLiteral("Expected a JSON object for %1").arg(QLatin1String(context)));
    return value;
}

QString requireString(const Json& object, const char* key)
{
    const Json* v = find(object, key);
    if (!v || !v->is_string())
        fail(key, "a string");
    return QString::fromStdString(v->get<std::string>());
}

std::optional<QString> optionalString(const Json& object, const char* key)
{
    const Json* v = find(object, key);
    if (!v || v->is_null())
        return std::nullopt;
    if (!v->is_string())
        fail(key, "a string or null");
    return QString::fromStdString(v->get<std::string>());
}

bool requireBool(const Json& object, const char* key)
{
    const Json* v = find(object, key);
    if (!v || !v->is_boolean())
        fail(key, "a boolean");
    return v->get<bool>();
}

double requireNumber(const Json& object, const char* key)
{
    const Json* v = find(object, key);
    if (!v || !v->is_number())
        fail(key, "a number");
    return v->get<double>();
}

qint64 requireInt(const Json& object, const char* key)
{
    const Json* v = find(object, key);
    // Goes by how the number was written: 3 passes, 3.0 does not. requireNumber() takes both.
    if (!v || !v->is_number_integer())
        fail(key, "an integer");
    return v->get<qint64>();
}

QDateTime requireDateTime(const Json& object, const char* key)
{
    const Json* v = find(object, key);
    if (!v || !v->is_string())
        fail(key, "an ISO 8601 date-time");
    auto parsed = parseIso8601(QString::fromStdString(v->get<std::string>()));
    if (!parsed)
        fail(key, "an ISO 8601 date-time");
    return *parsed;
}

std::optional<QDateTime> optionalDateTime(const Json& object, const char* key)
{
    const Json* v = find(object, key);
    if (!v || v->is_null())
        return std::nullopt;
    // Looks the key up again, so a present value meets the same checks and errors as a required
    // one.
    return requireDateTime(object, key);
}

const Json& requireObjectAt(const Json& object, const char* key)
{
    const Json* v = find(object, key);
    if (!v || !v->is_object())
        fail(key, "an object");
    // A reference into the caller's object, not a copy; it must not outlive that object.
    return *v;
}

Json string(const QString& text)
{
    return Json(text.toStdString());
}

Json nullableString(const std::optional<QString>& text)
{
    // An unset text becomes an explicit null, so the key stays present in the object.
    return text ? string(*text) : Json(nullptr);
}

} // namespace talvo::json
