#include "dataaccess/persistence/Persistence.hpp"

#include "dataaccess/persistence/Session.hpp"

#include <optional>

namespace Vantrel {

using db::Session;
using S = StatementId;
using R = PersistenceResult;

namespace {

void fillRingGroup(const pqxx::row& row, int c, RingGroupRecord& g)
{
    g.name = db::text(row[c++]);
    g.skipBusyMembers = db::flag(row[c++]);
    g.ringTime = db::number<std::int32_t>(row[c++]);
    g.ringStrategy = db::number<std::uint16_t>(row[c++]);
    g.destAction = db::number<std::uint16_t>(row[c++]);
    g.destValue = db::text(row[c++]);
}

/// A call queue with its ring group from the columns of "retrieve_callqueue" from column c.
void fillCallQueue(const pqxx::row& row, int c, CallQueueRecord& q)
{
    q.name = db::text(row[c + 0]);
    q.password = db::text(row[c + 1]);
    q.musicOnHold = db::text(row[c + 2]);
    q.enablePrompt = db::flag(row[c + 3]);
    q.enableFullIntro = db::flag(row[c + 4]);
    q.introPrompt = db::text(row[c + 5]);
    q.maxWaitTime = db::number<std::int32_t>(row[c + 6]);
    q.maxCaller = db::number<std::int32_t>(row[c + 7]);
    q.enablePlayPosition = db::flag(row[c + 8]);
    q.playPositionInterval = db::number<std::int32_t>(row[c + 9]);
    RingGroupRecord g;
    g.number = db::text(row[c + 10]);
    fillRingGroup(row, c + 11, g);
    q.ringGroupNumber = g.number;
    q.ringGroupName = g.name;
    q.skipBusyAgents = g.skipBusyMembers;
    q.ringTime = g.ringTime;
    q.ringStrategy = g.ringStrategy;
    q.destAction = g.destAction;
    q.destValue = g.destValue;
}

// The number rows of a group's members, locked in one order so that two removals sharing
// members cannot deadlock. NO KEY UPDATE leaves the key-share locks of new links to those
// numbers free.
constexpr const char* kLockGroupMembers =
    "SELECT d.id_dnext FROM dn_ext d JOIN extgrp_2_ext l ON l.id_dnext = d.id_dnext "
    "WHERE l.tenant_id = $1::character varying AND l.grp_id = $2::character varying "
    "ORDER BY d.id_dnext FOR NO KEY UPDATE OF d;";
// The same for the members of the group named in a joined text.
constexpr const char* kLockNamedGroupMembers =
    "SELECT d.id_dnext FROM dn_ext d JOIN extgrp_2_ext l ON l.id_dnext = d.id_dnext "
    "WHERE l.tenant_id = $1::character varying AND l.grp_id = $2::character varying "
    "AND l.ext_id = ANY(string_to_array($3::character varying, ';')) "
    "ORDER BY d.id_dnext FOR NO KEY UPDATE OF d;";

} // namespace

// --- Extension groups ---------------------------------------------------------------------

R Persistence::createExtensionGroup(const std::string& tenant, const ExtensionGroupRecord& g)
{
    return write(S::create_extgrp, tenant, g.id, g.name, g.description, g.enableIntercom, g.enableExternal,
                 g.enableConsoleAccess);
}

R Persistence::listExtensionGroupIds(const std::string& tenant, int page, int size, int& sort,
                                     std::vector<std::string>& out)
{
    return pagedKeys(S::multi_retrieve_extgrp_id_by_id_asc, {tenant}, page, size, &sort, out);
}

R Persistence::retrieveExtensionGroup(const std::string& tenant, const std::string& id, ExtensionGroupRecord& out)
{
    return transact(Access::OneStatement, [&](Session& s) {
        const auto rows = s.exec(S::retrieve_extgrp, tenant, id);
        s.commit();
        if (rows.size() != 1)
            return R::NotFound;
        ExtensionGroupRecord g;
        g.id = id;
        g.name = db::text(rows[0][0]);
        g.description = db::text(rows[0][1]);
        g.enableIntercom = db::flag(rows[0][2]);
        g.enableExternal = db::flag(rows[0][3]);
        g.enableConsoleAccess = db::flag(rows[0][4]);
        out = std::move(g);
        return R::Ok;
    });
}

R Persistence::updateExtensionGroup(const std::string& tenant, const std::string& id, const ExtensionGroupRecord& g)
{
    // A group that is not there reports so, instead of an update of nothing.
    return transact(Access::ReadWrite, [&](Session& s) {
        return s.exec(S::update_extgrp, tenant, id, g.name, g.description, g.enableIntercom, g.enableExternal,
                      g.enableConsoleAccess)
                           .affected_rows() == 0
                   ? R::NotFound
                   : R::Ok;
    });
}

R Persistence::deleteExtensionGroup(const std::string& tenant, const std::string& id, const std::string& orphans)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        // Nothing removed: report it (and roll back) so that no counter is lowered.
        if (s.exec(S::delete_extgrp, tenant, id).affected_rows() == 0)
            return R::NotFound;
        if (!orphans.empty())
            s.exec(S::multi_create_extgrp2ext_fkc, tenant, db::kDefaultGroup, orphans);
        return R::Ok;
    });
}

