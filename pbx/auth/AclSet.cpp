/*
 * Keeps a set of lower-case addresses behind a shared mutex: lookups run side by side, and changes
 * wait for exclusive access.
 */
#include "pbx/auth/AclSet.hpp"

#include "sip/util/Text.hpp"

#include <algorithm>
#include <mutex>

namespace VantPBX {

void AclSet::replace(const std::vector<std::string>& addresses)
{
    std::set<std::string> fresh;
    for (const auto& a : addresses)
        if (!a.empty())
            fresh.insert(sip::toLower(a));
    // The new set is built before locking, so readers wait only for the swap. The lock is released
    // before `fresh`, which then frees the old addresses.
    std::unique_lock lock(mMutex);
    mAddresses.swap(fresh);
}

void AclSet::add(const std::string& address)
{
    if (address.empty())
        return;
    std::unique_lock lock(mMutex);
    mAddresses.insert(sip::toLower(address));
}

void AclSet::remove(const std::string& address)
{
    std::unique_lock lock(mMutex);
    mAddresses.erase(sip::toLower(address));
}

bool AclSet::contains(const std::string& address) const
{
    const std::string key = sip::toLower(address);
    std::shared_lock lock(mMutex);
    return mAddresses.count(key) != 0;
}

std::size_t AclSet::size() const
{
    std::shared_lock lock(mMutex);
    return mAddresses.size();
}

} // namespace VantPBX
