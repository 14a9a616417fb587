#pragma once

#include <QDateTime>
#include <QString>

namespace talvo {

// A signed-in session: expired when expiresAt lies strictly before now.
struct AuthSession {
    QString id;
    QString token;
    QDateTime expiresAt;

    bool isExpired(const QDateTime& now = QDateTime::currentDateTimeUtc()) const { return expiresAt < now; }
    bool operator==(const AuthSession&) const = default;
    // The token is left out on purpose: text forms end up in logs.
    QString toString() const
    {
        return QStringLiteral("AuthSession(id: %1, expiresAt: %2)").arg(id, expiresAt.toString(Qt::ISODateWithMs));
    }
};

} // namespace talvo
