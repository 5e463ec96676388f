#pragma once

#include <libpq-fe.h>
#include <pqxx/connection>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pqxx {

/// A small bounded pool of open PostgreSQL connections to one database.
/// Each connection is lent to one borrower at a time through a Handle, whose destruction
/// gives it back. When every connection is lent and the maximum is reached, acquire()
/// throws pqxx::failure("Connection pool is full loaded !") at once; it never waits.
/// An idle connection whose server went away (restart) is closed on acquire so that the
/// client library reconnects it when its next transaction begins.
/// Errors are exceptions (std::runtime_error family); nothing is logged, and neither the
/// password nor the connection string ever reaches an exception text.
/// Thread: any thread; mMutex guards mEntries (held while a new connection is opened).
class ConnPool {
public:
    using Handle = std::unique_ptr<connection, std::function<void(connection*)>>;
    /// A libpq connection of its own, for COPY streams; closed when the holder goes.
    using RawConnection = std::unique_ptr<PGconn, void (*)(PGconn*)>;

    static constexpr const char* kFullMessage = "Connection pool is full loaded !";

    ConnPool(std::string database, std::string hostAddress, std::int32_t port, std::string user,
             std::string password, std::uint32_t maximum, std::uint32_t minimum);
    ~ConnPool();
    ConnPool(const ConnPool&) = delete;
    ConnPool& operator=(const ConnPool&) = delete;

    /// Builds the connection string and opens `minimum` connections.
    void open();
    /// Lends an idle connection (oldest first), or opens a new one below the maximum.
    [[nodiscard]] Handle acquire();
    /// A dedicated connection outside the pool's count and limit, on the pool's connection
    /// string. Throws pqxx::broken_connection (with libpq's message) when it cannot connect.
    [[nodiscard]] RawConnection newConnection();
    /// Closes and frees every connection; no handle may be outstanding.
    void closeAll();

    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] std::size_t idleCount() const;

    /// Keyword/value connection string with every value quoted for libpq, so that no value
    /// (a password with blanks or quotes, say) can add options of its own.
    [[nodiscard]] static std::string buildConnectionString(std::string_view database,
                                                           std::string_view hostAddress,
                                                           std::int32_t port, std::string_view user,
                                                           std::string_view password);
    /// One value quoted as libpq's conninfo parser expects: '...' with \ and ' escaped.
    [[nodiscard]] static std::string quoteValue(std::string_view value);

private:
    struct Entry {
        std::unique_ptr<connection> conn;
        bool inUse = false;
    };

    void release(connection* conn);
    Handle lend(Entry& entry);
    static void reviveIfDropped(connection& conn);

    const std::string mDatabase;
    const std::string mHostAddress;
    const std::int32_t mPort;
    const std::string mUser;
    const std::string mPassword;
    const std::uint32_t mMaximum;
    const std::uint32_t mMinimum;

    mutable std::mutex mMutex;
    std::string mConnString;
    std::vector<Entry> mEntries;
};

} // namespace pqxx
