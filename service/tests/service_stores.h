#pragma once

#include "service/service_database.h"
#include "testing/service_process.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace talvo::service::test {

// The stores the service tests run against.
enum class StoreKind { Sqlite, Postgres };

inline std::string storeName(const ::testing::TestParamInfo<StoreKind>& info)
{
    return info.param == StoreKind::Sqlite ? "Sqlite" : "Postgres";
}

// The server `scripts/test-env --postgres` started; empty outside it.
inline std::string testPostgresUrl()
{
    const char* url = std::getenv("TALVO_TEST_POSTGRES");
    return url ? url : "";
}

// Skips a PostgreSQL case when the test runs without the server (the suite always has it).
#define SKIP_WITHOUT_STORE(kind)                                                                                       \
    if ((kind) == ::talvo::service::test::StoreKind::Postgres && ::talvo::service::test::testPostgresUrl().empty())    \
    GTEST_SKIP() << "no PostgreSQL server: run under scripts/test-env --postgres"

// A fresh, empty store for the services of one test: SQLite in each service's own data folder, or a
// new schema of its own on the PostgreSQL server.
class TestStore {
public:
    explicit TestStore(StoreKind kind)
        : m_kind(kind)
    {
        if (kind == StoreKind::Sqlite)
            return;
        const std::string base = testPostgresUrl();
        if (base.empty())
            throw std::runtime_error("TALVO_TEST_POSTGRES is not set: run under scripts/test-env --postgres");
        static std::atomic<int> counter { 0 };
        m_schema = "test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
        m_admin = openStoreBackend(base, 1);
        m_admin->run("CREATE SCHEMA " + m_schema);
        m_url = base + (base.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + m_schema;
    }
    ~TestStore()
    {
        if (!m_admin)
            return;
        try {
            m_reader.reset();
            m_admin->run("DROP SCHEMA " + m_schema + " CASCADE");
        } catch (const std::exception&) {
            // The server goes away with the test environment anyway.
        }
    }
    TestStore(const TestStore&) = delete;
    TestStore& operator=(const TestStore&) = delete;

    StoreKind kind() const { return m_kind; }
    // The service options that select this store.
    QStringList serviceArgs() const
    {
        return m_url.empty() ? QStringList() : QStringList { "--database", QString::fromStdString(m_url) };
    }
    const std::string& url() const { return m_url; }

    // Rows of a query on what `service` stored, every value as text ("<null>" for NULL). Throws when the
    // store cannot be read, so that "no rows" always means the service stored nothing.
    std::vector<std::vector<std::string>> rows(
        const talvo::testing::ServiceProcess& service, const std::string& sql, const std::vector<SqlValue>& params = {})
    {
        return rowsIn(service.dataDir(), sql, params);
    }
    std::vector<std::vector<std::string>> rowsIn(
        const QString& dataDir, const std::string& sql, const std::vector<SqlValue>& params = {})
    {
        std::unique_ptr<StoreBackend> sqlite;
        StoreBackend* backend = nullptr;
        if (m_kind == StoreKind::Sqlite) {
            sqlite = openStoreBackend("sqlite:" + dataDir.toStdString() + "/talvo-service.db");
            backend = sqlite.get();
        } else {
            if (!m_reader)
                m_reader = openStoreBackend(m_url, 1);
            backend = m_reader.get();
        }
        std::vector<std::vector<std::string>> out;
        for (const auto& row : backend->run(sql, params).rows) {
            auto& line = out.emplace_back();
            for (const auto& value : row)
                line.push_back(value.value_or("<null>"));
        }
        return out;
    }

private:
    StoreKind m_kind;
    std::string m_schema;
    std::string m_url;
    std::unique_ptr<StoreBackend> m_admin;
    std::unique_ptr<StoreBackend> m_reader;
};

// A service on a fresh store of the given kind.
struct StoredService {
    StoredService(StoreKind kind, const QStringList& args)
        : store(kind)
        , service(args + store.serviceArgs())
    {
    }
    TestStore store;
    talvo::testing::ServiceProcess service;
};

} // namespace talvo::service::test
