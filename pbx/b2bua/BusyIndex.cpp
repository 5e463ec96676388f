/*
 * Counts notes per address and call in one map, matching the address text exactly as given, so
 * each add needs a remove with the same text.
 */
#include "pbx/b2bua/BusyIndex.hpp"

#include <algorithm>

namespace VantPBX {

void BusyIndex::add(const std::string& aor, std::int64_t callNumber)
{
    auto& calls = mCalls[aor];
    const auto it = std::find_if(calls.begin(), calls.end(), [&](const Entry& e) { return e.callNumber == callNumber; });
    if (it != calls.end())
        ++it->notes;
    else
        calls.push_back(Entry{callNumber, 1});
}

void BusyIndex::remove(const std::string& aor, std::int64_t callNumber)
{
    const auto found = mCalls.find(aor);
    if (found == mCalls.end())
        return;
    auto& calls = found->second;
    const auto it = std::find_if(calls.begin(), calls.end(), [&](const Entry& e) { return e.callNumber == callNumber; });
    if (it == calls.end())
        return;
    // Two adds for call 7 need two removes; the last entry then fills the gap, so order is not
    // kept.
    if (--it->notes == 0) {
        *it = calls.back();
        calls.pop_back();
    }
    if (calls.empty())
        mCalls.erase(found);
}

// The span points into the stored vector: use it before the next add or remove.
std::span<const BusyIndex::Entry> BusyIndex::callsNoting(const std::string& aor) const
{
    const auto found = mCalls.find(aor);
    if (found == mCalls.end())
        return {};
    return found->second;
}

} // namespace VantPBX
