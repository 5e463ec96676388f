#pragma once

#include "moh/MohConfig.hpp"

#include <cstdint>
#include <map>
#include <random>
#include <string>

namespace Vantrel::moh {

/// A local calendar day.
struct CalendarDay {
    int year = 0;
    int month = 0;
    int day = 0;
    bool operator==(const CalendarDay&) const = default;
    /// Today by the local clock.
    [[nodiscard]] static CalendarDay today();
};

/// Which file a held call hears. In per-day mode (both flags of the tenant set) every
/// call of a day plays the tenant's current file, drawn again for every tenant on the
/// first per-day call of a new calendar day (the whole date counts, so the 5th of the
/// next month is a new day too); otherwise each call draws one of the tenant's files.
/// A call with no file of its own, or whose file is not on disk, plays
/// <root>default.wav.
/// Thread: the owner's state lock.
class MusicChoice {
public:
    /// `musicRoot` ends with "/" ("../data/moh/"); `seed` feeds the draws.
    MusicChoice(std::string musicRoot, std::uint32_t seed, CalendarDay today);

    /// Draws the current file of every tenant with files; a tenant without files loses
    /// its current file (its per-day calls play the default) and the others still draw.
    void pickForAllTenants(const std::map<std::string, TenantMusic>& mohs);
    /// Draws the current file of one tenant from `music` (nothing when it has no files).
    void pickForTenant(const std::string& tenant, const TenantMusic& music);
    /// The file a call of `tenant` connected on `day` plays.
    [[nodiscard]] std::string fileForCall(const std::string& tenant, const std::map<std::string, TenantMusic>& mohs,
                                          CalendarDay day);
    [[nodiscard]] std::string defaultFile() const { return mRoot + "default.wav"; }
    [[nodiscard]] const std::map<std::string, std::string>& current() const { return mCurrent; }
    void forget(const std::string& tenant) { mCurrent.erase(tenant); }

private:
    [[nodiscard]] const std::string* draw(const TenantMusic& music);

    std::string mRoot;
    std::mt19937 mRandom;
    CalendarDay mLastDay;
    std::map<std::string, std::string> mCurrent; // tenant id -> file name of per-day mode
};

} // namespace Vantrel::moh
