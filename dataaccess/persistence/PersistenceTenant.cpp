#include "dataaccess/persistence/Persistence.hpp"

#include "common/log/Logger.hpp"
#include "dataaccess/persistence/Session.hpp"
#include "dataaccess/records/TenantNameHash.hpp"

#include <optional>

namespace Vantrel {

using db::Session;
using S = StatementId;
using R = PersistenceResult;

namespace {

// Fills the tenant from the columns that follow `enabled` in the tenant reads, starting at c.
void fillTenantFrom(const pqxx::row& row, int c, TenantInfo& t)
{
    t.enabled = db::flag(row[c++]);
    t.first_name = db::text(row[c++]);
    t.last_name = db::text(row[c++]);
    t.email = db::text(row[c++]);
    t.company_name = db::text(row[c++]);
    t.company_website = db::text(row[c++]);
    t.region = db::text(row[c++]);
    t.timezone = db::text(row[c++]);
    t.currency = db::text(row[c++]);
    t.time_unit = db::number<std::int32_t>(row[c++]);
    for (std::string* h : {&t.office_hours.mon_start, &t.office_hours.mon_end, &t.office_hours.tue_start,
                           &t.office_hours.tue_end, &t.office_hours.wed_start, &t.office_hours.wed_end,
                           &t.office_hours.thu_start, &t.office_hours.thu_end, &t.office_hours.fri_start,
                           &t.office_hours.fri_end, &t.office_hours.sat_start, &t.office_hours.sat_end,
                           &t.office_hours.sun_start, &t.office_hours.sun_end})
        *h = db::text(row[c++]);
    for (std::uint32_t* l : {&t.max_extensions, &t.max_concurrent_calls, &t.max_ringgroups, &t.max_ivrs,
                             &t.max_call_queues, &t.max_conf_rooms})
        *l = db::number<std::uint32_t>(row[c++]);
    t.mail_server.smtp_server = db::text(row[c++]);
    t.mail_server.smtp_reply_addr = db::text(row[c++]);
    t.mail_server.smtp_username = db::text(row[c++]);
    t.mail_server.smtp_password = db::text(row[c++]);
    t.mail_server.smtp_port = db::number<std::int32_t>(row[c++]);
    t.mail_server.smtp_security_type = db::number<std::uint16_t>(row[c++]);
    t.voicemail.vm_enabled = db::flag(row[c++]);
    t.voicemail.vm_ext_id = db::text(row[c++]);
    t.voicemail.vm_password = db::text(row[c++]);
    t.voicemail.vm_min_valid_duration = db::number<std::int32_t>(row[c++]);
    t.voicemail.vm_max_retain_duration = db::number<std::int32_t>(row[c++]);
    t.voicemail.vm_quota = db::number<std::int64_t>(row[c++]);
    t.record_quota = db::number<std::int32_t>(row[c++]);
    t.record_max_retain_duration = db::number<std::int32_t>(row[c++]);
    t.callreport_quota = db::number<std::int32_t>(row[c++]);
    t.callreport_max_retain_duration = db::number<std::int32_t>(row[c++]);
    t.moh.moh_ext_id = db::text(row[c++]);
    t.moh.moh_password = db::text(row[c++]);
    t.moh.moh_enable_music_on_hold = db::flag(row[c++]);
    t.cdr.cdr_enabled = db::flag(row[c++]);
    t.cdr.cdr_url = db::text(row[c++]);
    t.cdr.cdr_auth_method = db::text(row[c++]);
    t.cdr.cdr_username = db::text(row[c++]);
    t.cdr.cdr_password = db::text(row[c++]);
    t.extension_password_changeable = db::flag(row[c++]);
}

// Every per-tenant cache key starts with the hash of the tenant's name, so a tenant whose
// name hashes like another's would be served that tenant's cached records (extensions with
// their SIP passwords, groups). The stored tenant the name clashes with, if any; the same
// name is left to the unique constraint.
std::optional<std::string> hashClash(Session& s, const std::string& name)
{
    const std::uint32_t hash = tenantNameHash(name);
    for (const auto& row : s.execText("SELECT name FROM tenant", {})) {
        std::string existing = db::text(row[0]);
        if (existing != name && tenantNameHash(existing) == hash)
            return existing;
    }
    return std::nullopt;
}

} // namespace

R Persistence::createTenant(const TenantInfo& t)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        // Held to the commit: of two creates with clashing names the second waits here and
        // then reads the first one's row. Readers of the table and foreign-key checks of
        // other tables' writes are not held up; tenant updates and removals wait.
        s.execText("LOCK TABLE tenant IN SHARE ROW EXCLUSIVE MODE", {});
        if (const auto clash = hashClash(s, t.name)) {
            VT_LOG_ERROR << "tenant " << t.name << " not created: its name hashes like that of tenant " << *clash
                         << ", whose cached records it would share";
            return R::DbError;
        }
        s.exec(S::create_tenant_main, t.name, t.password, t.enabled, t.first_name, t.last_name, t.email,
               t.company_name, t.company_website, t.region, t.timezone, t.currency, t.time_unit);
        std::vector<std::string> sub{t.name};
        for (auto& h : db::officeHourValues(t.office_hours))
            sub.push_back(h);
        for (auto v : {t.max_extensions, t.max_concurrent_calls, t.max_ringgroups, t.max_ivrs, t.max_call_queues,
                       t.max_conf_rooms})
            sub.push_back(db::param(v));
        const auto& m = t.mail_server;
        sub.insert(sub.end(), {m.smtp_server, m.smtp_reply_addr, m.smtp_username, m.smtp_password,
                               db::param(m.smtp_port), db::param(m.smtp_security_type)});
        const auto& vm = t.voicemail;
        sub.insert(sub.end(), {db::param(vm.vm_enabled), vm.vm_ext_id, vm.vm_password,
                               db::param(vm.vm_min_valid_duration), db::param(vm.vm_max_retain_duration),
                               db::param(vm.vm_quota)});
        sub.insert(sub.end(), {db::param(t.record_quota), db::param(t.record_max_retain_duration),
                               db::param(t.callreport_quota), db::param(t.callreport_max_retain_duration)});
        sub.insert(sub.end(), {t.moh.moh_ext_id, t.moh.moh_password, db::param(t.moh.moh_enable_music_on_hold)});
        sub.insert(sub.end(), {db::param(t.cdr.cdr_enabled), t.cdr.cdr_url, t.cdr.cdr_auth_method,
                               t.cdr.cdr_username, t.cdr.cdr_password});
        sub.push_back(db::param(t.extension_password_changeable));
        s.execValues(S::create_tenant_sub, sub);
        s.exec(S::create_extension_number, t.name, vm.vm_ext_id, 3);
        s.exec(S::create_extension_number, t.name, t.moh.moh_ext_id, 7);
        s.exec(S::create_extgrp, t.name, db::kDefaultGroup, "Default", "Default extension group", false, true,
               false);
        s.execText("SELECT * FROM install_inst($1::character varying);", {t.name});
        return R::Ok;
    });
}

