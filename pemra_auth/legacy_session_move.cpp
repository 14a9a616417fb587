/*
 * Carries one session text from the plain store to the encrypted one, copying first and deleting
 * second.
 */
#include "pemra_auth/legacy_session_move.h"

#include "pemra_auth/auth_session_store.h"

namespace talvo {

QCoro::Task<void> moveLegacySession(KeyValueStore& encryptedCredentials, KeyValueStore& legacyPlainCredentials)
{
    const QString& key = AuthSessionStore::key;
    if (co_await encryptedCredentials.getString(key))
        co_return;
    const auto legacy = co_await legacyPlainCredentials.getString(key);
    if (!legacy)
        co_return;
    // The text is not decoded on the way, so one that AuthSession::decode() would reject is moved
    // too.
    co_await encryptedCredentials.setString(key, *legacy);
    co_await legacyPlainCredentials.removeValue(key);
}

} // namespace talvo
