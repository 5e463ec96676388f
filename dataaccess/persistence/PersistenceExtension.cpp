/*
 * Creates, reads, updates and deletes an extension, whose data is spread over a number, general
 * data, options, forward rules, group membership and a greeting. Creation writes all of these in
 * one transaction, and reading gets them back with one statement that returns a row per forward
 * rule. Updates go by the change flags in the record, so just the marked sections are written.
 * Values and columns are matched by position throughout, which ties the helpers here to the order
 * used in the catalogue statements.
 */
#include "dataaccess/persistence/Persistence.hpp"

#include "dataaccess/persistence/Session.hpp"

namespace Vantrel {

using db::Session;
using S = StatementId;
using R = PersistenceResult;

namespace {

// The number of forward rules an extension has. It sets how many rows are created and how many a
// read must find, so raising it makes extensions stored with fewer rows read as NotFound.
constexpr int kForwardRows = static_cast<int>(ExtensionForwardRules::Count);

// The order is the same as in the profile loop of retrieveExtension; swapping two members in one
// place alone would store or show them under the wrong name.
std::vector<std::string> profileValues(const ExtensionProfile& p)
{
    return {p.firstName, p.lastName,  p.gender,   p.email,    p.mobilePhone, p.workPhone,
            p.homePhone, p.twitter,   p.facebook, p.linkedin, p.instagram,   p.description};
}

std::vector<std::string> concat(std::vector<std::string> head, const std::vector<std::string>& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

} // namespace

R Persistence::createExtension(const std::string& tenant, const ExtensionRecord& e)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        // The number is entered first, and the rows that follow all refer to it by tenant and
        // number.
        s.exec(S::create_extension_number, tenant, e.number, 1);
        auto general = concat({tenant, e.number, e.password, e.accessPassword}, profileValues(e.profile));
        // The balance is added on creation after the 12 profile values, as parameter 17.
        // updateExtension does not send it, so a profile change leaves the stored balance alone.
        general.push_back(db::fixed5(e.balance));
        s.execValues(S::create_ext_general, general);
        auto option = concat({tenant, e.number, db::param(e.enabled), db::param(e.recordCalls),
                              db::param(e.forwardRules.noAnswerTime), e.outboundCallNumber,
                              db::param(e.officeHoursMode)},
                             db::officeHourValues(e.officeHours));
        const auto& vm = e.voicemail;
        option.insert(option.end(), {db::param(vm.enabled), vm.promptLanguage, db::param(vm.pinRequired),
                                     vm.pin, db::param(vm.playCallerId), db::param(vm.dateTimeType)});
        s.execValues(S::create_ext_option, option);
        // Rule types count from 1 and the array from 0, so entries[0] is stored as type 1. Each
        // type gets its row even when the rule is unused, because retrieveExtension expects the
        // full set.
        for (int type = 1; type <= kForwardRows; ++type) {
            const auto& f = e.forwardRules.entries[static_cast<std::size_t>(type - 1)];
            // The action decides which statement stores the value, as internal and external
            // targets are written differently.
            s.exec(f.action == db::kExternalForward ? S::create_ext_external_forward : S::create_ext_internal_forward,
                   tenant, e.number, type, f.action, f.value);
        }
        s.exec(S::multi_create_extgrp2ext_fkc, tenant, db::kDefaultGroup, e.number);
        s.exec(S::create_greeting, tenant, e.number, "Default", 1);
        return R::Ok;
    });
}

R Persistence::listExtensionNumbers(const std::string& tenant, int page, int size, int& sort,
                                    std::vector<std::string>& out)
{
    // The sort is handed over by pointer, so pagedKeys can change the caller's value.
    return pagedKeys(S::multi_retrieve_ext_number_by_number_asc, {tenant}, page, size, &sort, out);
}

