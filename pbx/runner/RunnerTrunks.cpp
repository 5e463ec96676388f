#include "pbx/runner/PBXRunner.hpp"

#include "pbx/provider/OutboundHeaderRules.hpp"
#include "pbx/provider/TrunkManager.hpp"

#include <future>

namespace VantPBX {

void PBXRunner::startTrunks()
{
    mTrunks = std::make_unique<TrunkManager>(*mDum, *mDao, *mRecords, mStats.get());
    mTrunks->attach();
}

bool PBXRunner::reloadProvider(const std::string& tenant, const std::string& providerId)
{
    return post([this, tenant, providerId] {
        if (mTrunks)
            mTrunks->reloadProvider(tenant, providerId);
    });
}

bool PBXRunner::unRegisterProvider(const std::string& tenant, const std::string& providerId)
{
    return post([this, tenant, providerId] {
        if (mTrunks)
            mTrunks->unRegisterProvider(tenant, providerId);
    });
}

bool PBXRunner::reloadAllProviders(const std::string& tenant)
{
    return post([this, tenant] {
        if (mTrunks)
            mTrunks->reloadAllProviders(tenant);
    });
}

bool PBXRunner::updateOutboundParameters(const std::string& providerId,
                                         std::map<std::string, std::pair<std::string, std::string>> slots)
{
    if (slots.empty())
        return true;   // nothing to change: no command
    return post([this, providerId, slots = std::move(slots)] {
        if (!mTrunks)
            return;
        if (Vantrel::ProviderRecord* provider = mTrunks->mutableProvider(providerId))
            updateOutboundHeaderRules(ParameterDirection::Outbound, *provider, slots);
    });
}

bool PBXRunner::withTrunks(const std::function<void(TrunkManager&)>& f, std::chrono::milliseconds deadline)
{
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    if (!post([this, f, done] {
            if (mTrunks)
                f(*mTrunks);
            done->set_value();
        }))
        return false;
    return future.wait_for(deadline) == std::future_status::ready;
}

} // namespace VantPBX
