#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/dao/UsageChange.hpp"

#include <iostream>

namespace Vantrel {
namespace {

using P = Persistence;

} // namespace

DaoResult DAO::getInboundRule(const std::string& tenant, const std::string& name, InboundRuleRecord& out)
{
    return readThrough(tenant, [&](Cache& c) { return c.getInboundRule(tenant, name, out); },
                       [&](P& db) { return db.retrieveInboundRule(tenant, name, out); },
                       [&](Cache& c) { return c.setInboundRule(tenant, out); },
                       [&](Cache& c) { return c.removeInboundRule(tenant, name); });
}

DaoResult DAO::getOutboundRule(const std::string& tenant, const std::string& name, OutboundRuleRecord& out)
{
    return readThrough(tenant, [&](Cache& c) { return c.getOutboundRule(tenant, name, out); },
                       [&](P& db) { return db.retrieveOutboundRule(tenant, name, out); },
                       [&](Cache& c) { return c.setOutboundRule(tenant, out); },
                       [&](Cache& c) { return c.removeOutboundRule(tenant, name); });
}

DaoResult DAO::getExtensionGroup(const std::string& tenant, const std::string& id, ExtensionGroupRecord& out)
{
    return readThrough(tenant, [&](Cache& c) { return c.getExtensionGroup(tenant, id, out); },
                       [&](P& db) { return db.retrieveExtensionGroup(tenant, id, out); },
                       [&](Cache& c) { return c.setExtensionGroup(tenant, out); },
                       [&](Cache& c) { return c.removeExtensionGroup(tenant, id); });
}

DaoResult DAO::createOutboundRule(const std::string& tenant, const OutboundRuleRecord& rec)
{
    return rulesWritten(tenant, createCounted(tenant, 8, [&](P& db) { return db.createOutboundRule(tenant, rec); }));
}

DaoResult DAO::deleteInboundRule(const std::string& tenant, const std::string& name, bool& removed)
{
    removed = false;
    UsageChange change(*this, tenant);
    const auto result = dropThenWrite(tenant, [&](Cache& c) { return c.removeInboundRule(tenant, name); },
                                      [&](P& db) { return db.deleteInboundRule(tenant, name, removed); });
    if (result == DaoResult::Ok && removed) {
        (void)change.count(7, -1);
        markTrunkRulesChanged(tenant);
    }
    return result;
}

DaoResult DAO::deleteOutboundRule(const std::string& tenant, const std::string& name, bool& removed)
{
    removed = false;
    UsageChange change(*this, tenant);
    const auto result = dropThenWrite(tenant, [&](Cache& c) { return c.removeOutboundRule(tenant, name); },
                                      [&](P& db) { return db.deleteOutboundRule(tenant, name, removed); });
    if (result == DaoResult::Ok && removed) {
        (void)change.count(8, -1);
        markTrunkRulesChanged(tenant);
    }
    return result;
}

DaoResult DAO::rulesWritten(const std::string& tenant, DaoResult result)
{
    if (result == DaoResult::Ok)
        markTrunkRulesChanged(tenant);
    return result;
}

void DAO::markTrunkRulesChanged(const std::string& tenant)
{
    // After the commit: a reader that sees the new mark reads the new rules.
    if (ready() && mCache->markTrunkRulesChanged(tenant) != Cache::kOk)
        std::cerr << "[DAO]: The change mark of the trunk rules of " << tenant << " could not be written." << std::endl;
}

DaoResult DAO::trunkRulesMarks(std::string& any, std::map<std::string, std::string>* tenants)
{
    if (!ready() || mCache->getTrunkRulesMark(any) != Cache::kOk)
        return DaoResult::ReadFailed;
    if (tenants != nullptr && mCache->getTrunkRulesMarks(*tenants) != Cache::kOk)
        return DaoResult::ReadFailed;
    return DaoResult::Ok;
}

DaoResult DAO::listAllInboundRuleMasks(std::vector<InboundRuleMask>& out)
{
    return dbStep([&](P& db) { return db.listAllInboundRuleMasks(out); });
}

} // namespace Vantrel