R Persistence::retrieveExtension(const std::string& tenant, const std::string& number, ExtensionRecord& out)
{
    return transact(Access::OneStatement, [&](Session& s) {
        const auto rows = s.exec(S::retrieve_ext, tenant, number);
        s.commit();
        // The query gives one row per forward rule, with the other columns read from the first
        // row. Any other number of rows, including none, counts as an extension that is not there.
        if (rows.size() != static_cast<std::size_t>(kForwardRows))
            return R::NotFound;
        // Starting from the caller's record keeps the members that no column fills, and the
        // caller's copy stays unchanged if a conversion throws.
        ExtensionRecord e = out;
        const auto row = rows[0];
        // The running index makes the order of the reads below part of the logic: a read added or
        // left out shifts every later column.
        int c = 0;
        e.number = number;
        e.password = db::text(row[c++]);
        e.accessPassword = db::text(row[c++]);
        auto& p = e.profile;
        for (std::string* f : {&p.firstName, &p.lastName, &p.gender, &p.email, &p.mobilePhone, &p.workPhone,
                               &p.homePhone, &p.twitter, &p.facebook, &p.linkedin, &p.instagram,
                               &p.description})
            *f = db::text(row[c++]);
        e.balance = db::real(row[c++]);
        e.enabled = db::flag(row[c++]);
        e.recordCalls = db::flag(row[c++]);
        e.forwardRules.noAnswerTime = db::number<std::int32_t>(row[c++]);
        e.outboundCallNumber = db::text(row[c++]);
        e.officeHoursMode = db::number<std::uint16_t>(row[c++]);
        auto& h = e.officeHours;
        for (std::string* f : {&h.mon_start, &h.mon_end, &h.tue_start, &h.tue_end, &h.wed_start, &h.wed_end,
                               &h.thu_start, &h.thu_end, &h.fri_start, &h.fri_end, &h.sat_start, &h.sat_end,
                               &h.sun_start, &h.sun_end})
            *f = db::text(row[c++]);
        auto& vm = e.voicemail;
        vm.enabled = db::flag(row[c++]);
        vm.promptLanguage = db::text(row[c++]);
        vm.pinRequired = db::flag(row[c++]);
        vm.pin = db::text(row[c++]);
        vm.playCallerId = db::flag(row[c++]);
        vm.dateTimeType = db::number<std::uint16_t>(row[c++]);
        vm.greetings = db::text(row[c++]);
        // Names and statuses are parallel lists. Names Default and Night with statuses 0 and 1
        // make Night the current greeting; with no status of 1 the record keeps the one it came
        // with, and with several the last wins.
        const auto names = db::splitList(vm.greetings);
        const auto statuses = db::splitList(db::text(row[c++]));
        for (std::size_t i = 0; i < names.size() && i < statuses.size(); ++i)
            if (statuses[i] == "1")
                vm.currentGreeting = names[i];
        // By now c is 42, the first column that differs between rows, with the value in column 43.
        // Row i fills entry i, so the query must return the rules in the order of their type.
        for (int i = 0; i < kForwardRows; ++i) {
            auto& f = e.forwardRules.entries[static_cast<std::size_t>(i)];
            f.action = db::number<std::uint16_t>(rows[i][c]);
            f.value = db::text(rows[i][c + 1]);
        }
        out = std::move(e);
        return R::Ok;
    });
}

R Persistence::listExtensionGroupsOfExtension(const std::string& tenant, const std::string& number,
                                              std::vector<ExtensionGroupSummary>& out)
{
    return transact(Access::OneStatement, [&](Session& s) {
        const auto rows = s.exec(S::multi_retrieve_ext_belong_extgrp, tenant, number);
        s.commit();
        // No groups is reported as NotFound here, whereas listRingGroupsOfExtension answers Ok
        // with an empty list. The caller's list is left untouched in that case.
        if (rows.empty())
            return R::NotFound;
        out.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            out[i].id = db::text(rows[i][0]);
            out[i].name = db::text(rows[i][1]);
            out[i].enableIntercom = db::flag(rows[i][2]);
            out[i].enableExternal = db::flag(rows[i][3]);
            out[i].enableConsoleAccess = db::flag(rows[i][4]);
        }
        return R::Ok;
    });
}

R Persistence::listRingGroupsOfExtension(const std::string& tenant, const std::string& number,
                                         std::vector<RingGroupSummary>& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::multi_retrieve_ext_belong_ringgrp, tenant, number);
        s.commit();
        out.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            out[i].number = db::text(rows[i][0]);
            out[i].name = db::text(rows[i][1]);
            out[i].ringTime = db::number<std::int32_t>(rows[i][2]);
            out[i].ringStrategy = db::number<std::uint16_t>(rows[i][3]);
        }
        return R::Ok;
    });
}

// Each section is written when its flag is set; with no flag set nothing is sent and the result is
// still Ok. Affected rows are not looked at, so Ok does not prove that the extension exists.
R Persistence::updateExtension(const std::string& tenant, const std::string& number, const ExtensionRecord& e)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        if (e.generalChanged)
            s.execValues(S::update_ext_general,
                         concat({tenant, number, e.password, e.accessPassword}, profileValues(e.profile)));
        const auto updateOptions = [&] {
            s.exec(S::update_ext_option, tenant, number, e.enabled, e.recordCalls, e.forwardRules.noAnswerTime,
                   e.outboundCallNumber);
        };
        if (e.optionsChanged)
            updateOptions();
        if (e.forwardsChanged) {
            // The no-answer time belongs to the forward rules but is stored with the options, so a
            // change of forwards must write those too. That also sends enabled, recordCalls and
            // outboundCallNumber, which therefore have to hold current values even when
            // optionsChanged is not set.
            updateOptions();
            for (int type = 1; type <= kForwardRows; ++type) {
                const auto& f = e.forwardRules.entries[static_cast<std::size_t>(type - 1)];
                s.exec(f.action == db::kExternalForward ? S::update_ext_external_forward
                                                    : S::update_ext_internal_forward,
                       tenant, number, type, f.action, f.value);
            }
        }
        if (e.officeHoursChanged)
            s.execValues(S::update_ext_officehour, concat({tenant, number, db::param(e.officeHoursMode)},
                                                          db::officeHourValues(e.officeHours)));
        if (e.voicemailChanged) {
            const auto& vm = e.voicemail;
            s.exec(S::update_ext_voicemail, tenant, number, vm.enabled, vm.promptLanguage, vm.pinRequired, vm.pin,
                   vm.playCallerId, vm.dateTimeType);
        }
        return R::Ok;
    });
}

R Persistence::deleteExtensionNumber(const std::string& tenant, const std::string& number)
{
    // A number that is not there reports so: callers count what went.
    return transact(Access::ReadWrite, [&](db::Session& s) {
        return s.exec(S::delete_extension_number, tenant, number).affected_rows() == 0 ? R::NotFound : R::Ok;
    });
}

} // namespace Vantrel
