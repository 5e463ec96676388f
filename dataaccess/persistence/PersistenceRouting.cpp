#include "dataaccess/persistence/Persistence.hpp"

#include "dataaccess/persistence/Session.hpp"

#include <array>
#include <charconv>

namespace Vantrel {

using db::Session;
using S = StatementId;
using R = PersistenceResult;

namespace {


// Database variable number of each inbound-parameter slot: slots 3 and 4 are stored swapped,
// as every reader of the rows expects.
constexpr std::array<int, 6> kInboundVariable = {1, 2, 4, 3, 5, 6};

// Leading decimal digits with an optional sign; no digits give 0.
std::uint16_t leadingNumber(const std::string& s)
{
    long v = 0;
    const char* b = s.data();
    const char* e = b + s.size();
    if (b != e && *b == '+')
        ++b;
    std::from_chars(b, e, v);
    return static_cast<std::uint16_t>(v);
}

} // namespace

// --- Inbound rules ------------------------------------------------------------------------

R Persistence::listInboundRuleNames(const std::string& tenant, int page, int size, int& sort,
                                    std::vector<std::string>& out)
{
    return pagedKeys(S::multi_retrieve_inrule_name_by_name_asc, {tenant}, page, size, &sort, out);
}

namespace {

/// An inbound rule from the columns of "retrieve_inrule" starting at column c.
void fillInboundRule(const pqxx::row& row, int c, InboundRuleRecord& r)
{
    r.enabled = db::flag(row[c + 0]);
    r.type = db::number<std::uint16_t>(row[c + 1]);
    r.numberMask = db::text(row[c + 2]);
    r.providers = db::text(row[c + 3]);
    // The forward rows are aggregated in no fixed order: place each by its own type.
    const auto types = db::splitList(db::text(row[c + 4]));
    const auto actions = db::splitList(db::text(row[c + 5]));
    const auto values = db::splitList(db::text(row[c + 6]));
    for (std::size_t i = 0; i < types.size() && i < actions.size() && i < values.size(); ++i) {
        const auto type = leadingNumber(types[i]);
        if (type == 1) {
            r.officeHoursAction = leadingNumber(actions[i]);
            r.officeHoursValue = values[i];
        } else if (type == 2) {
            r.outsideHoursAction = leadingNumber(actions[i]);
            r.outsideHoursValue = values[i];
        }
    }
}

/// An outbound rule from the columns of "retrieve_outrule" starting at column c.
void fillOutboundRule(const pqxx::row& row, int c, OutboundRuleRecord& r)
{
    r.enabled = db::flag(row[c + 0]);
    r.numberPrefix = db::text(row[c + 1]);
    r.numberLength = db::number<std::int32_t>(row[c + 2]);
    r.extWildcard = db::text(row[c + 3]);
    r.routeProvider1 = db::text(row[c + 4]);
    r.routeStripDigits1 = db::number<std::int32_t>(row[c + 5]);
    r.routePrepend1 = db::text(row[c + 6]);
    r.routeProvider2 = db::text(row[c + 7]);
    r.routeStripDigits2 = db::number<std::int32_t>(row[c + 8]);
    r.routePrepend2 = db::text(row[c + 9]);
    r.routeProvider3 = db::text(row[c + 10]);
    r.routeStripDigits3 = db::number<std::int32_t>(row[c + 11]);
    r.routePrepend3 = db::text(row[c + 12]);
    r.extGroups = db::text(row[c + 13]);
}

} // namespace

R Persistence::retrieveInboundRule(const std::string& tenant, const std::string& name, InboundRuleRecord& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::retrieve_inrule, tenant, name);
        s.commit();
        if (rows.size() != 1)
            return R::NotFound;
        InboundRuleRecord r;
        r.name = name;
        fillInboundRule(rows[0], 0, r);
        out = std::move(r);
        return R::Ok;
    });
}

R Persistence::updateInboundRule(const std::string& tenant, const std::string& name, const InboundRuleRecord& r,
                                 const std::string& addProviders, const std::string& removeProviders)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        s.exec(S::update_inboundrule, tenant, name, r.enabled, r.type, r.numberMask);
        if (!removeProviders.empty())
            s.exec(S::multi_delete_inrule2provider_fkc, tenant, name, removeProviders);
        if (!addProviders.empty())
            s.exec(S::multi_create_inrule2provider_fkc, tenant, name, addProviders);
        // The trunks' order is the rule's (the first usable one takes the call).
        if (!r.providers.empty())
            s.exec(S::update_inrule2provider_order, tenant, name, r.providers);
        const std::pair<std::uint16_t, const std::string*> forwards[] = {
            {r.officeHoursAction, &r.officeHoursValue}, {r.outsideHoursAction, &r.outsideHoursValue}};
        for (int type = 1; type <= 2; ++type) {
            const auto& [action, value] = forwards[type - 1];
            s.exec(action == db::kExternalForward ? S::update_inrule_external_forward
                                                  : S::update_inrule_internal_forward,
                   tenant, name, type, action, *value);
        }
        return R::Ok;
    });
}

