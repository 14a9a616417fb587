#pragma once

#include "service_database.h"

#include <filesystem>
#include <memory>
#include <string>

namespace talvo::service {

// The embedded store of one replica: a SQLite file, readable by our own user only.
std::unique_ptr<StoreBackend> openSqliteBackend(const std::filesystem::path& file);
// The store replicas share: a PostgreSQL database (libpq connection URI), `connections` at most.
std::unique_ptr<StoreBackend> openPostgresBackend(const std::string& url, int connections);

} // namespace talvo::service
