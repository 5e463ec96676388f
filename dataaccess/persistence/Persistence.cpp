/*
 * Runs database work on pooled connections and turns exceptions into result codes. The helpers for
 * writes, key lists and paged lists all pass a small function to transact(), which picks the kind
 * of transaction, commits on Ok and catches what is thrown. init() must have opened the pool
 * first, or each such call answers DbError.
 */
#include "dataaccess/persistence/Persistence.hpp"

#include "common/log/Logger.hpp"
#include "common/timezone/WindowsZones.hpp"
#include "dataaccess/persistence/Session.hpp"

#include <chrono>
#include <iostream>

namespace Vantrel {

using db::Session;

// The default resolver looks the name up in the built-in Windows zone table and copies the found
// zone into a string of its own; an unknown name gives nothing.
Persistence::Persistence()
    : mTimeZoneResolver([](const std::string& windowsName) -> std::optional<std::string> {
          const auto zone = findWindowsZone(windowsName);
          return zone ? std::optional<std::string>(std::string(zone->zone)) : std::nullopt;
      })
{
}

Persistence::~Persistence() = default;

// An exception from open() is not caught here but reaches the caller, so the return value is 0
// whenever there is one.
int Persistence::init(const DBSettings& settings)
{
    mSettings = settings;
    mPool = std::make_unique<pqxx::ConnPool>(settings.database, settings.hostAddress, settings.port,
                                             settings.user, settings.password,
                                             settings.maxConnections, settings.initialConnections,
                                             std::chrono::milliseconds(settings.acquireWaitMs));
    mPool->open();
    return 0;
}

// Work that returns a code other than Ok gets no commit in the two real transactions, so leaving
// the block rolls its changes back.
PersistenceResult Persistence::transact(Access access, const Work& work)
{
    try {
        if (!mPool)
            throw std::runtime_error("database pool is not open");
        // Declared outside the branches, so each transaction object is destroyed before the
        // connection is released.
        auto conn = mPool->acquire();
        // A connection that the pool closed after its server went away is opened again when
        // a transaction begins; a statement on its own would find it closed.
        if (access == Access::OneStatement && !conn->is_open())
            access = Access::ReadOnly;
        PersistenceResult result = PersistenceResult::Ok;
        if (access == Access::OneStatement) {
            pqxx::nontransaction tx(*conn);
            Session session(tx);
            result = work(session);
        } else if (access == Access::ReadOnly) {
            pqxx::transaction<pqxx::read_committed, pqxx::read_only> tx(*conn);
            Session session(tx);
            result = work(session);
            if (result == PersistenceResult::Ok)
                session.commit();
        } else {
            pqxx::transaction<pqxx::read_committed, pqxx::read_write> tx(*conn);
            Session session(tx);
            result = work(session);
            if (result == PersistenceResult::Ok)
                session.commit();
        }
        return result;
    } catch (const std::exception& e) {
        // The cause, so a refusal answered as a database error can be traced.
        VT_LOG_ERROR << "database refused the work: " << e.what();
        // Reached alike for a missing pool, a failed acquire, an error in the work and a failed
        // commit.
        return PersistenceResult::DbError;
    }
}

// The number of rows touched is not looked at here, so Ok means that the statement ran, not that
// it changed a row.
PersistenceResult Persistence::writeValues(StatementId id, const std::vector<std::string>& values)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        s.execValues(id, values);
        return PersistenceResult::Ok;
    });
}

PersistenceResult Persistence::readKeyValues(std::vector<std::string>& out, StatementId id,
                                             const std::vector<std::string>& values)
{
    return transact(Access::OneStatement, [&](Session& s) {
        const auto rows = s.execValues(id, values);
        // The commit comes before out is filled, so an error up to this point leaves the caller's
        // list untouched.
        s.commit();
        db::firstColumn(rows, out);
        return PersistenceResult::Ok;
    });
}

PersistenceResult Persistence::pagedKeys(StatementId id, const std::vector<std::string>& keys, int page,
                                         int size, const int* sort, std::vector<std::string>& out)
{
    // A null sort skips the check; any selector but 0 is refused before a connection is borrowed.
    if (sort != nullptr && *sort != 0)
        return PersistenceResult::DbError;
    std::vector<std::string> values = keys;
    // The order must match the statement's parameters: the keys first, then the page size, then
    // the offset. With one key, these are $1, $2 and $3.
    values.push_back(db::param(size));
    values.push_back(db::param(db::pageOffset(page, size)));
    return readKeyValues(out, id, values);
}

} // namespace Vantrel