R Persistence::listTenantNames(int page, int size, int& sort, std::vector<std::string>& out)
{
    return pagedKeys(S::multi_retrieve_tenant_id_by_id_asc, {}, page, size, &sort, out);
}

R Persistence::retrieveTenant(const std::string& name, TenantInfo& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::retrieve_tenant, name);
        s.commit();
        if (rows.size() != 1)
            return R::NotFound;
        TenantInfo t = out;
        t.name = name;
        t.password = db::text(rows[0][0]);
        t.domain = db::text(rows[0][1]);
        fillTenantFrom(rows[0], 2, t);
        out = std::move(t);
        return R::Ok;
    });
}

R Persistence::listTenants(std::vector<TenantInfo>& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::multi_retrieve_tenant);
        s.commit();
        out.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            TenantInfo& t = out[i];
            t.name = db::text(rows[i][0]);
            t.password = db::text(rows[i][1]);
            t.domain = db::text(rows[i][2]);
            fillTenantFrom(rows[i], 3, t);
        }
        return R::Ok;
    });
}

R Persistence::retrieveTenantByDomain(const std::string& domain, TenantInfo& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::retrieve_tenant_by_domain, domain);
        s.commit();
        if (rows.size() != 1)
            return R::NotFound;
        TenantInfo t = out;
        t.domain = domain;
        t.name = db::text(rows[0][0]);
        t.password = db::text(rows[0][1]);
        fillTenantFrom(rows[0], 2, t);
        out = std::move(t);
        return R::Ok;
    });
}