R Persistence::deleteInboundRule(const std::string& tenant, const std::string& name)
{
    return write(S::delete_inrule, tenant, name);
}

R Persistence::listInboundRuleProviders(const std::string& tenant, const std::string& name,
                                        std::vector<std::string>& out)
{
    return readKeys(out, S::multi_retrieve_inrule2provider_fkc, tenant, name);
}

// --- Outbound rules -----------------------------------------------------------------------

namespace {
std::vector<std::string> outboundValues(const std::string& tenant, const std::string& name,
                                        const OutboundRuleRecord& r)
{
    return {tenant,
            name,
            db::param(r.enabled),
            r.numberPrefix,
            db::param(r.numberLength),
            r.extWildcard,
            r.routeProvider1,
            db::param(r.routeStripDigits1),
            r.routePrepend1,
            r.routeProvider2,
            db::param(r.routeStripDigits2),
            r.routePrepend2,
            r.routeProvider3,
            db::param(r.routeStripDigits3),
            r.routePrepend3};
}
} // namespace

R Persistence::createOutboundRule(const std::string& tenant, const OutboundRuleRecord& r)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        s.execValues(S::create_outrule, outboundValues(tenant, r.name, r));
        s.exec(S::multi_create_outrule2extgrp_fkc, tenant, r.name, r.extGroups);
        return R::Ok;
    });
}

R Persistence::listOutboundRuleNames(const std::string& tenant, int page, int size, int& sort,
                                     std::vector<std::string>& out)
{
    return pagedKeys(S::multi_retrieve_outrule_name_by_name_asc, {tenant}, page, size, &sort, out);
}

R Persistence::retrieveOutboundRule(const std::string& tenant, const std::string& name, OutboundRuleRecord& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::retrieve_outrule, tenant, name);
        s.commit();
        if (rows.size() != 1)
            return R::DbError;
        OutboundRuleRecord r;
        r.name = name;
        fillOutboundRule(rows[0], 0, r);
        out = std::move(r);
        return R::Ok;
    });
}

R Persistence::updateOutboundRule(const std::string& tenant, const std::string& name, const OutboundRuleRecord& r,
                                  const std::string& addGroups, const std::string& removeGroups)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        s.execValues(S::update_outboundrule, outboundValues(tenant, name, r));
        if (!addGroups.empty())
            s.exec(S::multi_create_outrule2extgrp_fkc, tenant, name, addGroups);
        if (!removeGroups.empty())
            s.exec(S::multi_delete_outrule2extgrp_fkc, tenant, name, removeGroups);
        return R::Ok;
    });
}

R Persistence::deleteOutboundRule(const std::string& tenant, const std::string& name)
{
    return write(S::delete_outrule, tenant, name);
}

R Persistence::listOutboundRuleGroups(const std::string& tenant, const std::string& name,
                                      std::vector<std::string>& out)
{
    return readKeys(out, S::multi_retrieve_outrule2extgrp_fkc, tenant, name);
}

// --- Trunks -------------------------------------------------------------------------------

R Persistence::createProvider(const std::string& tenant, const ProviderRecord& p)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        s.exec(S::create_provider, p.id, tenant, p.name, p.authId, p.hostName, p.port, p.registerExpiry, p.password,
               p.maxConcurrentCalls, p.outboundServer, p.outboundServerPort, p.country, p.brand, p.website,
               p.requireRegister, p.inLan, p.global);
        std::vector<std::string> inFields(6);
        for (std::size_t slot = 0; slot < 6; ++slot)
            inFields[static_cast<std::size_t>(kInboundVariable[slot] - 1)] = p.inboundParams[slot];
        std::vector<std::string> variables;
        std::vector<std::string> customs;
        for (const auto& o : p.outboundParams) {
            variables.push_back(o.variable);
            customs.push_back(o.customValue);
        }
        s.exec(S::multi_create_provider_inparam, tenant, p.id, db::joinList(inFields));
        s.exec(S::multi_create_provider_outparam, tenant, p.id, db::joinList(variables), db::joinList(customs));
        return R::Ok;
    });
}

