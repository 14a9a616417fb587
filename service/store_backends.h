#pragma once

#include "service/service_database.h"

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>

namespace talvo::service {

// The schema, the same on every engine (BIGINT is a 64-bit integer in SQLite and PostgreSQL alike).
// Version 1: the tables, then their indexes (an older SQLite file gains columns in between).
extern const char* const kStoreTables;
extern const char* const kStoreIndexes;
// The versions after 1: kStoreUpgrades[0] brings version 1 to 2, and so on.
extern const char* const kStoreUpgrades[1];
constexpr int64_t kStoreSchemaVersion = 1 + int64_t(std::size(kStoreUpgrades));

// The embedded store of one replica: a SQLite file, readable by our own user only.
std::unique_ptr<StoreBackend> openSqliteBackend(const std::filesystem::path& file);
// The store replicas share: a PostgreSQL database (libpq connection URI), `connections` at most.
std::unique_ptr<StoreBackend> openPostgresBackend(const std::string& url, int connections);

} // namespace talvo::service
