#pragma once

#include <string>

namespace talvo::service {

// libsodium must be initialised once before any of these are used.
bool initSecrets();

// 256 random bits as 64 lowercase hex characters (tokens, session ids, cookie secrets).
std::string randomToken();

// Short random identifier for stored records (128 bits, hex).
std::string randomId();

// One-way digest of a high-entropy secret, for looking it up without keeping it in clear.
std::string secretDigest(const std::string& secret);

// Salted argon2id hash (libsodium's crypto_pwhash_str, interactive limits). The number of hashes
// computed at once is capped: each one takes 64 MiB.
std::string hashPassword(const std::string& password);
bool verifyPassword(const std::string& password, const std::string& hash);

} // namespace talvo::service
