#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vt::testing {

/// Where the test PostgreSQL server is, from the VT_PG_* variables of the test script.
struct PgServer {
    std::string host;
    std::int32_t port = 0;
    std::string user;
    std::string password;
    std::string templateDb;

    /// The server of this run, or nothing when VT_PG_PORT is unset (the test then skips).
    [[nodiscard]] static std::optional<PgServer> fromEnvironment();
    /// Quoted keyword/value connection string to database `db`.
    [[nodiscard]] std::string connectionString(const std::string& db) const;
};

/// A private database copied from the schema template for one test binary, dropped at the end.
/// Thread: owned by the test's main thread.
class PgTestDatabase {
public:
    PgTestDatabase(PgServer server, const std::string& prefix);
    ~PgTestDatabase();
    PgTestDatabase(const PgTestDatabase&) = delete;
    PgTestDatabase& operator=(const PgTestDatabase&) = delete;

    [[nodiscard]] const std::string& name() const { return mName; }
    [[nodiscard]] const PgServer& server() const { return mServer; }
    [[nodiscard]] std::string connectionString() const { return mServer.connectionString(mName); }

private:
    PgServer mServer;
    std::string mName;
};

} // namespace vt::testing
