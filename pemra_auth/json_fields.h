#pragma once

#include "pemra_utils/error.h"

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace talvo {

using Json = nlohmann::ordered_json;

// A response or stored value that does not have the expected shape. The text names the key and
// the expected type, never the value (values may be secrets).
class JsonDecodeError : public Error {
public:
    using Error::Error;
};

namespace json {

Json parse(const QByteArray& text); // throws JsonDecodeError
Json parse(const QString& text);
QString dump(const Json& value);

const Json& requireObject(const Json& value, const char* context);

QString requireString(const Json& object, const char* key);
std::optional<QString> optionalString(const Json& object, const char* key);
bool requireBool(const Json& object, const char* key);
double requireNumber(const Json& object, const char* key);
qint64 requireInt(const Json& object, const char* key);
QDateTime requireDateTime(const Json& object, const char* key);
std::optional<QDateTime> optionalDateTime(const Json& object, const char* key);
const Json& requireObjectAt(const Json& object, const char* key);

Json string(const QString& text);
Json nullableString(const std::optional<QString>& text);

} // namespace json
} // namespace talvo
