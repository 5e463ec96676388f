#pragma once

#include "common/records/TenantInfo.hpp"

#include <unicode/timezone.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace VantPBX {

/// A moment in a tenant's zone: week day 1 (Monday) to 7 (Sunday), hour and minute.
struct LocalTime {
    int weekday = 1;
    int hour = 0;
    int minute = 0;
};

/// False (within office hours) for every slot that is not valid: a text empty, longer
/// than 5, without ":", a part that is not 1 or 2 digits or is 0 without being "00",
/// an hour above 24, a minute above 59, both "00:00", or the end before the start.
/// Both ends belong to the slot.
[[nodiscard]] bool isOutsideTimeSlot(int hour, int minute, std::string_view start, std::string_view end);

/// Tells whether now lies outside a tenant's office hours in the tenant's own zone: the
/// Windows zone name (any case) gives the IANA zone of the common table and ICU gives
/// the local week day, hour and minute, daylight saving included. An unknown name
/// counts as UTC, with one warning per tenant.
/// Thread: any thread; the zone cache and the warned tenants are guarded by mMutex.
class OfficeClock {
public:
    using Now = std::function<std::int64_t()>;   // seconds since 1970 UTC

    explicit OfficeClock(Now now = {});
    ~OfficeClock();

    [[nodiscard]] bool isOutsideOfficeHours(const std::string& tenant, const std::string& windowsZone,
                                            const Vantrel::OfficeHours& hours);
    [[nodiscard]] LocalTime localTime(const std::string& tenant, const std::string& windowsZone);
    [[nodiscard]] std::size_t unknownZoneWarnings() const;

private:
    const icu::TimeZone* zoneOf(const std::string& tenant, const std::string& windowsZone);

    Now mNow;
    mutable std::mutex mMutex;
    std::unordered_map<std::string, std::unique_ptr<icu::TimeZone>> mZones;   // by IANA id
    std::set<std::string> mWarned;                                           // tenants told about
};

} // namespace VantPBX
