#include "pbx/ringgroup/RingGroupManager.hpp"

#include "common/log/Logger.hpp"
#include "dataaccess/cache/Cache.hpp"
#include "dataaccess/persistence/Persistence.hpp"

namespace VantPBX {
namespace {

sip::Uri sipUri(const std::string& user, const std::string& domain)
{
    sip::Uri uri;
    uri.scheme = "sip";
    uri.user = user;
    uri.host = domain;
    return uri;
}

} // namespace

RingGroupManager::RingGroupManager(Vantrel::Persistence* records, Vantrel::Cache* cache, TenantLookup tenants,
                                   TenantAdd addTenant)
    : mRecords(records), mCache(cache), mTenants(std::move(tenants)), mAddTenant(std::move(addTenant))
{
}

std::string RingGroupManager::keyOf(const std::string& number, const std::string& domain)
{
    return sipUri(number, domain).aor();
}

void RingGroupManager::addGroup(bool callQueue, const std::string& tenant, const std::string& number,
                                std::int32_t ringTime, std::int32_t strategy, std::int32_t action,
                                const std::string& actionValue, bool skipBusy, const std::vector<std::string>& members)
{
    Vantrel::TenantInfo info;
    if (!getTenant(tenant, info) || info.domain.empty())
        return;
    store(Source::Request, callQueue, info.domain, number, ringTime, strategy, action, actionValue, skipBusy, members);
}

void RingGroupManager::addGroupFromRecord(bool callQueue, const std::string& domain,
                                          const Vantrel::RingGroupRecord& record,
                                          const std::vector<std::string>& members)
{
    store(Source::Database, callQueue, domain, record.number, record.ringTime, record.ringStrategy,
          record.destAction, record.destValue, record.skipBusyMembers, members);
}

void RingGroupManager::store(Source source, bool callQueue, const std::string& domain, const std::string& number,
                             std::int32_t ringTime, std::int32_t strategy, std::int32_t action,
                             const std::string& actionValue, bool skipBusy, const std::vector<std::string>& members)
{
    auto group = std::make_shared<GroupConfig>();
    if (strategy < static_cast<std::int32_t>(RingStrategy::Simultaneous) ||
        strategy > static_cast<std::int32_t>(RingStrategy::Page)) {
        if (source == Source::Request) {
            VT_LOG_WARN << "RingGroupManager: The ring strategry is out of range, use default simultaneous ring "
                           "strategry.";
        } else {
            VT_LOG_INFO << "RingGroupManager: The ring strategry is out of range.";
        }
        strategy = static_cast<std::int32_t>(RingStrategy::Simultaneous);
    }
    group->strategy = strategy;
    const bool page = strategy == static_cast<std::int32_t>(RingStrategy::Page);
    if (!page) {
        // Both paths map action 4 (the virtual receptionist) alike: a group loaded at start
        // must forward where the same group added by a request does.
        switch (static_cast<NoAnswerAction>(action)) {
        case NoAnswerAction::EndCall:
            group->noAnswerMode = kNoAnswerForward;
            break;
        case NoAnswerAction::ConnectToExtension:
        case NoAnswerAction::ConnectToRingGroup:
        case NoAnswerAction::ConnectToVirtualReceptionist:
        case NoAnswerAction::VoiceMailForExtension:
        case NoAnswerAction::ConnectToExternalNumber:
        case NoAnswerAction::ConnectToCallQueue:
            group->noAnswerMode = kNoAnswerForward;
            group->noAnswerUri = sipUri(actionValue, domain);
            break;
        case NoAnswerAction::Repeat:
            group->noAnswerMode = kNoAnswerRepeat;
            break;
        default:
            break;
        }
        group->noAnswerAction = action;
    }
    group->groupUri = sipUri(number, domain);
    group->skipBusy = skipBusy;
    group->callQueue = callQueue;
    group->ringTime = page ? 0 : ringTime;
    group->members.reserve(members.size());
    for (const auto& m : members)
        group->members.push_back(GroupMember{sipUri(m, domain), 0, 0});
    mGroups[keyOf(number, domain)] = std::move(group);
}

void RingGroupManager::removeGroup(const std::string& tenant, const std::string& number)
{
    Vantrel::TenantInfo info;
    if (!getTenant(tenant, info) || info.domain.empty())
        return;
    mGroups.erase(keyOf(number, info.domain));
}

std::shared_ptr<GroupConfig> RingGroupManager::findGroup(const sip::Uri& uri) const
{
    const auto it = mGroups.find(sipUri(uri.user, uri.host).aor());
    return it == mGroups.end() ? nullptr : it->second;
}

bool RingGroupManager::getTenant(const std::string& name, Vantrel::TenantInfo& out)
{
    if (mTenants && mTenants(name, out))
        return true;
    if (mCache != nullptr && mCache->getTenant(name, out) == Vantrel::Cache::kOk && !out.name.empty()) {
        if (mAddTenant)
            mAddTenant(out);
        return true;
    }
    if (mRecords == nullptr || mRecords->retrieveTenant(name, out) != Vantrel::PersistenceResult::Ok ||
        out.name.empty())
        return false;
    if (mCache != nullptr)
        (void)mCache->setTenant(out);
    if (mAddTenant)
        mAddTenant(out);
    return true;
}

std::vector<std::string> RingGroupManager::readMembers(const std::string& tenant, const std::string& number,
                                                       bool callQueue)
{
    std::vector<std::string> members;
    if (mCache != nullptr && mCache->getRingGroupMembers(tenant, number, members) == Vantrel::Cache::kOk)
        return members;
    members.clear();
    const auto read = callQueue ? mRecords->listCallQueueMembers(tenant, number, members)
                                : mRecords->listRingGroupMembers(tenant, number, members);
    if (read != Vantrel::PersistenceResult::Ok)
        return {};
    if (mCache != nullptr && !members.empty())
        (void)mCache->addRingGroupMembers(tenant, number, members);
    return members;
}

void RingGroupManager::reload()
{
    if (mRecords == nullptr)
        return;
    std::vector<Vantrel::TenantInfo> tenants;
    if (mRecords->listTenants(tenants) != Vantrel::PersistenceResult::Ok)
        return;
    for (const auto& tenant : tenants) {
        if (tenant.domain.empty())
            continue;
        std::vector<Vantrel::RingGroupRecord> groups;
        if (mRecords->listRingGroups(tenant.name, groups) != Vantrel::PersistenceResult::Ok)
            groups.clear();
        for (const auto& group : groups)
            addGroupFromRecord(false, tenant.domain, group, readMembers(tenant.name, group.number, false));
        std::vector<Vantrel::CallQueueRecord> queues;
        if (mRecords->listCallQueues(tenant.name, queues) != Vantrel::PersistenceResult::Ok)
            queues.clear();
        for (const auto& queue : queues) {
            Vantrel::RingGroupRecord group;
            group.number = queue.ringGroupNumber;
            group.name = queue.ringGroupName;
            group.skipBusyMembers = queue.skipBusyAgents;
            group.ringTime = queue.ringTime;
            group.ringStrategy = queue.ringStrategy;
            group.destAction = queue.destAction;
            group.destValue = queue.destValue;
            addGroupFromRecord(true, tenant.domain, group, readMembers(tenant.name, queue.number, true));
        }
    }
    VT_LOG_INFO << "RingGroupManager: " << mGroups.size() << " ring group(s) loaded";
}

} // namespace VantPBX
