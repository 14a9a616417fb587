/*
 * Owns one prepared SQLite statement and turns failed prepare, bind and step calls into
 * DatabaseError. Callers construct it, bind values, then either loop on step and read columns or
 * call execute. Column readers need a current row, so the last step must have returned true. The
 * connection is borrowed and must outlive the statement.
 */
#include "talvo_db/sqlite_statement.h"

namespace talvo {

SqliteStatement::SqliteStatement(sqlite3* db, const QString& sql)
    : m_db(db)
    , m_sql(sql)
{
    const QByteArray utf8 = sql.toUtf8();
    // If this throws, the destructor does not run, but SQLite leaves the handle null on error, so
    // nothing leaks.
    if (sqlite3_prepare_v2(db, utf8.constData(), static_cast<int>(utf8.size()), &m_statement, nullptr) != SQLITE_OK)
        fail("prepare");
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_statement);
}

void SqliteStatement::fail(const char* action) const
{
    // sqlite3_errmsg describes the connection's latest call, so fail must come directly after the
    // failing one.
    throw DatabaseError(QStringLiteral("SQLite could not %1 \"%2\": %3")
                            .arg(QLatin1String(action), m_sql, QString::fromUtf8(sqlite3_errmsg(m_db))));
}

void SqliteStatement::bindAll(const std::vector<SqlValue>& values)
{
    for (std::size_t i = 0; i < values.size(); ++i) {
        // SQLite numbers parameters from 1 but columns from 0: values[0] goes to parameter 1.
        const int index = static_cast<int>(i) + 1;
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::monostate>(values[i])) {
            rc = sqlite3_bind_null(m_statement, index);
        } else if (auto* n = std::get_if<std::int64_t>(&values[i])) {
            rc = sqlite3_bind_int64(m_statement, index, *n);
        } else {
            const QByteArray utf8 = std::get<QString>(values[i]).toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, since utf8 is destroyed before the
            // statement runs.
            rc = sqlite3_bind_text(
                m_statement, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK)
            fail("bind a value for");
    }
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail("run");
}

int SqliteStatement::execute()
{
    while (step()) { }
    return sqlite3_changes(m_db);
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

std::int64_t SqliteStatement::integer(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

QString SqliteStatement::text(int column) const
{
    // The text call comes first because it may convert the value, and the byte count must describe
    // the converted form. NULL gives a null pointer and size 0, hence a null QString.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    const int size = sqlite3_column_bytes(m_statement, column);
    return QString::fromUtf8(data, size);
}

std::optional<QString> SqliteStatement::optionalText(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

void executeSql(sqlite3* db, const QString& sql)
{
    SqliteStatement statement(db, sql);
    statement.execute();
}

} // namespace talvo