R Persistence::deleteExtensionGroup(const std::string& tenant, const std::string& id)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        s.execText(kLockGroupMembers, {tenant, id});
        // Read after the locks: a removal that held them has committed by now.
        std::vector<std::string> orphans;
        db::firstColumn(s.exec(S::multi_retrieve_extgrp2ext_orphan_fkc_on_delete, tenant, id), orphans);
        if (s.exec(S::delete_extgrp, tenant, id).affected_rows() == 0)
            return R::NotFound;
        if (!orphans.empty())
            s.exec(S::multi_create_extgrp2ext_fkc, tenant, db::kDefaultGroup, db::joinList(orphans));
        return R::Ok;
    });
}

R Persistence::addExtensionGroupMembers(const std::string& tenant, const std::string& id, const std::string& members)
{
    return write(S::multi_create_extgrp2ext_fkc, tenant, id, members);
}

R Persistence::listExtensionGroupMembers(const std::string& tenant, const std::string& id,
                                         std::vector<std::string>& out)
{
    return readKeys(out, S::multi_retrieve_extgrp2ext_fkc, tenant, id);
}

R Persistence::listOrphanExtensions(const std::string& tenant, const std::string& id, const std::string& candidates,
                                    std::vector<std::string>& out)
{
    return readKeys(out, S::multi_retrieve_extgrp2ext_orphan_fkc, tenant, id, candidates);
}

R Persistence::listOrphanExtensionsOnDelete(const std::string& tenant, const std::string& id,
                                            std::vector<std::string>& out)
{
    return readKeys(out, S::multi_retrieve_extgrp2ext_orphan_fkc_on_delete, tenant, id);
}

R Persistence::replaceExtensionGroupMembers(const std::string& tenant, const std::string& id,
                                            const std::string& added, const std::string& removed,
                                            const std::string& orphans)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        if (!removed.empty())
            s.exec(S::multi_delete_extgrp2ext_fkc, tenant, id, removed);
        if (!added.empty())
            s.exec(S::multi_create_extgrp2ext_fkc, tenant, id, added);
        if (!removed.empty() && !orphans.empty())
            s.exec(S::multi_create_extgrp2ext_fkc, tenant, db::kDefaultGroup, orphans);
        return R::Ok;
    });
}

R Persistence::replaceExtensionGroupMembers(const std::string& tenant, const std::string& id,
                                            const std::string& added, const std::string& removed)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        std::vector<std::string> orphans;
        if (!removed.empty()) {
            s.execText(kLockNamedGroupMembers, {tenant, id, removed});
            db::firstColumn(s.exec(S::multi_retrieve_extgrp2ext_orphan_fkc, tenant, id, removed), orphans);
            s.exec(S::multi_delete_extgrp2ext_fkc, tenant, id, removed);
        }
        if (!added.empty())
            s.exec(S::multi_create_extgrp2ext_fkc, tenant, id, added);
        if (!orphans.empty())
            s.exec(S::multi_create_extgrp2ext_fkc, tenant, db::kDefaultGroup, db::joinList(orphans));
        return R::Ok;
    });
}

// --- Ring groups --------------------------------------------------------------------------

R Persistence::createRingGroup(const std::string& tenant, const RingGroupRecord& g)
{
    return createRingGroup(tenant, g, std::string());
}

