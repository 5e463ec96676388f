/*
 * Turns a tenant record into numbered text fields and back through one accessor table, so writing
 * and reading share the same number for each member. Reading goes down in three steps: the
 * whole-record reader passes the full list of numbers to the map reader, which looks up the texts
 * and hands them to the text reader, where they are parsed and failures are reported. The field
 * names are built at compile time and serve both directions. Because a position in the table is
 * also the field's name in the cache, inserting or moving an entry changes the meaning of fields
 * already stored.
 */
#include "common/records/TenantCache.hpp"

#include "common/records/FieldText.hpp"

#include <array>

namespace Vantrel {
namespace {

using records::BoolForm;

// Index = cache member number.
const std::array<records::FieldRef (*)(TenantInfo&), kTenantCacheFieldCount> kFields{{
    [](TenantInfo& t) -> records::FieldRef { return &t.name; },  // 0
    [](TenantInfo& t) -> records::FieldRef { return &t.password; },  // 1
    [](TenantInfo& t) -> records::FieldRef { return &t.domain; },  // 2
    [](TenantInfo& t) -> records::FieldRef { return &t.enabled; },  // 3
    [](TenantInfo& t) -> records::FieldRef { return &t.first_name; },  // 4
    [](TenantInfo& t) -> records::FieldRef { return &t.last_name; },  // 5
    [](TenantInfo& t) -> records::FieldRef { return &t.email; },  // 6
    [](TenantInfo& t) -> records::FieldRef { return &t.company_name; },  // 7
    [](TenantInfo& t) -> records::FieldRef { return &t.company_website; },  // 8
    [](TenantInfo& t) -> records::FieldRef { return &t.region; },  // 9
    [](TenantInfo& t) -> records::FieldRef { return &t.timezone; },  // 10
    [](TenantInfo& t) -> records::FieldRef { return &t.currency; },  // 11
    [](TenantInfo& t) -> records::FieldRef { return &t.time_unit; },  // 12
    [](TenantInfo& t) -> records::FieldRef { return &t.office_hours.mon_start; },  // 13
    [](TenantInfo& t) -> records::FieldRef { return &t.office_hours.mon_end; },  // 14
    [](TenantInfo& t) -> records::FieldRef { return &t.office_hours.tue_start; },  // 15
    [](TenantInfo& t) -> records::FieldRef { return &t.office_hours.tue_end; },  // 16
    [](TenantInfo& t) -> records::FieldRef { return &t.office_hours.wed_start; },  // 17
    [](TenantInfo& t) -> records::FieldRef { return &t.office_hours.wed_end; },  // 18
    [](TenantInfo& t) -> records::FieldRef { return &t.office_hours.thu_start; },  // 19
    [](TenantInfo& t) -> records::FieldRef { return &t.office_hours.thu_end; },  // 20
    [](TenantInfo& t) -> records::FieldRef { return &t.office_hours.fri_start; },  // 21
    [](TenantInfo& t) -> records::FieldRef { return &t.office_hours.fri_end; },  // 22
    [](TenantInfo& t) -> records::FieldRef { return &t.office_hours.sat_start; },  // 23
    [](TenantInfo& t) -> records::FieldRef { return &t.office_hours.sat_end; },  // 24
    [](TenantInfo& t) -> records::FieldRef { return &t.office_hours.sun_start; },  // 25
    [](TenantInfo& t) -> records::FieldRef { return &t.office_hours.sun_end; },  // 26
    [](TenantInfo& t) -> records::FieldRef { return &t.mail_server.smtp_server; },  // 27
    [](TenantInfo& t) -> records::FieldRef { return &t.mail_server.smtp_reply_addr; },  // 28
    [](TenantInfo& t) -> records::FieldRef { return &t.mail_server.smtp_username; },  // 29
    [](TenantInfo& t) -> records::FieldRef { return &t.mail_server.smtp_password; },  // 30
    [](TenantInfo& t) -> records::FieldRef { return &t.mail_server.smtp_port; },  // 31
    [](TenantInfo& t) -> records::FieldRef { return &t.mail_server.smtp_security_type; },  // 32
    [](TenantInfo& t) -> records::FieldRef { return &t.max_extensions; },  // 33
    [](TenantInfo& t) -> records::FieldRef { return &t.max_concurrent_calls; },  // 34
    [](TenantInfo& t) -> records::FieldRef { return &t.max_ringgroups; },  // 35
    [](TenantInfo& t) -> records::FieldRef { return &t.max_ivrs; },  // 36
    [](TenantInfo& t) -> records::FieldRef { return &t.max_call_queues; },  // 37
    [](TenantInfo& t) -> records::FieldRef { return &t.max_conf_rooms; },  // 38
    [](TenantInfo& t) -> records::FieldRef { return &t.voicemail.vm_enabled; },  // 39
    [](TenantInfo& t) -> records::FieldRef { return &t.voicemail.vm_ext_id; },  // 40
    [](TenantInfo& t) -> records::FieldRef { return &t.voicemail.vm_password; },  // 41
    [](TenantInfo& t) -> records::FieldRef { return &t.voicemail.vm_min_valid_duration; },  // 42
    [](TenantInfo& t) -> records::FieldRef { return &t.voicemail.vm_max_retain_duration; },  // 43
    [](TenantInfo& t) -> records::FieldRef { return &t.voicemail.vm_quota; },  // 44
    [](TenantInfo& t) -> records::FieldRef { return &t.record_quota; },  // 45
    [](TenantInfo& t) -> records::FieldRef { return &t.record_max_retain_duration; },  // 46
    [](TenantInfo& t) -> records::FieldRef { return &t.callreport_quota; },  // 47
    [](TenantInfo& t) -> records::FieldRef { return &t.callreport_max_retain_duration; },  // 48
    [](TenantInfo& t) -> records::FieldRef { return &t.moh.moh_ext_id; },  // 49
    [](TenantInfo& t) -> records::FieldRef { return &t.moh.moh_password; },  // 50
    [](TenantInfo& t) -> records::FieldRef { return &t.moh.moh_enable_music_on_hold; },  // 51
    [](TenantInfo& t) -> records::FieldRef { return &t.cdr.cdr_enabled; },  // 52
    [](TenantInfo& t) -> records::FieldRef { return &t.cdr.cdr_url; },  // 53
    [](TenantInfo& t) -> records::FieldRef { return &t.cdr.cdr_auth_method; },  // 54
    [](TenantInfo& t) -> records::FieldRef { return &t.cdr.cdr_username; },  // 55
    [](TenantInfo& t) -> records::FieldRef { return &t.cdr.cdr_password; },  // 56
    [](TenantInfo& t) -> records::FieldRef { return &t.extension_password_changeable; },  // 57
}};

// A field name held in place with its length, so that the whole table can be a compile-time
// constant. Readers take `length` characters and do not look for a terminator.
struct FieldName {
    char text[4];
    std::size_t length;
};

/// "0" to "57", made once: the names of every read and write.
constexpr auto kFieldNames = [] {
    std::array<FieldName, kTenantCacheFieldCount> names{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto& name = names[i];
        // Member 7 gets length 1 and member 57 gets length 2. Two digits suffice for up to 100
        // members; a larger count would need a third digit both here and below.
        name.length = i < 10 ? 1 : 2;
        if (i < 10) {
            name.text[0] = static_cast<char>('0' + i);
        } else {
            // For 57 this stores '0' + 5 and then '0' + 7, giving "57".
            name.text[0] = static_cast<char>('0' + i / 10);
            name.text[1] = static_cast<char>('0' + i % 10);
        }
    }
    return names;
}();

}  // namespace

std::string_view toString(TenantCacheResult result)
{
    switch (result) {
    case TenantCacheResult::Ok: return "Ok";
    case TenantCacheResult::MissingField: return "MissingField";
    case TenantCacheResult::BadValue: return "BadValue";
    }
    // Reached only by a value outside the enumerators, such as a cast integer. With no default
    // label in the switch, a compiler can still warn about an enumerator that has no case.
    return "Unknown";
}

// Walks the accessor table once, so the result holds one pair per member, with member 0 first and
// member 57 last.
std::vector<std::pair<std::string, std::string>> tenantCacheFields(const TenantInfo& tenant)
{
    // The accessors take a mutable record; nothing below writes through them.
    auto& t = const_cast<TenantInfo&>(tenant);
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(kFields.size());
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        // The boolean form must be the one that tenantMembersFromCacheTexts reads with, or
        // booleans would not survive the round trip. The pair copies the name out of the static
        // table into its own string.
        out.emplace_back(tenantCacheFieldName(i), records::writeField(kFields[i](t), BoolForm::Digit));
    }
    return out;
}

