#pragma once

#include "pemra_auth/auth_session.h"
#include "pemra_utils/key_value_store.h"

#include <QList>
#include <QNetworkCookie>

#include <optional>

namespace talvo {

// The session kept in the encrypted per-user store under "talvo_auth_session", and beside it the
// auth client's cookies (the refresh credential) under "talvo_auth_cookies", so that renewal works
// after a restart. Neither ever goes to the plain store or a file.
class AuthSessionStore {
public:
    static inline const QString key = QStringLiteral("talvo_auth_session");
    static inline const QString cookiesKey = QStringLiteral("talvo_auth_cookies");

    explicit AuthSessionStore(KeyValueStore& store)
        : m_store(store)
    {
    }

    // Fails with JsonDecodeError when the stored text is not a session.
    QCoro::Task<std::optional<AuthSession>> readSession();
    QCoro::Task<void> saveSession(AuthSession session);
    QCoro::Task<void> deleteSession();

    // Unreadable cookie lines are skipped: the worst outcome is a renewal that is refused.
    QCoro::Task<QList<QNetworkCookie>> readCookies();
    // An empty list removes the value.
    QCoro::Task<void> saveCookies(QList<QNetworkCookie> cookies);

private:
    KeyValueStore& m_store;
};

} // namespace talvo
