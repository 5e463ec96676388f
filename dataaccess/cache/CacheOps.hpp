#pragma once

// Shared by the source files of Vantrel::Cache: key texts and the generic
// record read.

#include "dataaccess/cache/Cache.hpp"
#include "dataaccess/cache/HashFields.hpp"
#include "dataaccess/cache/RecordFields.hpp"

#include <string>
#include <vector>

namespace Vantrel {

template <class R, class Bind>
int Cache::readRecord(const std::string& key, R& out, Bind bind)
{
    // Fill a copy, so that a failed read leaves the caller's record untouched.
    R copy = out;
    HashFields fields;
    bind(fields, copy);
    const int rc = readHash(key, fields);
    if (rc == kOk)
        out = std::move(copy);
    return rc;
}

template <class R, class Id>
int Cache::readKeyed(const std::string& key, R& out, Id R::*member, const Id& id, void (*bind)(HashFields&, R&))
{
    return readRecord(key, out, [&](HashFields& fields, R& record) {
        record.*member = id;
        bind(fields, record);
    });
}

template <class R>
int Cache::writeRecord(const std::string& key, const R& record, void (*bind)(HashFields&, const R&))
{
    HashFields fields;
    bind(fields, record);
    return writeHash(key, fields);
}

namespace keys {

inline std::string tenantKey(const std::string& tenant, const char* kind, const std::string& id)
{
    return Cache::tenantKeyPrefix(tenant) + kind + id;
}

/// The hash of a tenant's usage counters, and the number of its counters.
inline std::string privateUsageKey(const std::string& tenant)
{
    return Cache::tenantKeyPrefix(tenant) + "usage@";
}
inline constexpr int kPrivateCounters = 13;

/// Binds counters 1 to `count` of a usage record to the fields of the same numbers.
template <class Usage>
void bindCounters(HashFields& f, Usage& usage, int count)
{
    for (int n = 1; n <= count; ++n)
        f.at(static_cast<unsigned>(n), *usage.counter(n));
}

/// Appends every key matching the pattern, walking the scan to its end; Cache::kError when
/// a step failed, since the keys found by then are only some of them.
int collectAll(Cache& cache, const std::string& pattern, std::vector<std::string>& out);

/// 128 random bits in hex: a token no earlier write (before a flush too) can repeat.
[[nodiscard]] std::string freshToken();

inline std::string credentials(const std::string& tenant, const std::string& number)
{
    return tenantKey(tenant, "extauth@", number);
}

inline std::string extension(const std::string& tenant, const std::string& number)
{
    return tenantKey(tenant, "ext@", number);
}

} // namespace keys
} // namespace Vantrel
