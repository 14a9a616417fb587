#pragma once

#include "talvo_db/database_connection.h"

#include <QString>

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace talvo {

// A value bound to a statement parameter.
using SqlValue = std::variant<std::monostate, std::int64_t, QString>;

// One prepared statement on the worker; every value goes in through a bound parameter.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, const QString& sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    void bindAll(const std::vector<SqlValue>& values);
    // True while a row is available.
    bool step();
    // Runs to the end and returns the rows changed.
    int execute();

    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    QString text(int column) const;
    std::optional<QString> optionalText(int column) const;

private:
    [[noreturn]] void fail(const char* action) const;

    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
    QString m_sql;
};

// Runs a statement without parameters or results (schema, pragmas).
void executeSql(sqlite3* db, const QString& sql);

} // namespace talvo
