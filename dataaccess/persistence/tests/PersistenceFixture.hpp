#pragma once

#include "common/dbpool/testing/PgTestDatabase.hpp"
#include "dataaccess/catalogue/StatementCatalogue.hpp"
#include "dataaccess/persistence/Persistence.hpp"

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include <memory>
#include <ostream>
#include <string>

namespace Vantrel {

inline std::ostream& operator<<(std::ostream& os, PersistenceResult r)
{
    return os << toString(r) << '(' << static_cast<int>(r) << ')';
}

namespace testing {

/// A Persistence opened on a private copy of the schema database; skips without a server.
class PersistenceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();

public:
    /// Closes the direct connection and drops the database (at the end of the program).
    static void releaseDatabase();

protected:
    void SetUp() override;

    /// A Persistence with its own pool of the given size on the test database.
    std::unique_ptr<Persistence> open(std::uint16_t maxConnections, std::uint16_t initial = 1);
    static DBSettings settingsFor(std::uint16_t maxConnections, std::uint16_t initial);
    /// A direct connection for checks the methods do not offer.
    pqxx::connection& direct();
    /// Runs one query on the direct connection and returns its first column of its first row
    /// (empty for no row).
    std::string scalar(const std::string& sql);

    /// A tenant record with voicemail number 8000 and music-on-hold number 8001.
    static TenantInfo tenantNamed(const std::string& name);

    std::unique_ptr<Persistence> mDb;

    // One database per test program, dropped when the program ends.
    static std::unique_ptr<vt::testing::PgTestDatabase> sDatabase;
    static std::unique_ptr<pqxx::connection> sDirect;
};

/// A fixture with a fresh tenant named after the running test.
class TenantFixture : public PersistenceTest {
protected:
    void SetUp() override;
    void addExtension(const std::string& number);
    /// Runs a catalogue statement on the direct connection (for rows the methods never write).
    void execStatement(StatementId id, const std::vector<std::string>& values);

    std::string mTenant;
};

} // namespace testing
} // namespace Vantrel
