#pragma once

#include <cstdint>
#include <string>

namespace Vantrel::maintain {

/// Where the database of the exchange is and how to sign in to it.
struct DbSettings {
    std::string name = "vorn";
    std::string host = "127.0.0.1";
    std::int32_t port = 5432;
    std::string user = "vornroot";
    std::string password;   ///< never logged, never on a command line

    /// libpq connection string for database `database` (the same server and account).
    [[nodiscard]] std::string connectionString(const std::string& database) const;
};

/// Whether a database name may be used as it stands in statements and tool options:
/// 1 to 50 letters, digits and underscores, not starting with a digit.
[[nodiscard]] bool isPlainDatabaseName(const std::string& name);

/// The product row that backups record and restores upgrade to.
inline constexpr const char* kProductName = "Vantrel PBX";
inline constexpr const char* kProductVersion = "8.2.5875";

} // namespace Vantrel::maintain
