#pragma once

#include <libpq-fe.h>
#include <pqxx/connection>

#include <chrono>
#include <condition_variable>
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
/// waits up to the pool's acquire wait for one to come back (borrowers queue instead of
/// failing under a burst), then throws pqxx::failure saying that none came free.
/// A new connection is opened outside the lock, so a slow server stalls only the
/// borrower that opens it.
/// An idle connection whose server went away (restart) is closed on acquire so that the
/// client library reconnects it when its next transaction begins.
/// Errors are exceptions (std::runtime_error family); nothing is logged, and neither the
/// password nor the connection string ever reaches an exception text.
/// Thread: any thread; mMutex guards mEntries and mOpening.
class ConnPool {
public:
    using Handle = std::unique_ptr<connection, std::function<void(connection*)>>;
    /// A libpq connection of its own, for COPY streams; closed when the holder goes.
    using RawConnection = std::unique_ptr<PGconn, void (*)(PGconn*)>;

    static constexpr std::chrono::milliseconds kDefaultAcquireWait{3000};

    /// `acquireWait` 0 refuses at once when every connection is lent.
    ConnPool(std::string database, std::string hostAddress, std::int32_t port, std::string user,
             std::string password, std::uint32_t maximum, std::uint32_t minimum,
             std::chrono::milliseconds acquireWait = kDefaultAcquireWait);
    ~ConnPool();
    ConnPool(const ConnPool&) = delete;
    ConnPool& operator=(const ConnPool&) = delete;

    /// Builds the connection string and opens `minimum` connections.
    void open();
    /// Lends an idle connection (oldest first), or opens a new one below the maximum, or
    /// waits for one to come back; pqxx::failure when none did within the acquire wait.
    [[nodiscard]] Handle acquire();
    /// A dedicated connection outside the pool's count and limit, on the pool's connection
    /// string. Throws pqxx::broken_connection (with libpq's message) when it cannot connect.
    [[nodiscard]] RawConnection newConnection();
    /// Closes and frees every connection; no handle may be outstanding.
    void closeAll();

    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] std::size_t idleCount() const;
    [[nodiscard]] std::chrono::milliseconds acquireWait() const { return mAcquireWait; }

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
    [[nodiscard]] Handle openAndLend(std::unique_lock<std::mutex>& lock);
    static void reviveIfDropped(connection& conn);

    const std::string mDatabase;
    const std::string mHostAddress;
    const std::int32_t mPort;
    const std::string mUser;
    const std::string mPassword;
    const std::uint32_t mMaximum;
    const std::uint32_t mMinimum;
    const std::chrono::milliseconds mAcquireWait;

    mutable std::mutex mMutex;
    /// Signalled when a connection is given back or a slot being opened is freed.
    std::condition_variable mReturned;
    std::string mConnString;
    std::vector<Entry> mEntries;
    /// Connections being opened outside the lock; they count against the maximum.
    std::uint32_t mOpening = 0;
};

} // namespace pqxx