R Persistence::updateTenant(const std::string& name, const TenantInfo& t)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        if (t.update_profile) {
            s.exec(S::update_tenant_general, name, t.password, t.enabled, t.first_name, t.last_name, t.email,
                   t.company_name, t.company_website, t.region, t.timezone, t.currency, t.time_unit);
            s.exec(S::update_tenant_setting, name, t.extension_password_changeable);
        }
        if (t.update_office_hours) {
            std::vector<std::string> v{name};
            for (auto& h : db::officeHourValues(t.office_hours))
                v.push_back(h);
            s.execValues(S::update_tenant_officehour, v);
        }
        if (t.update_mail_server) {
            const auto& m = t.mail_server;
            s.exec(S::update_tenant_mailserver, name, m.smtp_server, m.smtp_reply_addr, m.smtp_username,
                   m.smtp_password, m.smtp_port, m.smtp_security_type);
        }
        if (t.update_moh)
            s.exec(S::update_tenant_moh, name, t.moh.moh_ext_id, t.moh.moh_password,
                   t.moh.moh_enable_music_on_hold);
        if (t.update_cdr)
            s.exec(S::update_tenant_cdr, name, t.cdr.cdr_enabled, t.cdr.cdr_url, t.cdr.cdr_auth_method,
                   t.cdr.cdr_username, t.cdr.cdr_password);
        if (t.update_capability) {
            s.exec(S::update_tenant_capacity, name, t.max_extensions, t.max_concurrent_calls, t.max_ringgroups,
                   t.max_ivrs, t.max_call_queues, t.max_conf_rooms);
        }
        if (t.update_quota)
            s.exec(S::update_tenant_quota, name, t.voicemail.vm_quota, t.voicemail.vm_max_retain_duration,
                   t.record_quota, t.record_max_retain_duration, t.callreport_quota,
                   t.callreport_max_retain_duration);
        return R::Ok;
    });
}

R Persistence::updateTenantVoiceMail(const std::string& name, const TenantVoicemailSettings& next,
                                     const TenantVoicemailSettings& current)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        if (next.vm_ext_id != current.vm_ext_id) {
            s.exec(S::create_extension_number, name, next.vm_ext_id, 3);
            s.exec(S::delete_extension_number, name, current.vm_ext_id);
        }
        s.exec(S::update_tenant_voice_mail, name, next.vm_enabled, next.vm_ext_id, next.vm_password,
               next.vm_min_valid_duration, next.vm_max_retain_duration, next.vm_quota);
        return R::Ok;
    });
}

R Persistence::updateTenantMoh(const std::string& name, const TenantMohSettings& next,
                               const TenantMohSettings& current)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        if (next.moh_ext_id != current.moh_ext_id) {
            if (!current.moh_ext_id.empty())
                s.exec(S::delete_extension_number, name, current.moh_ext_id);
            if (!next.moh_ext_id.empty())
                s.exec(S::create_extension_number, name, next.moh_ext_id, 7);
        }
        s.exec(S::update_tenant_moh, name, next.moh_ext_id, next.moh_password, next.moh_enable_music_on_hold);
        return R::Ok;
    });
}

R Persistence::updateTenantDomain(const std::string& name, const std::string& domain)
{
    return write(S::update_tenant_domain, name, domain);
}

R Persistence::destroyTenant(const std::string& name)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        s.execText("SELECT * FROM uninstall_inst($1::character varying);", {name});
        return R::Ok;
    });
}

R Persistence::retrievePrivateUsage(const std::string& name, PrivateUsage& out)
{
    return transact(Access::OneStatement, [&](Session& s) {
        const auto rows = s.exec(S::retrieve_private_usage, name);
        s.commit();
        if (rows.size() != 1)
            return R::NotFound;
        PrivateUsage u;
        std::uint32_t* members[] = {&u.extensions, &u.ringGroups,   &u.callQueues,    &u.confRooms,
                                    &u.ivrs,       &u.extGroups,    &u.inboundRules,  &u.outboundRules,
                                    &u.providers,  &u.tariffs,      &u.blacklist,     &u.callReports,
                                    &u.callLogs};
        for (std::size_t i = 0; i < std::size(members); ++i)
            *members[i] = db::number<std::uint32_t>(rows[0][static_cast<int>(i)]);
        out = u;
        return R::Ok;
    });
}

R Persistence::listSystemExtensionNumbers(const std::string& name, int page, int size, int& sort,
                                          std::vector<SystemNumberEntry>& out)
{
    if (sort != 0)
        return R::DbError;
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::multi_retrieve_sysext_by_number_asc, name, size, db::pageOffset(page, size));
        s.commit();
        out.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            out[i].number = db::text(rows[i][0]);
            out[i].kind = db::number<std::uint16_t>(rows[i][1]);
        }
        return R::Ok;
    });
}

} // namespace Vantrel
