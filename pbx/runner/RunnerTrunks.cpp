#include "pbx/runner/PBXRunner.hpp"

#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/persistence/Persistence.hpp"
#include "pbx/provider/OutboundHeaderRules.hpp"
#include "pbx/provider/TrunkManager.hpp"
#include "pbx/provider/TrunkUri.hpp"
#include "pbx/stats/StatsCache.hpp"

#include <algorithm>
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

bool PBXRunner::updateTrunkOutboundRules(const std::string& tenant, const std::string& providerName,
                                         std::map<std::string, std::pair<std::string, std::string>> slots)
{
    if (!mRunning || !mRecords)
        return false;
    // The trunks are loaded by id; the gateway names them.
    std::vector<Vantrel::ProviderRecord> stored;
    const auto read = tenant.empty() ? mRecords->listAllProviders(stored) : mRecords->listAllTenantProviders(tenant, stored);
    if (read != Vantrel::PersistenceResult::Ok)
        return false;
    for (const auto& provider : stored)
        if (provider.name == providerName)
            return updateOutboundParameters(provider.id, std::move(slots));
    return true;
}

namespace {

TrunkEntry entryOf(const std::string& id, const std::string& name, const std::string& host, std::int32_t port,
                   const std::string& authId, bool registers, bool global)
{
    return TrunkEntry{id, name, host, static_cast<std::uint32_t>(std::max(port, 0)), authId, registers, global};
}

} // namespace

bool PBXRunner::pageOfTrunks(const std::string& tenant, std::uint32_t page, std::uint32_t size,
                             std::uint32_t& pageCount, std::vector<TrunkEntry>& out)
{
    std::vector<Vantrel::ProviderSummary> rows;
    int sort = 0;
    if (!mRunning || !mDao || mDao->listProviders(tenant, page, size, sort, pageCount, rows) != Vantrel::DaoResult::Ok)
        return false;
    for (const auto& p : rows)
        out.push_back(entryOf(p.id, p.name, p.hostName, p.port, p.authId, p.requireRegister, p.global));
    return true;
}

bool PBXRunner::allTrunks(const std::string& tenant, std::vector<TrunkEntry>& out)
{
    std::vector<Vantrel::ProviderRecord> rows;
    if (!mRunning || !mRecords || mRecords->listAllTenantProviders(tenant, rows) != Vantrel::PersistenceResult::Ok)
        return false;
    for (const auto& p : rows)
        out.push_back(entryOf(p.id, p.name, p.hostName, p.port, p.authId, p.requireRegister, p.global));
    return true;
}

bool PBXRunner::isTrunkRegistered(const TrunkEntry& trunk)
{
    if (!mStats)
        return false;
    Vantrel::ProviderRecord provider;
    provider.authId = trunk.authId;
    provider.hostName = trunk.hostName;
    provider.port = static_cast<std::int32_t>(trunk.port);
    provider.requireRegister = trunk.registers;
    // The address the trunk's registration is recorded under.
    return mStats->isProviderRegistered(trunkUri(provider));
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