// Since the full list is in ascending order, a failure names the lowest-numbered member that is
// missing or unreadable.
TenantCacheResult tenantFromCacheFields(const std::map<std::string, std::string, std::less<>>& fields,
                                        TenantInfo& out, std::string* failedField)
{
    return tenantMembersFromCacheFields(fields, kAllTenantCacheFields, out, failedField);
}

// Collects one entry per requested member, present or not, and leaves the judgement to
// tenantMembersFromCacheTexts. Nothing is written to `out` until all the lookups are done.
TenantCacheResult tenantMembersFromCacheFields(const std::map<std::string, std::string, std::less<>>& fields,
                                               std::span<const std::size_t> members, TenantInfo& out,
                                               std::string* failedField)
{
    // The views point into the strings of `fields` and are used up before this method returns, so
    // the map only has to stay unchanged during the call.
    std::vector<std::optional<std::string_view>> texts;
    texts.reserve(members.size());
    for (const std::size_t i : members) {
        // The map's transparent comparator lets the view be looked up directly, without building a
        // string for each member.
        const auto field = fields.find(tenantCacheFieldName(i));
        // The range check matters although the lookup came first: a number such as 58 has an empty
        // name, and a map could hold an entry under an empty key. Either way the slot is still
        // pushed, which keeps texts[k] matched to members[k].
        texts.push_back(field != fields.end() && i < kFields.size() ? std::optional<std::string_view>(field->second)
                                                                   : std::nullopt);
    }
    return tenantMembersFromCacheTexts(texts, members, out, failedField);
}

