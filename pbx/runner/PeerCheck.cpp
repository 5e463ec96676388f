#include "pbx/runner/PeerCheck.hpp"

namespace VantPBX {

using Vantrel::rpc::PeerAddress;

void PeerCheck::setStunAddress(std::string_view address)
{
    const auto parsed = PeerAddress::parse(address);
    std::lock_guard lock(mMutex);
    mStun = parsed;
}

bool PeerCheck::isAllowedPeer(std::string_view peer) const
{
    auto address = PeerAddress::fromGrpcPeer(peer);
    if (!address)
        address = PeerAddress::parse(peer);
    if (!address)
        return false;
    {
        std::lock_guard lock(mMutex);
        if (mStun && *mStun == *address)
            return true;
    }
    return mCallers.isAllowed(*address);
}

} // namespace VantPBX
