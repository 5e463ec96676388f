#include "dataaccess/catalogue/StatementCatalogue.hpp"
#include "VtTestPaths.hpp"

#include "common/dbpool/testing/PgTestDatabase.hpp"

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include <fstream>
#include <regex>
#include <sstream>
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

// Every statement is accepted by the server against the real schema. One test prepares them
// all (a private database per test program is costly); each failure names its statement.
TEST(StatementCatalogueTest, serverAcceptsEveryStatement)
{
    auto server = vt::testing::PgServer::fromEnvironment();
    if (!server)
        GTEST_SKIP() << "VT_PG_PORT not set";
    vt::testing::PgTestDatabase db(*server, "catalogue");
    pqxx::connection conn(db.connectionString());
    {
        // The import statements read the temporary tables that their companions create.
        pqxx::nontransaction tx(conn);
        for (const auto& s : allStatements())
            if (s.name.starts_with("create_tmp_table_"))
                tx.exec(std::string(s.sql));
    }
    std::size_t prepared = 0;
    for (const auto& s : allStatements()) {
        if (s.name.starts_with("create_tmp_table_"))
            continue;
        pqxx::work tx(conn);
        try {
            tx.exec("PREPARE " + tx.quote_name("check_" + std::string(s.name)) + " AS " + std::string(s.sql));
            ++prepared;
        } catch (const std::exception& e) {
            ADD_FAILURE() << s << ": " << e.what();
        }
    }
    EXPECT_EQ(prepared, allStatements().size() - 6);
}

std::string readSchema()
{
    std::ifstream in(std::string(VT_SOURCE_DIR) + "/dataaccess/sql/schema.sql", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The schema file loads into an empty database and brings its tables, flat forms and seed rows.
TEST(SchemaTest, loadsIntoAnEmptyDatabase)
{
    auto server = vt::testing::PgServer::fromEnvironment();
    if (!server)
        GTEST_SKIP() << "VT_PG_PORT not set";
    vt::testing::PgServer empty = *server;
    empty.templateDb = "template0";
    vt::testing::PgTestDatabase db(empty, "schema");
    pqxx::connection conn(db.connectionString());
    pqxx::nontransaction tx(conn);
    tx.exec(readSchema());
    const auto count = [&](const std::string& sql) { return tx.exec1(sql)[0].as<int>(); };
    EXPECT_EQ(count("SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public' AND "
                    "table_type = 'BASE TABLE' AND table_name NOT LIKE '%contact%'"),
              35);
    EXPECT_EQ(count("SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public' AND table_name IN "
                    "('tenant_contact', 'tenant_contactgrp', 'ext_contact', 'ext_contactgrp')"),
              4);
    EXPECT_EQ(count("SELECT count(*) FROM information_schema.views WHERE table_schema = 'public' AND table_name IN "
                    "('extension', 'inboundrule', 'outboundrule', 'provider_view')"),
              4);
    EXPECT_EQ(count("SELECT count(*) FROM setting"), 46);
    EXPECT_EQ(count("SELECT count(*) FROM tenant t JOIN tenant_option o ON o.id_tenant = t.id_tenant "
                    "WHERE t.name = 'admin'"),
              1);
    EXPECT_EQ(count("SELECT count(*) FROM media_server WHERE name = 'BUILT_IN_SERVER'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM conf_server WHERE name = 'BUILT_IN_SERVER'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM pg_proc WHERE proname IN ('install_inst', 'uninstall_inst')"), 2);
    // The call-log page's hour counts are kept by the call table's own triggers.
    EXPECT_EQ(count("SELECT count(*) FROM pg_trigger WHERE tgrelid = 'cdr_detail'::regclass AND tgname LIKE 'cdr_hour_%'"),
              4);
}

} // namespace
} // namespace Vantrel
