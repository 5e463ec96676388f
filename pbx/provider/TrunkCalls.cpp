// Calls over trunks: which trunk an INVITE comes from, its inbound rule, the outbound
// rule and trunk a call leaves through, and the trunks' concurrent-call counts.
#include "pbx/provider/TrunkManager.hpp"

#include "common/log/Logger.hpp"
#include "common/records/TenantInfo.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/persistence/Persistence.hpp"
#include "pbx/provider/IdList.hpp"
#include "pbx/provider/NumberMask.hpp"
#include "pbx/provider/TrunkUri.hpp"
#include "sip/message/SipMessage.hpp"

#include <strings.h>

#include <algorithm>
#include <set>

namespace VantPBX {
namespace {

bool sameNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string bareHost(std::string host)
{
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return host;
}

} // namespace

void TrunkManager::setTenantSource(TenantSource tenants, OfficeHoursTest outsideOfficeHours, TenantNames names)
{
    mTenants = std::move(tenants);
    mOutsideOfficeHours = std::move(outsideOfficeHours);
    mTenantNames = std::move(names);
}

void TrunkManager::reloadRules(const std::string& tenant)
{
    // The mark first: a change committed after it is read leaves a newer one.
    std::string any;
    std::map<std::string, std::string> marks;
    if (mDao.trunkRulesMarks(any, &marks) != Vantrel::DaoResult::Ok)
        marks.clear();
    const auto mark = marks.find(tenant);
    reloadRules(tenant, mark == marks.end() ? std::string() : mark->second);
}

void TrunkManager::reloadRules(const std::string& tenant, const std::string& mark)
{
    TenantRules rules;
    rules.mark = mark;
    const bool inbound = mRecords.listInboundRules(tenant, rules.inbound) == Vantrel::PersistenceResult::Ok;
    const bool outbound = mRecords.listOutboundRules(tenant, rules.outbound) == Vantrel::PersistenceResult::Ok;
    if (!inbound || !outbound) {
        // Fail closed: a tenant whose rules cannot be read routes no trunk calls.
        VT_LOG_WARN << "TrunkManager: the trunk rules of " << tenant << " cannot be read; none kept.";
        mRules.erase(tenant);
    } else {
        mRules[tenant] = std::move(rules);
        if (mLoader)
            mLoader->watch(tenant, mark);
    }
}

void TrunkManager::readRulesAside(Vantrel::Persistence& db, std::chrono::milliseconds poll)
{
    mLoader = std::make_unique<TrunkRuleLoader>(mDao, db, poll);
    for (const auto& [tenant, rules] : mRules)
        mLoader->watch(tenant, rules.mark);
}

std::optional<std::string> TrunkManager::heldRulesMark(const std::string& tenant)
{
    applyLoadedRules();
    const auto rules = mRules.find(tenant);
    if (rules == mRules.end())
        return std::nullopt;
    return rules->second.mark;
}

void TrunkManager::applyLoadedRules()
{
    if (!mLoader)
        return;
    for (auto& read : mLoader->take()) {
        const auto held = mRules.find(read.tenant);
        if (held == mRules.end())
            continue;   // dropped meanwhile; read again when a call needs it
        if (!read.read) {
            VT_LOG_WARN << "TrunkManager: the changed trunk rules of " << read.tenant << " cannot be read; none kept.";
            mRules.erase(held);
            continue;
        }
        held->second = TenantRules{std::move(read.inbound), std::move(read.outbound), std::move(read.mark)};
    }
}

void TrunkManager::refreshRules(const std::set<std::string>& needed)
{
    applyLoadedRules();
    std::string any;
    std::map<std::string, std::string> marks;
    const auto readFromDatabase = [&] {
        mRulesMark.clear();
        for (const auto& tenant : needed)
            reloadRules(tenant, std::string());
    };
    if (mDao.trunkRulesMarks(any) != Vantrel::DaoResult::Ok) {
        readFromDatabase();   // the cache cannot tell what changed
        return;
    }
    if (any != mRulesMark) {
        if (mDao.trunkRulesMarks(any, &marks) != Vantrel::DaoResult::Ok) {
            readFromDatabase();
            return;
        }
        std::vector<std::pair<std::string, std::string>> held;
        for (const auto& [tenant, rules] : mRules)
            held.emplace_back(tenant, rules.mark);
        // A call routes by the current rules: a change the loader has not swapped in yet
        // (its poll takes most changes before any call needs them) is read now.
        for (const auto& [tenant, mark] : staleRuleTenants(marks, any, held))
            reloadRules(tenant, mark);
        mRulesMark = any;
    }
    for (const auto& tenant : needed) {
        if (mRules.count(tenant) != 0)
            continue;
        // Never read (or its last read failed): read now. Without the tenant's mark at
        // hand, the next change anywhere reads it once more.
        const auto mark = marks.find(tenant);
        reloadRules(tenant, mark == marks.end() ? std::string() : mark->second);
    }
}

bool TrunkManager::allTenantNames(std::set<std::string>& out)
{
    if (mTenantNames) {
        for (auto& name : mTenantNames())
            out.insert(std::move(name));
        return true;
    }
    std::vector<Vantrel::TenantInfo> all;
    if (mRecords.listTenants(all) != Vantrel::PersistenceResult::Ok)
        return false;
    for (const auto& t : all)
        out.insert(t.name);
    return true;
}

void TrunkManager::refreshRulesOfTenantsUsing(const std::vector<const Vantrel::ProviderRecord*>& providers)
{
    std::set<std::string> tenants;
    bool global = false;
    for (const auto* p : providers) {
        global = global || p->global;
        if (const auto owner = mOwners.find(p->id); owner != mOwners.end() && !owner->second.empty())
            tenants.insert(owner->second);
    }
    if (global) {
        // Every tenant may route a global trunk's calls, tenants made since the last load too.
        std::set<std::string> all;
        if (allTenantNames(all)) {
            tenants.insert(all.begin(), all.end());
            std::erase_if(mRules, [&](const auto& entry) { return tenants.count(entry.first) == 0; });
        } else {
            VT_LOG_WARN << "TrunkManager: the tenants cannot be read; the rules of the trunk's owner only.";
        }
    }
    refreshRules(tenants);
}

bool TrunkManager::fromTrunkAddress(const SipRegistration& trunk, const std::string& sourceIp) const
{
    if (sourceIp.empty())
        return false;
    if (trunk.requestRegister() && trunk.flow().port != 0 && trunk.flow().address.to_string() == sourceIp)
        return true;
    return ::strcasecmp(bareHost(trunk.aor().host).c_str(), sourceIp.c_str()) == 0;
}

TrunkManager::TrunkMatch TrunkManager::identify(const sip::SipMessage& request, const std::string& sourceIp) const
{
    // Every match also needs the trunk's own address: From, To and the request URI are
    // the sender's to write, and a stranger claiming a trunk is an ordinary caller.
    for (const auto& [key, registration] : mRegistry) {
        if (!fromTrunkAddress(*registration, sourceIp))
            continue;
        for (const auto& contact : registration->getRegisteredContacts()) {
            if (contact.uri.equals(request.requestUri())) {
                VT_LOG_INFO << "getIncomingUserProfile: Selected provider registration for user profile by "
                               "request-uri match: "
                            << key;
                return {registration, true};
            }
        }
    }
    // To before source: of two IP trunks at one host, To names the one that was called.
    const std::string toAor = request.to().uri.aor();
    for (const auto& [key, registration] : mRegistry) {
        if (fromTrunkAddress(*registration, sourceIp) && sameNoCase(key, toAor)) {
            VT_LOG_INFO << "getIncomingUserProfile: Selected provider registration for user profile by to AOR match: "
                        << key;
            return {registration, true};
        }
    }
    for (const auto& [key, registration] : mRegistry) {
        if (!registration->requestRegister() && fromTrunkAddress(*registration, sourceIp)) {
            VT_LOG_INFO << "getIncomingUserProfile: Selected provider registration for user profile by host source "
                           "match: "
                        << sourceIp;
            return {registration, false};
        }
    }
    return {};
}

TrunkManager::TrunkMatch TrunkManager::identifyRequest(const sip::SipMessage& request, const std::string& sourceIp)
{
    // One request, as the transaction layer tells requests apart (RFC 3261 section 17.2.3),
    // from one source.
    std::string id;
    const sip::Via* via = request.topVia();
    const sip::CSeq* cseq = request.cseq();
    if (via != nullptr && cseq != nullptr && !via->branch().empty()) {
        id.append(via->branch()).append(" ").append(request.callId()).append(" ");
        id.append(std::to_string(cseq->sequence)).append(" ").append(cseq->method).append(" ").append(sourceIp);
    }
    if (!id.empty() && id == mLastMatch.request) {
        if (mLastMatch.trunkKey.empty())
            return {};
        if (const auto it = mRegistry.find(mLastMatch.trunkKey); it != mRegistry.end())
            return {it->second, mLastMatch.named};
    }
    const TrunkMatch match = identify(request, sourceIp);
    mLastMatch = {std::move(id), match.trunk != nullptr ? match.trunk->key() : std::string(), match.named};
    return match;
}

const Vantrel::ProviderRecord* TrunkManager::providerOf(const SipRegistration& trunk) const
{
    return provider(trunk.profile()->getProviderId());
}

bool TrunkManager::atLimit(const Vantrel::ProviderRecord& provider, const std::string& trunkKey) const
{
    return provider.maxConcurrentCalls >= 0 && activeCalls(trunkKey) >= provider.maxConcurrentCalls;
}

InboundRoute TrunkManager::routeOutsideCall(const TrunkMatch& match, std::string_view callerUser,
                                            std::string_view dialled)
{
    InboundRoute route;
    if (match.trunk == nullptr)
        return route;
    const SipRegistration& trunk = *match.trunk;
    route.trunkKey = trunk.key();
    route.dialled = std::string(dialled);
    const Vantrel::ProviderRecord* own = providerOf(trunk);
    if (own == nullptr || !mTenants)
        return route;
    // The providers this call may have come over: the trunk's own and, for an IP trunk
    // known by source alone, the other IP trunks at the same host (the source address
    // cannot tell them apart). A trunk the request named is the one called.
    std::vector<const Vantrel::ProviderRecord*> candidates{own};
    if (!match.named && !trunk.requestRegister()) {
        for (const auto& [id, p] : mProviders)
            if (&p != own && !p.requireRegister && sameNoCase(p.hostName, own->hostName))
                candidates.push_back(&p);
    }
    refreshRulesOfTenantsUsing(candidates);
    for (const auto& [tenantName, rules] : mRules) {
        std::optional<TrunkTenant> tenant;
        for (const auto& rule : rules.inbound) {
            if (!rule.enabled)
                continue;
            std::vector<std::string> ids;
            if (!splitIdList(rule.providers, ids))
                continue;
            const Vantrel::ProviderRecord* chosen = nullptr;
            for (const auto& id : ids) {
                for (const auto* p : candidates) {
                    const auto owner = mOwners.find(p->id);
                    if (sameNoCase(p->id, id) && owner != mOwners.end() &&
                        providerUsableBy(owner->second, p->global, tenantName)) {
                        chosen = p;
                        break;
                    }
                }
                if (chosen != nullptr)
                    break;
            }
            if (chosen == nullptr)
                continue;
            std::string matched;
            if (!matchNumberMask(rule.numberMask, inboundRuleNumber(rule, callerUser, dialled), matched))
                continue;
            if (!tenant)
                tenant = mTenants(tenantName);
            if (!tenant || tenant->domain.empty()) {
                route.status = 503;   // the rule's tenant cannot take calls now
                return route;
            }
            route.providerId = chosen->id;
            route.providerName = chosen->name;
            route.trunkKey = trunkUri(*chosen).aor();   // the IP trunk of the rule, not the first at the host
            if (atLimit(*chosen, route.trunkKey)) {
                VT_LOG_WARN << "The concurent calls has been reached to the limittion.";
                route.status = 503;
                return route;
            }
            const bool outside = mOutsideOfficeHours && mOutsideOfficeHours(*tenant);
            route.status = applyTrunkInboundRule(*tenant, rule, outside, route);
            return route;
        }
    }
    return route;
}

bool TrunkManager::findOutboundRoute(const std::string& tenant, std::string_view callerUser, std::string_view dialled,
                                     OutboundRoute& out)
{
    refreshRules({tenant});
    const auto rules = mRules.find(tenant);
    if (rules == mRules.end())
        return false;
    static const std::vector<std::string> kNoGroups;   // a call a trunk brought in has no calling extension
    std::optional<std::vector<std::string>> groups;
    for (const auto& rule : rules->second.outbound) {
        std::string prefix;
        if (!rule.enabled)
            continue;
        const auto& callerGroupIds =
            callerUser.empty() || rule.extGroups.empty() ? kNoGroups : callerGroups(tenant, callerUser, groups);
        if (!matchOutboundRule(rule, callerUser, dialled, callerGroupIds, prefix))
            continue;
        for (int index = 0; index < 3; ++index) {
            const OutboundRouteEntry entry = outboundRouteEntry(rule, index);
            const Vantrel::ProviderRecord* p = entry.providerId.empty() ? nullptr : provider(entry.providerId);
            const auto owner = p != nullptr ? mOwners.find(p->id) : mOwners.end();
            if (p == nullptr || owner == mOwners.end() || !providerUsableBy(owner->second, p->global, tenant))
                continue;
            const sip::Uri uri = trunkUri(*p);
            SipRegistration* trunk = findTrunkRegistration(uri);
            if (trunk == nullptr || atLimit(*p, trunk->key()))
                continue;
            if (trunk->requestRegister() && (trunk->ended() || trunk->getRegisteredContacts().empty()))
                continue;
            out.providerId = p->id;
            out.providerName = p->name;
            out.trunkKey = trunk->key();
            out.number = rewriteDialledNumber(dialled, entry.stripDigits, entry.prepend);
            out.requestUri = sip::Uri{};
            out.requestUri.scheme = "sip";
            out.requestUri.user = out.number;
            out.requestUri.host = trunk->aor().host;
            out.requestUri.port = trunk->aor().port == 5060 ? 0 : trunk->aor().port;
            out.profile = trunk->profile();
            return true;
        }
    }
    return false;
}

namespace {

/// One call's place in a trunk's count; the count map outlives the manager if need be.
class TrunkCallSlot {
public:
    TrunkCallSlot(std::shared_ptr<std::map<std::string, std::int32_t>> counts, std::string key)
        : mCounts(std::move(counts)), mKey(std::move(key))
    {
        ++(*mCounts)[mKey];
    }
    ~TrunkCallSlot()
    {
        const auto it = mCounts->find(mKey);
        if (it != mCounts->end() && --it->second <= 0)
            mCounts->erase(it);
    }
    TrunkCallSlot(const TrunkCallSlot&) = delete;
    TrunkCallSlot& operator=(const TrunkCallSlot&) = delete;

private:
    std::shared_ptr<std::map<std::string, std::int32_t>> mCounts;
    std::string mKey;
};

} // namespace

std::shared_ptr<void> TrunkManager::holdCall(const std::string& trunkKey)
{
    return std::make_shared<TrunkCallSlot>(mActiveCalls, trunkKey);
}

std::int32_t TrunkManager::activeCalls(const std::string& trunkKey) const
{
    const auto it = mActiveCalls->find(trunkKey);
    return it == mActiveCalls->end() ? 0 : it->second;
}

const std::vector<std::string>& TrunkManager::callerGroups(const std::string& tenant, std::string_view caller,
                                                          std::optional<std::vector<std::string>>& read)
{
    if (read)
        return *read;
    read.emplace();
    std::vector<Vantrel::ExtensionGroupSummary> groups;
    // Through the tenant's cached groups index: the database only when it lacks the caller.
    if (mDao.listExtensionGroupsOfExtension(tenant, std::string(caller), groups) == Vantrel::DaoResult::Ok)
        for (auto& g : groups)
            read->push_back(std::move(g.id));
    return *read;
}

std::string TrunkManager::outboundCallerId(const std::string& tenant, const std::string& extension)
{
    Vantrel::ExtensionRecord record;
    if (mDao.getExtension(tenant, extension, record) != Vantrel::DaoResult::Ok)
        return {};
    return record.outboundCallNumber;
}

} // namespace VantPBX
