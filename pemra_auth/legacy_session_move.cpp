#include "legacy_session_move.h"

namespace talvo {

QCoro::Task<void> moveLegacySession(KeyValueStore& encryptedCredentials, KeyValueStore& legacyPlainCredentials)
{
    const QString key = QString::fromLatin1(kAuthSessionKey);
    if (co_await encryptedCredentials.getString(key))
        co_return;
    const auto legacy = co_await legacyPlainCredentials.getString(key);
    if (!legacy)
        co_return;
    co_await encryptedCredentials.setString(key, *legacy);
    co_await legacyPlainCredentials.removeValue(key);
}

} // namespace talvo