R Persistence::createRingGroup(const std::string& tenant, const RingGroupRecord& g, const std::string& members)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        s.exec(S::create_extension_number, tenant, g.number, 2);
        s.exec(S::create_ringgrp, tenant, g.number, g.name, g.skipBusyMembers, g.ringTime, g.ringStrategy,
               g.destAction, g.destValue);
        if (!members.empty())
            s.exec(S::multi_create_ringgrp2ext_fkc, tenant, g.number, members);
        return R::Ok;
    });
}

R Persistence::listRingGroupNumbers(const std::string& tenant, int page, int size, int& sort,
                                    std::vector<std::string>& out)
{
    return pagedKeys(S::multi_retrieve_ringgrp_ext_number_by_number_asc, {tenant}, page, size, &sort, out);
}

R Persistence::listRingGroups(const std::string& tenant, std::vector<RingGroupRecord>& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::multi_retrieve_ringgrp, tenant);
        s.commit();
        out.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            out[i].number = db::text(rows[i][0]);
            fillRingGroup(rows[i], 1, out[i]);
        }
        return R::Ok;
    });
}

R Persistence::retrieveRingGroup(const std::string& tenant, const std::string& number, RingGroupRecord& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::retrieve_ringgrp, tenant, number);
        s.commit();
        if (rows.size() != 1)
            return R::NotFound;
        RingGroupRecord g;
        g.number = number;
        fillRingGroup(rows[0], 0, g);
        out = std::move(g);
        return R::Ok;
    });
}

R Persistence::updateRingGroup(const std::string& tenant, const RingGroupRecord& g)
{
    return write(S::update_ringgrp, tenant, g.number, g.name, g.skipBusyMembers, g.ringTime, g.ringStrategy,
                 g.destAction, g.destValue);
}

R Persistence::addRingGroupMembers(const std::string& tenant, const std::string& number, const std::string& members)
{
    return write(S::multi_create_ringgrp2ext_fkc, tenant, number, members);
}

R Persistence::listRingGroupMembers(const std::string& tenant, const std::string& number,
                                    std::vector<std::string>& out)
{
    return readKeys(out, S::multi_retrieve_ringgrp2ext_fkc, tenant, number);
}

R Persistence::replaceRingGroupMembers(const std::string& tenant, const std::string& number,
                                       const std::string& added, const std::string& removed)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        if (!removed.empty())
            s.exec(S::multi_delete_ringgrp2ext_fkc, tenant, number, removed);
        if (!added.empty())
            s.exec(S::multi_create_ringgrp2ext_fkc, tenant, number, added);
        return R::Ok;
    });
}

// --- Call queues --------------------------------------------------------------------------

R Persistence::createCallQueue(const std::string& tenant, const CallQueueRecord& q)
{
    return createCallQueue(tenant, q, std::string());
}

R Persistence::createCallQueue(const std::string& tenant, const CallQueueRecord& q, const std::string& members)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        s.exec(S::create_extension_number, tenant, q.number, 4);
        s.exec(S::create_extension_number, tenant, q.ringGroupNumber, 100);
        s.exec(S::create_callqueue, tenant, q.number, q.name, q.password, q.ringGroupNumber, q.musicOnHold,
               q.enablePrompt, q.enableFullIntro, q.introPrompt, q.maxWaitTime, q.maxCaller, q.enablePlayPosition,
               q.playPositionInterval);
        s.exec(S::create_ringgrp, tenant, q.ringGroupNumber, q.ringGroupName, q.skipBusyAgents, q.ringTime,
               q.ringStrategy, q.destAction, q.destValue);
        // The agents are members of the queue's own ring group.
        if (!members.empty())
            s.exec(S::multi_create_ringgrp2ext_fkc, tenant, q.ringGroupNumber, members);
        return R::Ok;
    });
}

R Persistence::listCallQueueNumbers(const std::string& tenant, int page, int size, int& sort,
                                    std::vector<std::string>& out)
{
    return pagedKeys(S::multi_retrieve_callqueue_ext_number_by_number_asc, {tenant}, page, size, &sort, out);
}