R Persistence::listProviderIds(const std::string& tenant, int page, int size, int& sort,
                               std::vector<std::string>& out)
{
    return pagedKeys(S::multi_retrieve_provider_id, {tenant}, page, size, &sort, out);
}

namespace {

/// A trunk from the columns of "retrieve_provider" starting at column c.
void fillProvider(const pqxx::row& row, int c, ProviderRecord& p)
{
    p.name = db::text(row[c + 0]);
    p.authId = db::text(row[c + 1]);
    p.hostName = db::text(row[c + 2]);
    p.port = db::number<std::int32_t>(row[c + 3]);
    p.registerExpiry = db::number<std::int32_t>(row[c + 4]);
    p.password = db::text(row[c + 5]);
    p.maxConcurrentCalls = db::number<std::int32_t>(row[c + 6]);
    p.outboundServer = db::text(row[c + 7]);
    p.outboundServerPort = db::number<std::int32_t>(row[c + 8]);
    p.country = db::text(row[c + 9]);
    p.brand = db::text(row[c + 10]);
    p.website = db::text(row[c + 11]);
    p.requireRegister = db::flag(row[c + 12]);
    p.inLan = db::flag(row[c + 13]);
    p.global = db::flag(row[c + 14]);
    // Rows are aggregated in no fixed order: place each element by its own number.
    p.inboundParams = {};
    const auto inNumbers = db::splitList(db::text(row[c + 15]));
    const auto inFields = db::splitList(db::text(row[c + 16]));
    for (std::size_t i = 0; i < inNumbers.size() && i < inFields.size(); ++i)
        for (std::size_t slot = 0; slot < 6; ++slot)
            if (leadingNumber(inNumbers[i]) == kInboundVariable[slot])
                p.inboundParams[slot] = inFields[i];
    p.outboundParams = {};
    const auto outNumbers = db::splitList(db::text(row[c + 17]));
    const auto outVariables = db::splitList(db::text(row[c + 18]));
    const auto outCustoms = db::splitList(db::text(row[c + 19]));
    for (std::size_t i = 0; i < outNumbers.size() && i < outVariables.size() && i < outCustoms.size(); ++i) {
        const auto field = leadingNumber(outNumbers[i]);
        if (field >= 1 && field <= p.outboundParams.size())
            p.outboundParams[field - 1] = {outVariables[i], outCustoms[i]};
    }
}

/// The first column of exactly one row, else 201.
R singleText(const pqxx::result& rows, std::string& out)
{
    if (rows.size() != 1)
        return R::DbError;
    out = db::text(rows[0][0]);
    return R::Ok;
}

} // namespace

R Persistence::retrieveProvider(const std::string& id, ProviderRecord& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::retrieve_provider, id);
        s.commit();
        if (rows.size() != 1)
            return R::DbError;
        ProviderRecord p = out;
        p.id = id;
        fillProvider(rows[0], 0, p);
        out = std::move(p);
        return R::Ok;
    });
}

R Persistence::listInboundRules(const std::string& tenant, std::vector<InboundRuleRecord>& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::multi_retrieve_inrule, tenant);
        s.commit();
        out.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            out[i].name = db::text(rows[i][0]);
            fillInboundRule(rows[i], 1, out[i]);
        }
        return R::Ok;
    });
}

R Persistence::listOutboundRules(const std::string& tenant, std::vector<OutboundRuleRecord>& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::multi_retrieve_outrule, tenant);
        s.commit();
        out.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            out[i].name = db::text(rows[i][0]);
            fillOutboundRule(rows[i], 1, out[i]);
        }
        return R::Ok;
    });
}

R Persistence::listAllTenantProviders(const std::string& tenant, std::vector<ProviderRecord>& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::multi_retrieve_all_tenant_provider, tenant);
        s.commit();
        out.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            out[i].id = db::text(rows[i][0]);
            fillProvider(rows[i], 1, out[i]);
        }
        return R::Ok;
    });
}

R Persistence::listAllProviders(std::vector<ProviderRecord>& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::multi_retrieve_all_provider);
        s.commit();
        out.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            out[i].id = db::text(rows[i][0]);
            fillProvider(rows[i], 1, out[i]);
        }
        return R::Ok;
    });
}

