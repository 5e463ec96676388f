/*
 * Builds fixed sample records for the cache tests, with the identifying member taken from an
 * argument and the rest from literals. The functions use no clock, randomness or shared state, so
 * two calls with equal arguments give equal records, and a test can rebuild the expected value
 * instead of keeping it. sampleHours serves both the tenant and the extension sample, with a
 * different base for each. The round-trip table repeats some of these literals as stored text, so
 * changing one here means changing it there.
 */
#pragma once

// Records with a distinct, non-default value in every member, so that a
// member that is lost, swapped or narrowed on the way through the cache shows.

#include "dataaccess/records/Records.hpp"

#include <string>

namespace Vantrel::test {

// Fills the fourteen texts with consecutive numbers: base 1 gives "1:00" to "14:00", and base 30
// gives "30:00" to "43:00". They need not be real times of day; what matters is that no two match,
// so a swapped start and end is seen.
inline OfficeHours sampleHours(int base)
{
    OfficeHours h;
    // Pointers into the local h, listed Monday to Sunday with start before end; they are used up
    // before h is returned.
    std::string* all[] = {&h.mon_start, &h.mon_end, &h.tue_start, &h.tue_end, &h.wed_start, &h.wed_end, &h.thu_start,
                          &h.thu_end,   &h.fri_start, &h.fri_end, &h.sat_start, &h.sat_end, &h.sun_start, &h.sun_end};
    int i = 0;
    for (auto* text : all)
        *text = std::to_string(base + i++) + ":00";
    return h;
}

inline TenantInfo sampleTenant(const std::string& name)
{
    TenantInfo t;
    t.name = name;
    t.password = "5f933566e6a228758725650790720349";
    // Derived from the name, so samples for different tenants have different domains.
    t.domain = name + ".example";
    t.enabled = false;
    t.first_name = "Ada";
    t.last_name = "Lovelace";
    t.email = "ada@example.org";
    t.company_name = "Engines & Co";
    t.company_website = "https://example.org";
    t.region = "Europe";
    t.timezone = "Europe/London";
    t.currency = "GBP";
    t.time_unit = 30;
    t.office_hours = sampleHours(1);
    t.mail_server.smtp_server = "smtp.example.org";
    t.mail_server.smtp_reply_addr = "noreply@example.org";
    t.mail_server.smtp_username = "mailer";
    t.mail_server.smtp_password = "c3RvcmVk";
    t.mail_server.smtp_port = 587;
    t.mail_server.smtp_security_type = 2;
    // The limits run from 11 to 16, so two of them exchanged on the way would not compare equal.
    t.max_extensions = 11;
    t.max_concurrent_calls = 12;
    t.max_ringgroups = 13;
    t.max_ivrs = 14;
    t.max_call_queues = 15;
    t.max_conf_rooms = 16;
    t.voicemail.vm_ext_id = "8000";
    t.voicemail.vm_enabled = false;
    t.voicemail.vm_password = "dm1zdG9yZWQ=";
    t.voicemail.vm_min_valid_duration = 3;
    t.voicemail.vm_max_retain_duration = 21;
    // Larger than 4294967295, the highest unsigned 32-bit value, so it survives only if the whole
    // path is 64 bits wide.
    t.voicemail.vm_quota = 5000000000LL;
    // This and the next line are positional, so reordering the members of those types would
    // silently shift the values or fail to compile.
    t.moh = {"8001", "bW9oc3RvcmVk", true};
    t.cdr = {false, "https://cdr.example.org/push", "basic", "cdruser", "Y2Ryc3RvcmVk"};
    t.record_quota = 17;
    t.record_max_retain_duration = 18;
    t.callreport_quota = 19;
    t.callreport_max_retain_duration = 20;
    t.extension_password_changeable = false;
    return t;
}

inline ExtensionRecord sampleExtension(const std::string& number)
{
    ExtensionRecord e;
    e.number = number;
    e.password = "c2VjcmV0";
    e.accessPassword = "YWNjZXNz";
    e.profile = {"Grace", "Hopper", "female", "grace@example.org", "+1555001", "+1555002", "+1555003",
                 "@grace", "fb.grace", "li.grace", "ig.grace", "rear admiral"};
    e.balance = 12.5;
    e.enabled = false;
    e.recordCalls = true;
    e.outboundCallNumber = "+15550100";
    e.officeHoursMode = 3;
    e.officeHours = sampleHours(30);
    e.voicemail = {true, "fr", true, "4321", false, 2, "b.wav", "a.wav;b.wav"};
    e.forwardRules.noAnswerTime = 45;
    // Follows the container's own size. Entry 0 becomes {2, "dest0"} and entry 7 becomes {9,
    // "dest7"}, so both the number and the destination tell the entries apart.
    for (std::size_t i = 0; i < e.forwardRules.entries.size(); ++i)
        e.forwardRules.entries[i] = {static_cast<std::uint16_t>(i + 2), "dest" + std::to_string(i)};
    return e;
}

inline ProviderRecord sampleProvider(const std::string& id)
{
    ProviderRecord p;
    p.id = id;
    p.name = "carrier";
    p.hostName = "sip.carrier.example";
    p.authId = "acct42";
    p.port = 5070;
    p.registerExpiry = 1800;
    p.password = "cHJvdmlkZXI=";
    p.outboundServer = "proxy.carrier.example";
    p.outboundServerPort = 5080;
    p.country = "NZ";
    p.brand = "Carrier";
    p.maxConcurrentCalls = 30;
    p.website = "https://carrier.example";
    p.requireRegister = false;
    p.inLan = true;
    p.global = true;
    for (std::size_t i = 0; i < p.inboundParams.size(); ++i)
        p.inboundParams[i] = "in" + std::to_string(i);
    // Both halves of a pair carry the index, as in "var3" with "custom3", so a pair split or
    // shifted by one field is noticed.
    for (std::size_t i = 0; i < p.outboundParams.size(); ++i)
        p.outboundParams[i] = {"var" + std::to_string(i), "custom" + std::to_string(i)};
    return p;
}

// The targets argument sets how many target records are attached; 0 leaves the list empty.
inline CdrDetailRecord sampleCdr(const std::string& callId, std::size_t targets)
{
    CdrDetailRecord c;
    c.callId = callId;
    c.caller = "1001";
    c.callee = "+15550199";
    c.callerDomain = "a.example";
    c.calleeDomain = "b.example";
    c.callerType = 1;
    c.calleeType = 4;
    c.startTime = 1700000000;
    c.answerTime = 0; // not answered
    c.endTime = 1700000042;
    // Agrees with the times above: 1700000042 - 1700000000 = 42.
    c.duration = 42;
    c.failCode = 486;
    c.endReason = 3;
    c.finalDest = "1002";
    c.ringTime = 12;
    c.callPrefix = "+1555";
    c.rate = 0.5;
    c.cost = 0.125;
    c.direction = "outbound";
    c.trunkName = "carrier";
    c.timeUnit = 60;
    // Number, status and add time vary with the index, so lost or reordered targets show: target 0
    // is "100" with status 1, target 1 is "101" with status 2 and an add time one second later.
    // The other values are the same for all targets, with the 30 seconds of duration matching end
    // minus answer time.
    for (std::size_t i = 0; i < targets; ++i) {
        CdrTargetRecord t;
        t.destination = "10" + std::to_string(i);
        t.status = static_cast<std::uint16_t>(i + 1);
        t.addTime = 1700000001 + static_cast<std::int64_t>(i);
        t.answerTime = 1700000010;
        t.endTime = 1700000040;
        t.duration = 30;
        t.failCode = 200;
        t.endReason = 1;
        t.ringTime = 9;
        c.targets.push_back(t);
    }
    return c;
}

} // namespace Vantrel::test
