// Catalogue statements stay prepared on a connection: they must keep answering after the
// transaction that prepared them failed, after their tables changed, and after the
// connection was cut and opened again.
#include "dataaccess/persistence/tests/PersistenceFixture.hpp"

namespace Vantrel::testing {
namespace {

using R = PersistenceResult;

using PreparedStatements = TenantFixture;

TEST_F(PreparedStatements, answerAfterAFailedTransactionATableChangeAndACutConnection)
{
    addExtension("101");
    // A pool of its own, whose only connection has prepared nothing yet: its first
    // statements are prepared inside a transaction that fails on the duplicate number.
    auto db = open(1);
    ExtensionRecord duplicate;
    duplicate.number = "101";
    ASSERT_NE(db->createExtension(mTenant, duplicate), R::Ok);
    ExtensionRecord fresh;
    fresh.number = "102";
    fresh.password = "second";
    ASSERT_EQ(db->createExtension(mTenant, fresh), R::Ok) << "the statements of the failed transaction still run";

    ExtensionRecord got;
    ASSERT_EQ(db->retrieveExtension(mTenant, "102", got), R::Ok);
    EXPECT_EQ(got.password, "second");

    // A changed table makes the server plan the kept statement again.
    scalar("ALTER TABLE ext_general ADD COLUMN spare_note text");
    got = {};
    EXPECT_EQ(db->retrieveExtension(mTenant, "102", got), R::Ok);
    EXPECT_EQ(got.password, "second");
    scalar("ALTER TABLE ext_general DROP COLUMN spare_note");

    // A connection the server cut is opened again, and its statements prepared anew.
    scalar("SELECT count(pg_terminate_backend(pid, 5000)) FROM pg_stat_activity "
           "WHERE datname = current_database() AND pid <> pg_backend_pid()");
    got = {};
    EXPECT_EQ(db->retrieveExtension(mTenant, "102", got), R::Ok);
    EXPECT_EQ(got.password, "second");
    EXPECT_EQ(db->retrieveExtension(mTenant, "999", got), R::NotFound);
}

} // namespace
} // namespace Vantrel::testing