// The view points into a table with static storage, so it stays valid for the whole run and
// callers may keep it.
std::string_view tenantCacheFieldName(std::size_t i)
{
    return i < kFieldNames.size() ? std::string_view(kFieldNames[i].text, kFieldNames[i].length) : std::string_view();
}

// Reads the members in the order given and stops at the first failure. Members handled before it
// keep their new values, so a caller that needs all or nothing should read into a separate record.
// An empty list returns Ok and leaves `out` alone.
TenantCacheResult tenantMembersFromCacheTexts(std::span<const std::optional<std::string_view>> texts,
                                              std::span<const std::size_t> members, TenantInfo& out,
                                              std::string* failedField)
{
    for (std::size_t k = 0; k < members.size(); ++k) {
        const std::size_t i = members[k];
        TenantCacheResult result = TenantCacheResult::Ok;
        // The order of these tests protects the accesses: `i` is checked before it indexes the
        // accessor table, and `k` before texts[k] is looked at. A list of texts shorter than
        // `members` therefore reads as missing fields, and so does a member number past the table.
        if (i >= kFields.size() || k >= texts.size() || !texts[k]) {
            result = TenantCacheResult::MissingField;
        } else if (!records::readField(*texts[k], kFields[i](out), BoolForm::Digit)) {
            result = TenantCacheResult::BadValue;
        }
        if (result != TenantCacheResult::Ok) {
            // The name is the member number, not the position in the list: if members is {2, 33}
            // and the second text is absent, this gives "33". On success the string is left
            // untouched.
            if (failedField != nullptr) {
                *failedField = std::to_string(i);
            }
            return result;
        }
    }
    return TenantCacheResult::Ok;
}

}  // namespace Vantrel