R Persistence::retrieveProviderByAuthHostname(const std::string& authId, const std::string& hostName,
                                              ProviderRecord& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        // Both reads in one transaction, committed once whatever they found.
        std::string id;
        const R found = singleText(s.exec(S::retrieve_provider_id_by_auth_hostname, authId, hostName), id);
        if (found != R::Ok) {
            s.commit();
            return found;
        }
        const auto rows = s.exec(S::retrieve_provider, id);
        s.commit();
        if (rows.size() != 1)
            return R::DbError;
        ProviderRecord p = out;
        p.id = id;
        fillProvider(rows[0], 0, p);
        out = std::move(p);
        return R::Ok;
    });
}

R Persistence::retrieveProviderTenantId(const std::string& authId, const std::string& hostName, std::string& tenant)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::retrieve_provider_tenant_id, authId, hostName);
        s.commit();
        return singleText(rows, tenant);
    });
}

R Persistence::retrieveProviderBelongTenantId(const std::string& providerId, std::string& tenant)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::retrieve_provider_belong_tenant_id_by_provider_id, providerId);
        s.commit();
        return singleText(rows, tenant);
    });
}

R Persistence::updateProvider(const std::string& id, const ProviderRecord& p)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        s.exec(S::update_provider, id, p.name, p.authId, p.hostName, p.port, p.registerExpiry, p.password,
               p.maxConcurrentCalls, p.outboundServer, p.outboundServerPort, p.country, p.brand, p.website,
               p.requireRegister, p.inLan, p.global);
        if (p.paramsChanged & ProviderRecord::kInboundParamsChanged)
            for (std::size_t slot = 0; slot < 6; ++slot)
                s.exec(S::update_provider_inparam, id, kInboundVariable[slot], p.inboundParams[slot]);
        if (p.paramsChanged & ProviderRecord::kOutboundParamsChanged)
            for (std::size_t k = 0; k < p.outboundParams.size(); ++k)
                s.exec(S::update_provider_outparam, id, static_cast<int>(k + 1), p.outboundParams[k].variable,
                       p.outboundParams[k].customValue);
        return R::Ok;
    });
}

R Persistence::deleteProvider(const std::string& id)
{
    return write(S::delete_provider, id);
}

// --- One rule or trunk of one tenant, as the REST routes reach them ------------------------

namespace {

/// True when the trunk is stored for `tenant`; the owner is read in the caller's transaction.
bool ownsProvider(Session& s, const std::string& tenant, const std::string& id)
{
    const auto rows = s.exec(S::retrieve_provider_belong_tenant_id_by_provider_id, id);
    return rows.size() == 1 && db::text(rows[0][0]) == tenant;
}

} // namespace

R Persistence::retrieveProvider(const std::string& tenant, const std::string& id, ProviderRecord& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        if (!ownsProvider(s, tenant, id)) {
            s.commit();
            return R::NotFound;
        }
        const auto rows = s.exec(S::retrieve_provider, id);
        s.commit();
        if (rows.size() != 1)
            return R::NotFound;
        ProviderRecord p = out;
        p.id = id;
        fillProvider(rows[0], 0, p);
        out = std::move(p);
        return R::Ok;
    });
}

R Persistence::deleteProvider(const std::string& tenant, const std::string& id, bool& removed)
{
    removed = false;
    return transact(Access::ReadWrite, [&](Session& s) {
        if (ownsProvider(s, tenant, id))
            removed = s.exec(S::delete_provider, id).affected_rows() > 0;
        return R::Ok;
    });
}

R Persistence::deleteInboundRule(const std::string& tenant, const std::string& name, bool& removed)
{
    removed = false;
    return transact(Access::ReadWrite, [&](Session& s) {
        removed = s.exec(S::delete_inrule, tenant, name).affected_rows() > 0;
        return R::Ok;
    });
}

R Persistence::deleteOutboundRule(const std::string& tenant, const std::string& name, bool& removed)
{
    removed = false;
    return transact(Access::ReadWrite, [&](Session& s) {
        removed = s.exec(S::delete_outrule, tenant, name).affected_rows() > 0;
        return R::Ok;
    });
}

// In no order: the mask check does not depend on it, and sorting 10,000 rows by text
// under the database's collation took longer than reading them.
R Persistence::listAllInboundRuleMasks(std::vector<InboundRuleMask>& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::multi_retrieve_all_inrule_mask);
        s.commit();
        std::vector<InboundRuleMask> masks;
        masks.reserve(rows.size());
        for (const auto& row : rows)
            masks.push_back({db::text(row[0]), db::text(row[1]), db::text(row[2])});
        out = std::move(masks);
        return R::Ok;
    });
}

} // namespace Vantrel
