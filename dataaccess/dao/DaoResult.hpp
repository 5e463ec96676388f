#pragma once

#include <string_view>

namespace Vantrel {

/// Result of every operation of the data-access object; the values are part of the contract.
enum class [[nodiscard]] DaoResult : int {
    Ok = 0,
    NotReady = 100,     // initialisation failed; also a setting without its row
    ReadFailed = 101,   // a database step failed, or the cache entry could not be dropped before a change
    DbError = 201,      // usage counters: the database read or the cache increment failed
    NotFound = 203,     // the reads that say so: the database read succeeded and holds no such object
    CacheError = 301,   // usage counters: storing them in the cache failed; a call report drop failed
};

[[nodiscard]] constexpr std::string_view toString(DaoResult r) noexcept
{
    switch (r) {
    case DaoResult::Ok: return "Ok";
    case DaoResult::NotReady: return "NotReady";
    case DaoResult::ReadFailed: return "ReadFailed";
    case DaoResult::DbError: return "DbError";
    case DaoResult::NotFound: return "NotFound";
    case DaoResult::CacheError: return "CacheError";
    }
    return "Unknown";
}

} // namespace Vantrel
