#pragma once

#include "dataaccess/catalogue/StatementCatalogue.hpp"
#include "dataaccess/persistence/Params.hpp"
#include "common/records/TenantInfo.hpp"

#include <pqxx/pqxx>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Vantrel::db {

/// Column readers: NULL gives the empty text, false or 0; text that does not convert throws.
std::string text(const pqxx::field& f);
bool flag(const pqxx::field& f);
double real(const pqxx::field& f);
std::int64_t integer(const pqxx::field& f, std::int64_t min, std::int64_t max);

template <typename T>
T number(const pqxx::field& f)
{
    static_assert(std::is_integral_v<T> && sizeof(T) <= 8);
    if constexpr (sizeof(T) == 8 && std::is_unsigned_v<T>)
        return static_cast<T>(integer(f, 0, INT64_MAX));
    else
        return static_cast<T>(integer(f, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

/// Seconds since 1970 from an EXTRACT(EPOCH ...) column (which may carry a fraction).
std::int64_t epochSeconds(const pqxx::field& f);
/// The whole seconds of a time since 1970, its fraction dropped (a row written by hand or by
/// another tool keeps its place in a list); a time before 1970 throws (NULL gives 0).
std::uint64_t wholeEpochSeconds(const pqxx::field& f);

/// One transaction of one method: runs catalogue statements with their parameters bound in
/// placeholder order. A catalogue statement runs prepared under its name on the connection
/// (planned by the server once a connection, not at every execution: planning cost several
/// times the execution of the records read for every call); one that works on a temporary
/// table of a bulk session, and every statement of the method's own, runs unnamed.
/// Thread: the calling method's thread only.
class Session {
public:
    explicit Session(pqxx::transaction_base& tx) : mTx(tx) {}

    template <typename... Args>
    pqxx::result exec(StatementId id, const Args&... args)
    {
        std::vector<std::string> values{param(args)...};
        return execValues(id, values);
    }
    pqxx::result execValues(StatementId id, const std::vector<std::string>& values);
    /// A statement of the method's own (the tenant functions, bulk statements).
    pqxx::result execText(std::string_view sql, const std::vector<std::string>& values);
    void commit();
    [[nodiscard]] bool committed() const { return mCommitted; }
    [[nodiscard]] pqxx::transaction_base& tx() { return mTx; }

private:
    pqxx::transaction_base& mTx;
    bool mCommitted = false;
};

/// Page arithmetic of the paged lists: (page - 1) * size, sent as its unsigned 32-bit value,
/// so that a page of 0 is refused by the server instead of reading from the start; a negative
/// offset or one past that range is sent as UINT32_MAX, refused alike.
std::uint32_t pageOffset(std::int32_t page, std::int32_t size);

/// Group id of the extension group every tenant has and every new extension joins.
inline constexpr const char* kDefaultGroup = "__DEFAULT_EXTENSION_GROUP__";
/// Forward action whose value is an outside number, stored without a directory link.
inline constexpr std::uint16_t kExternalForward = 7;

/// The fourteen office-hour texts, Monday start to Sunday end.
std::vector<std::string> officeHourValues(const OfficeHours& h);
/// Resizes out to the rows and fills it with their first column (NULL gives the empty text).
void firstColumn(const pqxx::result& rows, std::vector<std::string>& out);

/// A list of texts joined by ";" (the form member lists travel in).
std::string joinList(const std::vector<std::string>& items);
std::vector<std::string> splitList(std::string_view text);

} // namespace Vantrel::db
