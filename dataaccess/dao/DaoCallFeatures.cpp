#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/dao/UsageChange.hpp"

#include <iostream>

namespace Vantrel {
namespace {

using P = Persistence;
using R = PersistenceResult;

// Number kinds of the tenant's numbering table.
constexpr int kRingGroupKind = 2;
constexpr int kConfRoomKind = 5;
constexpr int kIvrKind = 6;
// Private counters.
constexpr std::uint32_t kRingGroupCounter = 3;
constexpr std::uint32_t kCallQueueCounter = 4;
constexpr std::uint32_t kIvrCounter = 5;
constexpr std::uint32_t kConfRoomCounter = 6;

} // namespace

DaoResult DAO::getRingGroup(const std::string& tenant, const std::string& number, RingGroupRecord& out)
{
    return readThrough(tenant, [&](Cache& c) { return c.getRingGroup(tenant, number, out); },
                       [&](P& db) { return db.retrieveRingGroup(tenant, number, out); },
                       [&](Cache& c) { return c.setRingGroup(tenant, out); },
                       [&](Cache& c) { return c.removeRingGroup(tenant, number); });
}

DaoResult DAO::getRingGroupMembers(const std::string& tenant, const std::string& number,
                                   std::vector<std::string>& out)
{
    if (!ready())
        return DaoResult::ReadFailed;
    std::vector<std::string> members;
    // An empty set reads as a miss: Redis keeps no empty sets.
    if (mCache->getRingGroupMembers(tenant, number, members) == Cache::kOk && !members.empty()) {
        out = std::move(members);
        return DaoResult::Ok;
    }
    members.clear();
    if (fillFromDatabase(
            tenant, [&](P& db) { return db.listRingGroupMembers(tenant, number, members); },
            [&](Cache& c) { return members.empty() ? Cache::kOk : c.addRingGroupMembers(tenant, number, members); },
            [&](Cache& c) { return c.removeRingGroupMembers(tenant, number); })
        != DaoResult::Ok)
        return DaoResult::ReadFailed;
    out = std::move(members);
    return DaoResult::Ok;
}

DaoResult DAO::deleteRingGroup(const std::string& tenant, const std::string& number, bool& removed)
{
    return deleteNumberCounted(
        tenant, number, kRingGroupKind, kRingGroupCounter,
        [&](Cache& c) {
            const int dropped = c.removeRingGroup(tenant, number);
            return dropped != Cache::kOk ? dropped : c.removeRingGroupMembers(tenant, number);
        },
        removed);
}

DaoResult DAO::getCallQueue(const std::string& tenant, const std::string& number, CallQueueRecord& out)
{
    return readThrough(tenant, [&](Cache& c) { return c.getCallQueue(tenant, number, out); },
                       [&](P& db) { return db.retrieveCallQueue(tenant, number, out); },
                       [&](Cache& c) { return c.setCallQueue(tenant, out); },
                       [&](Cache& c) { return c.removeCallQueue(tenant, number); });
}

DaoResult DAO::deleteCallQueue(const std::string& tenant, const std::string& number, bool& removed)
{
    removed = false;
    // The statement finds the queue's hidden ring group first and fails when the number
    // is no call queue of the tenant, so only a queue (and its group) can go.
    UsageChange change(*this, tenant);
    const auto result = dropThenWrite(tenant, 
        [&](Cache& c) {
            const int dropped = c.removeCallQueue(tenant, number);
            return dropped != Cache::kOk ? dropped : c.removeRingGroupMembers(tenant, number);
        },
        [&](P& db) { return db.deleteCallQueue(tenant, number); });
    if (result == DaoResult::Ok) {
        removed = true;
        (void)change.count(kCallQueueCounter, -1);
    }
    return result;
}

DaoResult DAO::getConfRoom(const std::string& tenant, const std::string& number, ConferenceRoomInfo& out)
{
    return readThrough(tenant, [&](Cache& c) { return c.getConfRoom(tenant, number, out); },
                       [&](P& db) { return db.retrieveConfRoom(tenant, number, out); },
                       [&](Cache& c) { return c.setConfRoom(tenant, out); },
                       [&](Cache& c) { return c.removeConfRoom(tenant, number); });
}

DaoResult DAO::deleteConfRoom(const std::string& tenant, const std::string& number, bool& removed)
{
    return deleteNumberCounted(
        tenant, number, kConfRoomKind, kConfRoomCounter, [&](Cache& c) { return c.removeConfRoom(tenant, number); },
        removed);
}

DaoResult DAO::getIvr(const std::string& tenant, const std::string& number, IvrRecord& out)
{
    return readThrough(tenant, [&](Cache& c) { return c.getIvr(tenant, number, out); },
                       [&](P& db) { return db.retrieveIvr(tenant, number, out); },
                       [&](Cache& c) { return c.setIvr(tenant, out); },
                       [&](Cache& c) { return c.removeIvr(tenant, number); });
}

DaoResult DAO::updateIvr(const std::string& tenant, const std::string& number, const IvrRecord& rec)
{
    return dropThenWrite(tenant, [&](Cache& c) { return c.removeIvr(tenant, number); },
                         [&](P& db) { return db.updateIvr(tenant, number, rec); });
}

DaoResult DAO::deleteIvr(const std::string& tenant, const std::string& number, bool& removed)
{
    return deleteNumberCounted(
        tenant, number, kIvrKind, kIvrCounter, [&](Cache& c) { return c.removeIvr(tenant, number); }, removed);
}

DaoResult DAO::deleteNumberCounted(const std::string& tenant, const std::string& number, int kind,
                                   std::uint32_t counter, const CacheStep& drop, bool& removed)
{
    removed = false;
    UsageChange change(*this, tenant);
    const auto result = dropThenWrite(tenant, 
        drop, [&](P& db) { return db.deleteNumberOfKind(tenant, number, kind, removed); });
    if (result == DaoResult::Ok && removed)
        (void)change.count(counter, -1);
    return result;
}

} // namespace Vantrel
