#include "pbx/auth/AclSet.hpp"

#include <algorithm>
#include <mutex>

namespace VantPBX {
namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

void AclSet::replace(const std::vector<std::string>& addresses)
{
    std::set<std::string> fresh;
    for (const auto& a : addresses)
        if (!a.empty())
            fresh.insert(lower(a));
    std::unique_lock lock(mMutex);
    mAddresses.swap(fresh);
}

void AclSet::add(const std::string& address)
{
    if (address.empty())
        return;
    std::unique_lock lock(mMutex);
    mAddresses.insert(lower(address));
}

void AclSet::remove(const std::string& address)
{
    std::unique_lock lock(mMutex);
    mAddresses.erase(lower(address));
}

bool AclSet::contains(const std::string& address) const
{
    const std::string key = lower(address);
    std::shared_lock lock(mMutex);
    return mAddresses.count(key) != 0;
}

std::size_t AclSet::size() const
{
    std::shared_lock lock(mMutex);
    return mAddresses.size();
}

} // namespace VantPBX
