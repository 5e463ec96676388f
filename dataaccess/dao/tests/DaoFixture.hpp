#pragma once

#include "common/dbpool/testing/PgTestDatabase.hpp"
#include "common/redis/testing/RedisTestEnv.hpp"
#include "common/redis/testing/SilentServer.hpp"
#include "dataaccess/dao/tests/DatabaseRefusing.hpp"
#include "dataaccess/dao/DAO.hpp"

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace Vantrel {

inline std::ostream& operator<<(std::ostream& os, DaoResult r)
{
    return os << toString(r) << '(' << static_cast<int>(r) << ')';
}

namespace test {

/// A data-access object on a private copy of the schema database and its own Redis database
/// index, with a fresh tenant named after the running test. Skips without the servers.
/// Each test program passes its own Redis index so programs can run side by side.
class DaoTest : public ::testing::Test {
public:
    /// Drops the database before the program's static objects go.
    static void releaseDatabase();
    /// The Redis database index of this program; set once by its main translation unit.
    static int sRedisDatabase;

protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    [[nodiscard]] DBSettings dbSettings() const;
    [[nodiscard]] rediscpp::Endpoint redisEndpoint() const { return mRedis; }
    /// A tenant record as the gateway would create it.
    [[nodiscard]] static TenantInfo tenantNamed(const std::string& name);

    /// A Persistence of its own on the test database, for the writes the object leaves to
    /// its callers (extension groups, outbound rules, blacklist, tariffs, domains).
    Persistence& db();
    /// Runs one statement on a direct connection; the first column of the first row.
    std::string sql(const std::string& statement);
    long long sqlCount(const std::string& statement) { return std::stoll(sql(statement)); }
    rediscpp::Reply redis(const rediscpp::Command& command) { return mRaw->execute(command); }
    bool cached(const std::string& key) { return redis(rediscpp::Command("EXISTS").arg(key)).integer() == 1; }
    /// The tenant key of an object kind ("ext@", "ringgrp@", ...) and key.
    [[nodiscard]] std::string tenantKey(const std::string& kind, const std::string& key) const
    {
        return Cache::tenantKeyPrefix(mTenant) + kind + key;
    }

    /// While it lives, the database refuses every connection of the object under test, so any
    /// statement it tries fails: a read that still answers ran no SQL. sql() still answers.
    class DatabaseClosed {
    public:
        explicit DatabaseClosed(DaoTest& test);

    private:
        DatabaseRefusing mRefusing;
    };

    /// Opens the object under test again on connections that plan without indexes (a table
    /// scan and a sort), as PostgreSQL may plan a table of another size: an order that only
    /// an index kept stable shows its ties. Undone when the test ends.
    void planWithoutIndexes();

    /// Polls the condition until it holds or the deadline passes.
    static bool waitFor(const std::function<bool()>& condition,
                        std::chrono::seconds limit = std::chrono::seconds(20));

    std::unique_ptr<DAO> mDao;
    std::unique_ptr<Persistence> mDb;
    std::string mTenant;
    rediscpp::Endpoint mRedis;
    std::unique_ptr<rediscpp::Connection> mRaw;
    bool mPlannedWithoutIndexes = false;

    static std::unique_ptr<vt::testing::PgTestDatabase> sDatabase;
    static std::unique_ptr<pqxx::connection> sDirect;
};

} // namespace test
} // namespace Vantrel
