#pragma once

#include <unicode/timezone.h>

#include <cstdint>
#include <memory>
#include <string>

#include "voiceprompts/SentenceRules.hpp"
#include "voiceprompts/VoiceResult.hpp"

namespace Vantrel::voiceprompts {

/// The time zone a `Lang` speaks its dates and times in, and the breakdown of a moment
/// into calendar fields there (ICU, proleptic rules of the zone database). UTC until a
/// zone is set. A zone is a Windows zone name as tenant records hold it (mapped through
/// the CLDR table of common/timezone) or an IANA zone id.
/// Thread: owned by its `Lang`; not guarded.
class ZonedCalendar {
public:
    ZonedCalendar();

    /// VoiceResult::UnknownZone (the zone stays as it was) for a null, empty or unknown name.
    VoiceResult setZone(const char* name);
    /// The IANA id of the current zone.
    [[nodiscard]] std::string zoneId() const;
    /// false when the moment lies outside the calendar's range.
    [[nodiscard]] bool breakDown(std::int64_t secondsSinceEpoch, CalendarFields& out) const;

private:
    std::unique_ptr<icu::TimeZone> mZone;
};

}  // namespace Vantrel::voiceprompts
