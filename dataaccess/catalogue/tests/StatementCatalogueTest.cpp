#include "dataaccess/catalogue/StatementCatalogue.hpp"

#include "common/dbpool/testing/PgTestDatabase.hpp"

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include <memory>
#include <regex>
#include <set>
#include <string>

namespace Vantrel {

// Lets a failing row of the tables below name its statement.
std::ostream& operator<<(std::ostream& os, const Statement& s)
{
    return os << s.name;
}

namespace {

TEST(StatementCatalogueTest, entriesAreIndexedByTheirIdentifierAndNamedOnce)
{
    const auto all = allStatements();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(StatementId::Count));
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(all[i].id), i) << all[i].name;
        EXPECT_TRUE(names.insert(all[i].name).second) << all[i].name;
        EXPECT_EQ(&statement(all[i].id), &all[i]);
        EXPECT_FALSE(all[i].sql.empty()) << all[i].name;
    }
}

// Every parameter carries its type as a cast, so the server never guesses.
TEST(StatementCatalogueTest, everyPlaceholderIsCast)
{
    const std::regex bare(R"(\$[0-9]+(?!::|[0-9]))");
    for (const auto& s : allStatements()) {
        const std::string sql(s.sql);
        EXPECT_FALSE(std::regex_search(sql, bare)) << s.name;
    }
}

// Points in time are bound as 64-bit seconds, so calls after January 2038 are stored.
TEST(StatementCatalogueTest, timesAreBoundAsSixtyFourBit)
{
    for (const auto& s : allStatements()) {
        const std::string sql(s.sql);
        EXPECT_EQ(std::regex_search(sql, std::regex(R"(to_timestamp\(\$[0-9]+::integer)")), false)
            << s.name;
    }
}

class ServerAcceptsStatement : public ::testing::TestWithParam<Statement> {
protected:
    static void SetUpTestSuite()
    {
        auto server = vt::testing::PgServer::fromEnvironment();
        if (!server)
            return;
        sDb = std::make_unique<vt::testing::PgTestDatabase>(*server, "catalogue");
        sConn = std::make_unique<pqxx::connection>(sDb->connectionString());
        // The import statements read the temporary tables that their companions create.
        pqxx::nontransaction tx(*sConn);
        for (const auto& s : allStatements())
            if (s.name.starts_with("create_tmp_table_"))
                tx.exec(std::string(s.sql));
    }
    static void TearDownTestSuite()
    {
        sConn.reset();
        sDb.reset();
    }
    void SetUp() override
    {
        if (!sConn)
            GTEST_SKIP() << "VT_PG_PORT not set";
    }

    static std::unique_ptr<vt::testing::PgTestDatabase> sDb;
    static std::unique_ptr<pqxx::connection> sConn;
};

std::unique_ptr<vt::testing::PgTestDatabase> ServerAcceptsStatement::sDb;
std::unique_ptr<pqxx::connection> ServerAcceptsStatement::sConn;

TEST_P(ServerAcceptsStatement, prepares)
{
    const Statement& s = GetParam();
    if (s.name.starts_with("create_tmp_table_"))
        GTEST_SKIP() << "executed while setting up";
    pqxx::work tx(*sConn);
    const std::string name = "check_" + std::string(s.name);
    EXPECT_NO_THROW(tx.exec("PREPARE " + tx.quote_name(name) + " AS " + std::string(s.sql)))
        << s.sql;
    tx.exec("DEALLOCATE ALL");
}

INSTANTIATE_TEST_SUITE_P(Catalogue, ServerAcceptsStatement,
                         ::testing::ValuesIn(allStatements().begin(), allStatements().end()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Vantrel
