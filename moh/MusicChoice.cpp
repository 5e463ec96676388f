/*
 * Chooses the file a held call plays, falling back to the default file whenever a step yields
 * nothing usable. Per-day tenants read their name from a shared table of current picks, which a
 * new date redraws for all tenants at once; other tenants draw anew for each call. The chosen name
 * is checked and looked up on disk before its path is returned.
 */
#include "moh/MusicChoice.hpp"

#include "moh/MusicPath.hpp"

#include <ctime>
#include <filesystem>
#include <iterator>

namespace Vantrel::moh {

CalendarDay CalendarDay::today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 become 2025 and 1.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

MusicChoice::MusicChoice(std::string musicRoot, std::uint32_t seed, CalendarDay today)
    : mRoot(std::move(musicRoot)), mRandom(seed), mLastDay(today)
{
}

// The result points into `music`, so it is valid only while that map entry stays.
const std::string* MusicChoice::draw(const TenantMusic& music)
{
    if (music.wavfiles.empty()) {
        return nullptr;
    }
    // Both bounds are inclusive: three files give positions 0 to 2. The empty check above keeps
    // size() - 1 from wrapping.
    std::uniform_int_distribution<std::size_t> position(0, music.wavfiles.size() - 1);
    return &std::next(music.wavfiles.begin(), static_cast<std::ptrdiff_t>(position(mRandom)))->second;
}

void MusicChoice::pickForAllTenants(const std::map<std::string, TenantMusic>& mohs)
{
    for (const auto& [tenant, music] : mohs) {
        pickForTenant(tenant, music);
    }
}

void MusicChoice::pickForTenant(const std::string& tenant, const TenantMusic& music)
{
    if (const std::string* name = draw(music)) {
        mCurrent[tenant] = *name;
    } else {
        mCurrent.erase(tenant);
    }
}

std::string MusicChoice::fileForCall(const std::string& tenant, const std::map<std::string, TenantMusic>& mohs,
                                     CalendarDay day)
{
    const auto found = mohs.find(tenant);
    if (found == mohs.end() || !isTenantFolder(tenant)) {
        return defaultFile();
    }
    const std::string* name = nullptr;
    if (found->second.perDay()) {
        if (day != mLastDay) {
            mLastDay = day;
            pickForAllTenants(mohs);
        }
        if (const auto it = mCurrent.find(tenant); it != mCurrent.end()) {
            name = &it->second;
        }
    } else {
        name = draw(found->second);
    }
    if (name == nullptr || !isMusicFileName(*name)) {
        return defaultFile();
    }
    std::string path = musicFilePath(mRoot, tenant, *name);
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) ? path : defaultFile();
}

} // namespace Vantrel::moh
