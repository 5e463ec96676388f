#pragma once

#include <string_view>

namespace Vantrel {

/// Result of every `Vantrel::Persistence` method; the values are part of the contract.
enum class [[nodiscard]] PersistenceResult : int {
    Ok = 0,
    Refused = 100,      // a bulk request without the options it needs
    DbError = 201,      // any database failure; a missing row for some reads; a bad sort selector
    NotFound = 203,     // a missing row for the reads that report it so
};

[[nodiscard]] constexpr std::string_view toString(PersistenceResult r) noexcept
{
    switch (r) {
    case PersistenceResult::Ok: return "Ok";
    case PersistenceResult::Refused: return "Refused";
    case PersistenceResult::DbError: return "DbError";
    case PersistenceResult::NotFound: return "NotFound";
    }
    return "Unknown";
}

} // namespace Vantrel
