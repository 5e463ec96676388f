#include "common/dbpool/testing/PgTestDatabase.hpp"

#include "common/dbpool/ConnPool.hpp"
#include "common/util/testing/WaitFor.hpp"

#include <pqxx/pqxx>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace vt::testing {

namespace {
std::string env(const char* name, const char* fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}
} // namespace

std::optional<PgServer> PgServer::fromEnvironment()
{
    const char* port = std::getenv("VT_PG_PORT");
    if (port == nullptr || *port == '\0')
        return std::nullopt;
    PgServer s;
    s.host = env("VT_PG_HOST", "127.0.0.1");
    s.port = std::atoi(port);
    s.user = env("VT_PG_USER", "vornroot");
    s.password = env("VT_PG_PASSWORD", "");
    s.templateDb = env("VT_PG_DB", "vorn");
    return s;
}

std::string PgServer::connectionString(const std::string& db) const
{
    return pqxx::ConnPool::buildConnectionString(db, host, port, user, password);
}

PgTestDatabase::PgTestDatabase(PgServer server, const std::string& prefix)
    : mServer(std::move(server)), mName("t_" + prefix + "_" + std::to_string(::getpid()))
{
    pqxx::connection admin(mServer.connectionString("postgres"));
    pqxx::nontransaction tx(admin);
    tx.exec("DROP DATABASE IF EXISTS " + tx.quote_name(mName) + " WITH (FORCE)");
    // Copying a template fails while another session is connected to it; such sessions
    // are short, so try again until a deadline.
    std::string lastError;
    const bool made = Vantrel::test::waitFor(
        [&] {
            try {
                tx.exec("CREATE DATABASE " + tx.quote_name(mName) + " TEMPLATE " +
                        tx.quote_name(mServer.templateDb));
                return true;
            } catch (const pqxx::sql_error& e) {
                lastError = e.what();
                return false;
            }
        },
        std::chrono::seconds(20));
    if (!made)
        throw std::runtime_error("cannot copy the template database: " + lastError);
}

PgTestDatabase::~PgTestDatabase()
{
    try {
        pqxx::connection admin(mServer.connectionString("postgres"));
        pqxx::nontransaction tx(admin);
        tx.exec("DROP DATABASE IF EXISTS " + tx.quote_name(mName) + " WITH (FORCE)");
    } catch (const std::exception&) {
        // A database left behind is dropped by the next run of the same pid, or with the cluster.
    }
}

} // namespace vt::testing
