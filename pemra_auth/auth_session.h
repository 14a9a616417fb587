#pragma once

#include "pemra_auth/json_fields.h"

#include <QDateTime>
#include <QString>

#include <chrono>

namespace talvo {

// A signed-in session: expired when expiresAt lies strictly before now (no safety margin).
struct AuthSession {
    QString id;
    QString token;
    QDateTime expiresAt;

    bool isExpired(const QDateTime& now = QDateTime::currentDateTimeUtc()) const { return expiresAt < now; }
    // Runs out before a call that may take `span` is over.
    bool expiresWithin(std::chrono::milliseconds span) const
    {
        return isExpired(QDateTime::currentDateTimeUtc().addMSecs(span.count()));
    }
    bool operator==(const AuthSession&) const = default;
    // The token is left out on purpose: text forms end up in logs.
    QString toString() const
    {
        return QStringLiteral("AuthSession(id: %1, expiresAt: %2)").arg(id, expiresAt.toString(Qt::ISODateWithMs));
    }

    // Stored form: exactly "id", "token" and "expires_at" (ISO 8601 text), all required texts.
    Json toMap() const;
    static AuthSession fromMap(const Json& map); // throws JsonDecodeError
    QString encode() const;
    static AuthSession decode(const QString& text); // throws JsonDecodeError
};

} // namespace talvo
