#pragma once

#include "dataaccess/dao/DaoResult.hpp"

#include <cstdint>
#include <string>

namespace Vantrel {

class DAO;

/// One write of rows that usage counters count, marked in the cache from its construction
/// (before the database write) until count() or its end (see Cache's counted changes): a
/// fill of the counters from the database meanwhile is not kept, since it might hold the
/// rows the adjustment is about to add, or miss rows whose adjustment found no counters.
/// Thread: the writing thread's, for one change.
class UsageChange {
public:
    /// The tenant's counters.
    UsageChange(DAO& dao, const std::string& tenant);
    /// The system-wide counters.
    explicit UsageChange(DAO& dao);
    /// Ends a change that was not counted, adjusting nothing.
    ~UsageChange();
    UsageChange(const UsageChange&) = delete;
    UsageChange& operator=(const UsageChange&) = delete;

    /// After the write: adds `delta` to counter number `counter` and ends the change; the
    /// result is the counter adjustment's (DAO::adjustPrivateUsage's codes).
    DaoResult count(std::uint32_t counter, std::int32_t delta);

private:
    DAO& mDao;
    const std::string mScope;
    std::string mToken;
    bool mEnded = false;
};

} // namespace Vantrel
