#pragma once

#include "pemra_utils/key_value_store.h"

namespace talvo {

// Moves the session (AuthSessionStore::key) that earlier installations kept in the plain credentials store into the
// encrypted one. A session already in the encrypted store wins and the plain store is not looked at. The text is copied
// unchanged and removed from the plain store only after the encrypted write succeeded.
QCoro::Task<void> moveLegacySession(KeyValueStore& encryptedCredentials, KeyValueStore& legacyPlainCredentials);

} // namespace talvo
