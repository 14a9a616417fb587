/*
 * Converts a session to and from its stored JSON text: encode() dumps toMap(), and decode() parses
 * and hands the result to fromMap().
 */
#include "pemra_auth/auth_session.h"

#include "pemra_auth/iso8601.h"

namespace talvo {

Json AuthSession::toMap() const
{
    Json j = Json::object();
    j["id"] = json::string(id);
    j["token"] = json::string(token);
    j["expires_at"] = json::string(toIso8601String(expiresAt));
    return j;
}

AuthSession AuthSession::fromMap(const Json& map)
{
    // Checked first so that the error names the session. The fields are then read in order, and
    // the first bad one throws.
    json::requireObject(map, "the stored session");
    return { json::requireString(map, "id"), json::requireString(map, "token"),
        json::requireDateTime(map, "expires_at") };
}

QString AuthSession::encode() const
{
    return json::dump(toMap());
}

AuthSession AuthSession::decode(const QString& text)
{
    return fromMap(json::parse(text));
}

} // namespace talvo
