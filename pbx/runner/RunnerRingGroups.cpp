#include "pbx/runner/PBXRunner.hpp"

#include "common/log/Logger.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "pbx/b2bua/B2BUA.hpp"
#include "pbx/presence/PagerService.hpp"
#include "pbx/ringgroup/GroupRouter.hpp"
#include "pbx/ringgroup/RingGroupManager.hpp"

namespace VantPBX {

void PBXRunner::startRingGroups(B2BUAServices& services)
{
    auto tenantByName = [this](const std::string& name, Vantrel::TenantInfo& out) {
        std::lock_guard lock(mTenantMutex);
        const auto it = mTenants.find(name);
        if (it == mTenants.end())
            return false;
        out = it->second;
        return true;
    };
    auto addTenant = [this](const Vantrel::TenantInfo& tenant) {
        std::lock_guard lock(mTenantMutex);
        if (mTenants.emplace(tenant.name, tenant).second)
            indexTenantLocked(tenant);
    };
    mRingGroups = std::make_unique<RingGroupManager>(mRecords.get(), mCache.get(), tenantByName, addTenant);
    // Before the dialog layer runs: the first calls find every group.
    mRingGroups->reload();

    GroupRouteHooks hooks;
    hooks.isInCall = [this](const sip::Uri& aor) { return mB2bua && mB2bua->isInCall(aor); };
    hooks.isOnPagerSession = [this](const sip::Uri& a, const sip::Uri& b) {
        return mPager && mPager->isOnPagerSession(a, b);
    };
    hooks.findMemberRoute = [this](const sip::Uri& member, TargetList& list) {
        return mB2bua ? mB2bua->findMemberRoute(member, list) : 503;
    };
    hooks.resolveTarget = [this](const std::string& callId, const sip::NameAddr& caller, const sip::Uri& uri,
                                 TargetList& list) {
        return mB2bua ? mB2bua->resolveTarget(callId, caller, uri, list) : 503;
    };
    hooks.voicemailNumber = [this](const std::string& domain) {
        std::lock_guard lock(mTenantMutex);
        const Vantrel::TenantInfo* tenant = tenantOfDomainLocked(domain);
        return tenant != nullptr ? tenant->voicemail.vm_ext_id : std::string();
    };
    mGroupRouter = std::make_unique<GroupRouter>(*mRingGroups, std::move(hooks));

    services.findGroupRoute = [this](const std::string& callId, const sip::NameAddr& caller, const sip::Uri& uri,
                                     TargetList& list) {
        return mGroupRouter->findGroupRoute(callId, caller, uri, list);
    };
    services.memberAnswered = [this](RingGroupConfig& group, const sip::Uri& member) {
        mGroupRouter->memberAnswered(group, member);
    };
    services.isCallQueueGroup = [this](const sip::Uri& uri) {
        const auto group = mRingGroups->findGroup(uri);
        return group != nullptr && group->callQueue;
    };
    services.autoAnswer = [this] {
        const auto settings = mSettings.current();
        AutoAnswerHeaders headers;
        headers.alertInfoKind = settings->auto_answer_alert_info_header;
        // The deployment's addresses ("PBX.AutoAnswerAlertUri", "PBX.AutoAnswerCallInfoUri").
        headers.alertInfoUrl =
            mConfig.autoAnswerAlertUri.empty() ? mOptions.autoAnswerAlertUrl : mConfig.autoAnswerAlertUri;
        if (settings->enable_auto_answer_call_info_header)
            headers.callInfoUri = mConfig.autoAnswerCallInfoUri;
        headers.requireAnswerMode = settings->enable_require_answer_mode;
        return headers;
    };
}

bool PBXRunner::addRingGroup(bool callQueue, const std::string& tenant, const std::string& number,
                             std::int32_t ringTime, std::int32_t strategy, std::int32_t action,
                             const std::string& actionValue, bool skipBusy, const std::vector<std::string>& members)
{
    return post([=, this] {
        if (mRingGroups)
            mRingGroups->addGroup(callQueue, tenant, number, ringTime, strategy, action, actionValue, skipBusy,
                                  members);
    });
}

bool PBXRunner::reloadRingGroups()
{
    return post([this] {
        if (mRingGroups)
            mRingGroups->reload();
    });
}

bool PBXRunner::deleteRingGroup(const std::string& tenant, const std::string& number)
{
    return post([=, this] {
        if (mRingGroups)
            mRingGroups->removeGroup(tenant, number);
    });
}

bool PBXRunner::storedRingGroup(const std::string& tenant, const std::string& number, RingGroupDefinition& out)
{
    Vantrel::RingGroupRecord group;
    std::vector<std::string> members;
    if (!mRunning || !mDao || mDao->getRingGroup(tenant, number, group) != Vantrel::DaoResult::Ok ||
        mDao->getRingGroupMembers(tenant, number, members) != Vantrel::DaoResult::Ok)
        return false;
    out = RingGroupDefinition{number, group.ringTime, group.ringStrategy, group.destAction, group.destValue,
                              group.skipBusyMembers, std::move(members)};
    return true;
}

bool PBXRunner::storedCallQueue(const std::string& tenant, const std::string& queue, RingGroupDefinition& out)
{
    Vantrel::CallQueueRecord record;
    std::vector<std::string> agents;
    // The agents are kept under the queue's number, the group under its own.
    if (!mRunning || !mDao || mDao->getCallQueue(tenant, queue, record) != Vantrel::DaoResult::Ok ||
        record.ringGroupNumber.empty() || mDao->getCallQueueMembers(tenant, queue, agents) != Vantrel::DaoResult::Ok)
        return false;
    out = RingGroupDefinition{record.ringGroupNumber, record.ringTime, record.ringStrategy, record.destAction,
                              record.destValue, record.skipBusyAgents, std::move(agents)};
    return true;
}

} // namespace VantPBX
