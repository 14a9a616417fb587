#pragma once

#include "auth_session.h"
#include "key_value_store.h"

#include <optional>

namespace talvo {

// The session kept in the encrypted per-user store under "talvo_auth_session".
class AuthSessionStore {
public:
    static inline const QString key = QStringLiteral("talvo_auth_session");

    explicit AuthSessionStore(KeyValueStore& store)
        : m_store(store)
    {
    }

    // Fails with JsonDecodeError when the stored text is not a session.
    QCoro::Task<std::optional<AuthSession>> readSession();
    QCoro::Task<void> saveSession(AuthSession session);
    QCoro::Task<void> deleteSession();

private:
    KeyValueStore& m_store;
};

} // namespace talvo
