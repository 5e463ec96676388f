/*
 * Keeps a room's URL actions from competing for the same input and holds time values to fixed
 * ranges. Adding and updating both pass one conflict test before the list is touched, so a refused
 * action leaves the room as it was. Lookups by id or tenant return copies, or a default value when
 * nothing is found.
 */
#include "receptionist/Records.hpp"

#include "receptionist/TextUtil.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace Vantrel::receptionist::VantIVR_JSON {

namespace {

// A "*" on either side overlaps everything, even an empty list. Otherwise one equal item is
// enough: "1,2" and "2,3" overlap through "2", while "1" and "12" do not, as items are compared
// whole.
bool overlap(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    const auto star = [](const std::string& item) { return item == "*"; };
    if (std::any_of(a.begin(), a.end(), star) || std::any_of(b.begin(), b.end(), star)) {
        return true;
    }
    return std::any_of(a.begin(), a.end(),
                       [&b](const std::string& item) { return std::find(b.begin(), b.end(), item) != b.end(); });
}

} // namespace

std::vector<std::string> URLAction::matchItems() const
{
    const std::string& list = actionType == "DTMF" ? dtmfList : callerList;
    if (list.empty()) {
        return {};
    }
    return splitText(list, ',', std::string::npos);
}

std::int32_t TimeoutAction::milliseconds() const
{
    // The product is formed in 64 bits because it can exceed an int: 3000000 seconds give
    // 3000000000, which is then held to 2147483647. A negative count gives 0.
    const std::int64_t ms = static_cast<std::int64_t>(seconds) * 1000;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(ms, 0, INT32_MAX));
}

std::int32_t clampTimeLimit(std::int64_t seconds)
{
    // A value out of range is not moved to the nearest limit: 11 gives 2, not 10.
    return seconds >= 1 && seconds <= 10 ? static_cast<std::int32_t>(seconds) : 2;
}

IVRRoom::IVRRoom()
{
    resetKeys();
}

void IVRRoom::setExtension(const std::string& number, const std::string& password)
{
    mExtensionNumber = number;
    mExtensionPassword = password;
}

void IVRRoom::resetKeys()
{
    for (int key = 0; key <= 9; ++key) {
        keys["key" + std::to_string(key)] = KeyAction{};
    }
}

bool IVRRoom::conflicts(const URLAction& action, bool adding) const
{
    const auto items = action.matchItems();
    // An action with nothing to match on is refused like a competing one.
    if (items.empty()) {
        return true;
    }
    // A caller list naming the action's own target would transfer a caller to itself.
    if (action.actionType != "DTMF" && std::find(items.begin(), items.end(), action.requestUrl) != items.end()) {
        return true;
    }
    for (const auto& stored : mUrlActions) {
        // Ids and names must be new across all types, so this test comes before the type is
        // compared.
        if (adding && (stored.id == action.id || stored.name == action.name)) {
            return true;
        }
        // An update skips the stored entry with its own id, which would otherwise compete with
        // itself. Disabled actions still count, since `enable` is not read.
        if (stored.actionType != action.actionType || (!adding && stored.id == action.id)) {
            continue;
        }
        if (overlap(stored.matchItems(), items)) {
            return true;
        }
    }
    return false;
}

bool IVRRoom::addURLAction(const URLAction& action)
{
    if (conflicts(action, true)) {
        return false;
    }
    mUrlActions.push_back(action);
    return true;
}

bool IVRRoom::updateURLAction(const URLAction& action)
{
    if (conflicts(action, false)) {
        return false;
    }
    const auto found = std::find_if(mUrlActions.begin(), mUrlActions.end(),
                                    [&action](const URLAction& stored) { return stored.name == action.name; });
    if (found == mUrlActions.end()) {
        return false;
    }
    // The entry is overwritten in place, so its position in the list stays the same.
    URLAction changed = action;
    changed.name = found->name;
    changed.id = found->id;
    changed.connectTimeout = clampTimeLimit(changed.connectTimeout);
    changed.requestTimeout = clampTimeLimit(changed.requestTimeout);
    *found = std::move(changed);
    return true;
}

URLAction IVRRoom::getURLAction(const std::string& id) const
{
    const auto found = std::find_if(mUrlActions.begin(), mUrlActions.end(),
                                    [&id](const URLAction& stored) { return stored.id == id; });
    return found == mUrlActions.end() ? URLAction{} : *found;
}

void IVRRoom::removeURLAction(const std::string& id)
{
    const auto found = std::find_if(mUrlActions.begin(), mUrlActions.end(),
                                    [&id](const URLAction& stored) { return stored.id == id; });
    if (found != mUrlActions.end()) {
        mUrlActions.erase(found);
    }
}

std::string ServerSettings::getDomain(const std::string& tenant) const
{
    const auto found = domains.find(tenant);
    return found == domains.end() ? std::string() : found->second;
}

} // namespace Vantrel::receptionist::VantIVR_JSON
