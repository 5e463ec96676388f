#include "dataaccess/dao/DaoList.hpp"
#include "dataaccess/dao/UsageChange.hpp"

namespace Vantrel {
namespace {

using P = Persistence;
using R = PersistenceResult;
using Keys = std::vector<std::string>;

} // namespace

// ---- ring groups

DaoResult DAO::createRingGroup(const std::string& tenant, const RingGroupRecord& rec)
{
    return createCounted(tenant, 3, [&](P& db) { return db.createRingGroup(tenant, rec); });
}

DaoResult DAO::createRingGroup(const std::string& tenant, const RingGroupRecord& rec,
                               const std::vector<std::string>& members)
{
    UsageChange change(*this, tenant);
    const auto result =
        dropThenWrite(tenant, [&](Cache& c) { return c.removeRingGroupMembers(tenant, rec.number); },
                      [&](P& db) { return db.createRingGroup(tenant, rec, joinBySemicolon(members)); });
    if (result == DaoResult::Ok)
        (void)change.count(3, +1);
    return result;
}

DaoResult DAO::listRingGroups(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                              std::uint32_t& pageCount, std::vector<RingGroupSummary>& out)
{
    return listObjects<RingGroupSummary, RingGroupRecord>(
        tenant, &PrivateUsage::ringGroups, page, size, sort, pageCount, out,
        {[&](P& db, int p, int n, int& s, Keys& k) { return db.listRingGroupNumbers(tenant, p, n, s, k); },
         [&](Cache& c, const std::string& key, RingGroupSummary& v) { return c.getRingGroupSummary(tenant, key, v); },
         [&](P& db, const std::string& key, RingGroupRecord& r) { return db.retrieveRingGroup(tenant, key, r); },
         [&](Cache& c, const RingGroupRecord& r) { return c.setRingGroup(tenant, r); },
         [](const RingGroupRecord& r) { return RingGroupSummary{r.number, r.name, r.ringTime, r.ringStrategy}; },
         [&](Cache& c, const std::string& key) { return c.removeRingGroup(tenant, key); }});
}

DaoResult DAO::updateRingGroup(const std::string& tenant, const std::string& number, const RingGroupRecord& rec)
{
    RingGroupRecord keyed = rec;
    keyed.number = number;
    return dropThenWrite(tenant, [&](Cache& c) { return c.removeRingGroup(tenant, number); },
                         [&](P& db) { return db.updateRingGroup(tenant, keyed); });
}

DaoResult DAO::addRingGroupMembers(const std::string& tenant, const std::string& number,
                                   const std::vector<std::string>& numbers)
{
    // The group's cached member set would lack the new members.
    return dropThenWrite(tenant, [&](Cache& c) { return c.removeRingGroupMembers(tenant, number); },
                         [&](P& db) { return db.addRingGroupMembers(tenant, number, joinBySemicolon(numbers)); });
}

DaoResult DAO::setRingGroupMembers(const std::string& tenant, const std::string& number,
                                   const std::vector<std::string>& numbers)
{
    return replaceMembers(tenant, 
        [&](Cache& c) { return c.removeRingGroupMembers(tenant, number); },
        [&](P& db, Keys& current) { return db.listRingGroupMembers(tenant, number, current); }, numbers,
        [&](P& db, const std::string& add, const std::string& remove) {
            return db.replaceRingGroupMembers(tenant, number, add, remove);
        });
}

// ---- call queues

DaoResult DAO::createCallQueue(const std::string& tenant, const CallQueueRecord& rec)
{
    return createCounted(tenant, 4, [&](P& db) { return db.createCallQueue(tenant, rec); });
}

DaoResult DAO::createCallQueue(const std::string& tenant, const CallQueueRecord& rec,
                               const std::vector<std::string>& members)
{
    // The queue's agents are cached under the queue's number (see getCallQueueMembers).
    UsageChange change(*this, tenant);
    const auto result =
        dropThenWrite(tenant, [&](Cache& c) { return c.removeRingGroupMembers(tenant, rec.number); },
                      [&](P& db) { return db.createCallQueue(tenant, rec, joinBySemicolon(members)); });
    if (result == DaoResult::Ok)
        (void)change.count(4, +1);
    return result;
}

DaoResult DAO::listCallQueues(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                              std::uint32_t& pageCount, std::vector<CallQueueSummary>& out)
{
    return listObjects<CallQueueSummary, CallQueueRecord>(
        tenant, &PrivateUsage::callQueues, page, size, sort, pageCount, out,
        {[&](P& db, int p, int n, int& s, Keys& k) { return db.listCallQueueNumbers(tenant, p, n, s, k); },
         [&](Cache& c, const std::string& key, CallQueueSummary& v) { return c.getCallQueueSummary(tenant, key, v); },
         [&](P& db, const std::string& key, CallQueueRecord& r) { return db.retrieveCallQueue(tenant, key, r); },
         [&](Cache& c, const CallQueueRecord& r) { return c.setCallQueue(tenant, r); },
         [](const CallQueueRecord& r) { return CallQueueSummary{r.number, r.name, r.ringStrategy}; },
         [&](Cache& c, const std::string& key) { return c.removeCallQueue(tenant, key); }});
}

DaoResult DAO::updateCallQueue(const std::string& tenant, const std::string& number, const CallQueueRecord& rec)
{
    return dropThenWrite(tenant, [&](Cache& c) { return c.removeCallQueue(tenant, number); },
                         [&](P& db) { return db.updateCallQueue(tenant, number, rec); });
}

DaoResult DAO::addCallQueueMembers(const std::string& tenant, const std::string& number,
                                   const std::vector<std::string>& numbers)
{
    // The queue's agents are cached under the queue's number (see getCallQueueMembers).
    return dropThenWrite(tenant, [&](Cache& c) { return c.removeRingGroupMembers(tenant, number); },
                         [&](P& db) { return db.addCallQueueMembers(tenant, number, joinBySemicolon(numbers)); });
}

DaoResult DAO::getCallQueueMembers(const std::string& tenant, const std::string& number,
                                   std::vector<std::string>& out)
{
    if (!ready())
        return DaoResult::ReadFailed;
    std::vector<std::string> cached;
    if (mCache->getRingGroupMembers(tenant, number, cached) == Cache::kOk && !cached.empty()) {
        out.insert(out.end(), cached.begin(), cached.end());
        return DaoResult::Ok;
    }
    std::vector<std::string> agents;
    if (fillFromDatabase(
            tenant, [&](P& db) { return db.listCallQueueMembers(tenant, number, agents); },
            [&](Cache& c) { return agents.empty() ? Cache::kOk : c.addRingGroupMembers(tenant, number, agents); },
            [&](Cache& c) { return c.removeRingGroupMembers(tenant, number); })
        != DaoResult::Ok)
        return DaoResult::ReadFailed;
    out.insert(out.end(), agents.begin(), agents.end());
    return DaoResult::Ok;
}

DaoResult DAO::setCallQueueMembers(const std::string& tenant, const std::string& number,
                                   const std::vector<std::string>& numbers)
{
    return replaceMembers(tenant, 
        [&](Cache& c) { return c.removeRingGroupMembers(tenant, number); },
        [&](P& db, Keys& current) { return db.listCallQueueMembers(tenant, number, current); }, numbers,
        [&](P& db, const std::string& add, const std::string& remove) {
            return db.replaceCallQueueMembers(tenant, number, add, remove);
        });
}

// ---- inbound and outbound rules

DaoResult DAO::createInboundRule(const std::string& tenant, const InboundRuleRecord& rec)
{
    return rulesWritten(tenant, createCounted(tenant, 7, [&](P& db) { return db.createInboundRule(tenant, rec); }));
}

DaoResult DAO::listInboundRules(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                                std::uint32_t& pageCount, std::vector<InboundRuleSummary>& out)
{
    return listObjects<InboundRuleSummary, InboundRuleRecord>(
        tenant, &PrivateUsage::inboundRules, page, size, sort, pageCount, out,
        {[&](P& db, int p, int n, int& s, Keys& k) { return db.listInboundRuleNames(tenant, p, n, s, k); },
         [&](Cache& c, const std::string& key, InboundRuleSummary& v) {
             return c.getInboundRuleSummary(tenant, key, v);
         },
         [&](P& db, const std::string& key, InboundRuleRecord& r) { return db.retrieveInboundRule(tenant, key, r); },
         [&](Cache& c, const InboundRuleRecord& r) { return c.setInboundRule(tenant, r); },
         [](const InboundRuleRecord& r) {
             return InboundRuleSummary{r.name,       r.enabled,           r.type, r.numberMask,
                                       r.officeHoursValue, r.outsideHoursValue};
         },
         [&](Cache& c, const std::string& key) { return c.removeInboundRule(tenant, key); }});
}

DaoResult DAO::updateInboundRule(const std::string& tenant, const std::string& name, const InboundRuleRecord& rec)
{
    std::vector<std::string> wanted;
    splitBySemicolon(rec.providers, wanted);
    return rulesWritten(tenant, replaceMembers(tenant, 
                                    [&](Cache& c) { return c.removeInboundRule(tenant, name); },
                                    [&](P& db, Keys& current) {
                                        return db.listInboundRuleProviders(tenant, name, current);
                                    },
                                    wanted,
                                    [&](P& db, const std::string& add, const std::string& remove) {
                                        return db.updateInboundRule(tenant, name, rec, add, remove);
                                    }));
}

DaoResult DAO::listOutboundRules(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                                 std::uint32_t& pageCount, std::vector<OutboundRuleSummary>& out)
{
    return listObjects<OutboundRuleSummary, OutboundRuleRecord>(
        tenant, &PrivateUsage::outboundRules, page, size, sort, pageCount, out,
        {[&](P& db, int p, int n, int& s, Keys& k) { return db.listOutboundRuleNames(tenant, p, n, s, k); },
         [&](Cache& c, const std::string& key, OutboundRuleSummary& v) {
             return c.getOutboundRuleSummary(tenant, key, v);
         },
         [&](P& db, const std::string& key, OutboundRuleRecord& r) {
             return db.retrieveOutboundRule(tenant, key, r);
         },
         [&](Cache& c, const OutboundRuleRecord& r) { return c.setOutboundRule(tenant, r); },
         [](const OutboundRuleRecord& r) {
             return OutboundRuleSummary{r.name,           r.enabled,        r.extWildcard,   r.extGroups,
                                        r.numberPrefix,   r.numberLength,   r.routeProvider1, r.routeProvider2,
                                        r.routeProvider3};
         },
         [&](Cache& c, const std::string& key) { return c.removeOutboundRule(tenant, key); }});
}

DaoResult DAO::updateOutboundRule(const std::string& tenant, const std::string& name,
                                  const OutboundRuleRecord& rec)
{
    std::vector<std::string> wanted;
    splitBySemicolon(rec.extGroups, wanted);
    return rulesWritten(tenant, replaceMembers(tenant, 
                                    [&](Cache& c) { return c.removeOutboundRule(tenant, name); },
                                    [&](P& db, Keys& current) {
                                        return db.listOutboundRuleGroups(tenant, name, current);
                                    },
                                    wanted,
                                    [&](P& db, const std::string& add, const std::string& remove) {
                                        return db.updateOutboundRule(tenant, name, rec, add, remove);
                                    }));
}

// ---- providers

DaoResult DAO::createProvider(const std::string& tenant, const ProviderRecord& rec)
{
    return createCounted(tenant, 9, [&](P& db) { return db.createProvider(tenant, rec); });
}

DaoResult DAO::listProviders(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                             std::uint32_t& pageCount, std::vector<ProviderSummary>& out)
{
    return listObjects<ProviderSummary, ProviderRecord>(
        tenant, &PrivateUsage::providers, page, size, sort, pageCount, out,
        {[&](P& db, int p, int n, int& s, Keys& k) { return db.listProviderIds(tenant, p, n, s, k); },
         [&](Cache& c, const std::string& key, ProviderSummary& v) { return c.getProviderSummary(tenant, key, v); },
         [&](P& db, const std::string& key, ProviderRecord& r) { return db.retrieveProvider(key, r); },
         [&](Cache& c, const ProviderRecord& r) { return c.setProvider(tenant, r); },
         [](const ProviderRecord& r) {
             return ProviderSummary{r.id, r.name, r.hostName, r.port, r.authId, r.requireRegister, r.global};
         },
         [&](Cache& c, const std::string& key) { return c.removeProvider(tenant, key); }});
}

DaoResult DAO::getProvider(const std::string& tenant, const std::string& id, ProviderRecord& out)
{
    return readThrough(tenant, [&](Cache& c) { return c.getProvider(tenant, id, out); },
                       [&](P& db) { return db.retrieveProvider(tenant, id, out); },
                       [&](Cache& c) { return c.setProvider(tenant, out); },
                       [&](Cache& c) { return c.removeProvider(tenant, id); });
}

DaoResult DAO::updateProvider(const std::string& tenant, const std::string& id, const ProviderRecord& rec)
{
    return dropThenWrite(tenant, [&](Cache& c) { return c.removeProvider(tenant, id); },
                         [&](P& db) { return db.updateProvider(id, rec); });
}

DaoResult DAO::deleteProvider(const std::string& tenant, const std::string& id)
{
    bool removed = false;
    UsageChange change(*this, tenant);
    // The rules that named the trunk lose it in the database: their cached copies go too,
    // and readers that keep the rules in memory are told.
    const auto result = dropThenWrite(
        tenant,
        [&](Cache& c) {
            const int dropped = c.removeProvider(tenant, id);
            return dropped != Cache::kOk ? dropped : c.removeAllRules(tenant);
        },
        [&](P& db) { return db.deleteProvider(tenant, id, removed); });
    if (result != DaoResult::Ok)
        return result;
    if (!removed)
        return DaoResult::ReadFailed;
    markTrunkRulesChanged(tenant);
    (void)change.count(9, -1);
    return DaoResult::Ok;
}

} // namespace Vantrel
