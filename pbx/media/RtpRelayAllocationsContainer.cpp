#include "pbx/media/RtpRelayAllocationsContainer.hpp"

namespace VantPBX {

RtpRelayAllocationsContainer::~RtpRelayAllocationsContainer()
{
    for (const auto& [key, entry] : mEntries) {
        mAllocator.release(entry.callNumber, entry.allocationId);
    }
}

RTPRelayAllocation* RtpRelayAllocationsContainer::find(const std::string& key)
{
    auto it = mEntries.find(key);
    return it == mEntries.end() ? nullptr : &it->second;
}

void RtpRelayAllocationsContainer::store(RTPRelayAllocation entry)
{
    auto key = entry.key;
    auto [it, added] = mEntries.try_emplace(key, entry);
    if (!added) {
        // The leg re-took a medium it already held: the earlier share goes back first.
        mAllocator.release(it->second.callNumber, it->second.allocationId);
        it->second = std::move(entry);
    }
}

} // namespace VantPBX
