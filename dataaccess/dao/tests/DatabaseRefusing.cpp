#include "dataaccess/dao/tests/DatabaseRefusing.hpp"

#include "common/util/testing/WaitFor.hpp"

#include <pqxx/pqxx>

#include <chrono>
#include <utility>

namespace Vantrel::test {

DatabaseRefusing::DatabaseRefusing(vt::testing::PgServer server, std::string database, int sparedBackend)
    : mServer(std::move(server)), mDatabase(std::move(database)), mSpared(sparedBackend)
{
    allow(false);
    // A connection being opened as the refusal came may still get in: end them until a
    // pass finds none left.
    mRefused = waitFor(
        [&] {
            pqxx::connection admin(mServer.connectionString("postgres"));
            pqxx::nontransaction tx(admin);
            const auto rows = tx.exec("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = " +
                                      tx.quote(mDatabase) + " AND pid <> pg_backend_pid() AND pid <> " +
                                      std::to_string(mSpared));
            return rows[0][0].as<int>() == 0;
        },
        std::chrono::seconds(20));
}

DatabaseRefusing::~DatabaseRefusing() { allow(true); }

void DatabaseRefusing::allow(bool yes) const
{
    // A database cannot refuse connections from a session inside it.
    pqxx::connection admin(mServer.connectionString("postgres"));
    pqxx::nontransaction tx(admin);
    tx.exec("ALTER DATABASE " + tx.quote_name(mDatabase) + " ALLOW_CONNECTIONS " + (yes ? "true" : "false"));
}

} // namespace Vantrel::test