R Persistence::listCallQueues(const std::string& tenant, std::vector<CallQueueRecord>& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::multi_retrieve_callqueue, tenant);
        s.commit();
        out.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            out[i].number = db::text(rows[i][0]);
            fillCallQueue(rows[i], 1, out[i]);
        }
        return R::Ok;
    });
}

R Persistence::retrieveCallQueue(const std::string& tenant, const std::string& number, CallQueueRecord& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::retrieve_callqueue, tenant, number);
        s.commit();
        if (rows.size() != 1)
            return R::NotFound;
        CallQueueRecord q;
        q.number = number;
        fillCallQueue(rows[0], 0, q);
        out = std::move(q);
        return R::Ok;
    });
}

namespace {
// The queue's own ring-group number, or nothing when the number is no queue.
std::optional<std::string> queueRingGroup(Session& s, const std::string& tenant, const std::string& number)
{
    const auto rows = s.exec(S::retrieve_callqueue_ringgrp_extension_number, tenant, number);
    if (rows.size() != 1)
        return std::nullopt;
    return db::text(rows[0][0]);
}
} // namespace

// The ring group written is the queue's own, found from the number: one the record names
// could be another ring group of the tenant.
R Persistence::updateCallQueue(const std::string& tenant, const std::string& number, const CallQueueRecord& q)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        const auto ring = queueRingGroup(s, tenant, number);
        if (!ring)
            return R::DbError;
        s.exec(S::update_callqueue, tenant, number, q.name, q.password, q.musicOnHold, q.enablePrompt,
               q.enableFullIntro, q.introPrompt, q.maxWaitTime, q.maxCaller, q.enablePlayPosition,
               q.playPositionInterval);
        s.exec(S::update_ringgrp, tenant, *ring, q.ringGroupName, q.skipBusyAgents, q.ringTime, q.ringStrategy,
               q.destAction, q.destValue);
        return R::Ok;
    });
}

R Persistence::deleteCallQueue(const std::string& tenant, const std::string& number)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        const auto ring = queueRingGroup(s, tenant, number);
        if (!ring)
            return R::DbError;
        s.exec(S::delete_extension_number, tenant, *ring);
        s.exec(S::delete_extension_number, tenant, number);
        return R::Ok;
    });
}

R Persistence::addCallQueueMembers(const std::string& tenant, const std::string& number, const std::string& members)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        const auto ring = queueRingGroup(s, tenant, number);
        if (!ring)
            return R::DbError;
        s.exec(S::multi_create_ringgrp2ext_fkc, tenant, *ring, members);
        return R::Ok;
    });
}

R Persistence::listCallQueueMembers(const std::string& tenant, const std::string& number,
                                    std::vector<std::string>& out)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        const auto ring = queueRingGroup(s, tenant, number);
        if (!ring)
            return R::DbError;
        const auto rows = s.exec(S::multi_retrieve_ringgrp2ext_fkc, tenant, *ring);
        s.commit();
        db::firstColumn(rows, out);
        return R::Ok;
    });
}

R Persistence::replaceCallQueueMembers(const std::string& tenant, const std::string& number,
                                       const std::string& added, const std::string& removed)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        const auto ring = queueRingGroup(s, tenant, number);
        if (!ring)
            return R::DbError;
        if (!removed.empty())
            s.exec(S::multi_delete_ringgrp2ext_fkc, tenant, *ring, removed);
        if (!added.empty())
            s.exec(S::multi_create_ringgrp2ext_fkc, tenant, *ring, added);
        return R::Ok;
    });
}

// --- Inbound rules ------------------------------------------------------------------------

R Persistence::createInboundRule(const std::string& tenant, const InboundRuleRecord& r)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        s.exec(S::create_inboundrule, tenant, r.name, r.enabled, r.type, r.numberMask);
        s.exec(S::multi_create_inrule2provider_fkc, tenant, r.name, r.providers);
        const std::pair<std::uint16_t, const std::string*> forwards[] = {
            {r.officeHoursAction, &r.officeHoursValue}, {r.outsideHoursAction, &r.outsideHoursValue}};
        for (int type = 1; type <= 2; ++type) {
            const auto& [action, value] = forwards[type - 1];
            s.exec(action == 7 ? S::create_inrule_external_forward : S::create_inrule_internal_forward, tenant,
                   r.name, type, action, *value);
        }
        return R::Ok;
    });
}

} // namespace Vantrel
