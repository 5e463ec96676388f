#pragma once

#include "common/records/TenantInfo.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/JsonReaders.hpp"

#include <rapidjson/document.h>

#include <string>

namespace Vantrel {

/// The week of an "office_hours" part, as the tenant and extension documents share it:
/// a start and an end member a day, Monday first.
/// Thread: any thread.
namespace OfficeHoursDocument {

struct Member {
    const char* name;
    std::string OfficeHours::*text;
};
inline constexpr Member kMembers[] = {
    {"monday_from", &OfficeHours::mon_start},    {"monday_to", &OfficeHours::mon_end},
    {"tuesday_from", &OfficeHours::tue_start},   {"tuesday_to", &OfficeHours::tue_end},
    {"wednesday_from", &OfficeHours::wed_start}, {"wednesday_to", &OfficeHours::wed_end},
    {"thursday_from", &OfficeHours::thu_start},  {"thursday_to", &OfficeHours::thu_end},
    {"friday_from", &OfficeHours::fri_start},    {"friday_to", &OfficeHours::fri_end},
    {"saturday_from", &OfficeHours::sat_start},  {"saturday_to", &OfficeHours::sat_end},
    {"sunday_from", &OfficeHours::sun_start},    {"sunday_to", &OfficeHours::sun_end},
};

/// The day members `part` holds (each optional) over `hours`, then the whole week checked:
/// false after the refusal is answered (1040001).
[[nodiscard]] bool read(const SessionPtr& session, const rapidjson::Value& part, OfficeHours& hours);

/// The fourteen day members into the object `writer` has open.
template <class W>
void write(W& writer, const OfficeHours& hours)
{
    for (const auto& [name, text] : kMembers)
        writeJsonText(writer, name, hours.*text);
}

} // namespace OfficeHoursDocument
} // namespace Vantrel
