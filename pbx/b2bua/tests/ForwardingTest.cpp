/*
 * Checks how an extension's forward rules become a ForwardDecision when the callee is offline,
 * busy or does not answer. Each row names a state and one rule; the test body puts the rule in the
 * slot that state should read, leaves a trap in the others, calls applyOfflineForwarding or
 * applyAvailableForwarding and compares the decision. The clock stands still at one Monday noon,
 * so the office-hours choice does not depend on when the test runs. A last test covers
 * isEndCallMarker.
 */
#include "pbx/b2bua/Forwarding.hpp"

#include <gtest/gtest.h>

namespace VantPBX {
namespace {

using Rules = Vantrel::ExtensionForwardRules;

// Noon lies between the tenant's closing at 10:00 and the extension's at 18:00. Outside that gap
// both sets of hours would agree, and reading the wrong one would go unnoticed.
constexpr std::int64_t kMondayNoonUtc = 1797206400 + 12 * 3600;   // 2026-12-14 12:00 UTC

enum class State { OfflineMode1, OfflineOwnHours, Busy, NoAnswer };

struct ForwardCase {
    const char* name;
    State state;
    // The row names tell the actions apart: 1 goes to voicemail, 2 to an extension, 4 to an
    // external number, 6 ends the call, 7 rings anyway, 8 goes to a queue.
    std::uint16_t action;
    const char* value;
    bool voicemailOn;
    // The target of action 1, whose rule has no value of its own. If this is empty or voicemail is
    // off for the extension, no forward results and the code stays 0.
    const char* tenantVoicemail;
    int code;
    const char* destination;
    bool immediate;
    bool toVoicemail;
    bool mailboxHeaderAllowed;
};
std::ostream& operator<<(std::ostream& os, const ForwardCase& c) { return os << c.name; }

class ForwardRule : public ::testing::TestWithParam<ForwardCase> {};

// The tenant's office hours close at 10:00 UTC on Monday, the extension's own at 18:00:
// at noon the tenant's hours say "outside", the extension's say "within". Each rule
// under test holds the action; the opposite office-hours rule holds a trap (102).
TEST_P(ForwardRule, DestinationCodeAndFlags)
{
    const auto& c = GetParam();
    ForwardTenant tenant{"t1", "t1.test", c.tenantVoicemail, "UTC", {}};
    tenant.officeHours.mon_start = "08:00";
    tenant.officeHours.mon_end = "10:00";
    Vantrel::ExtensionRecord ext;
    ext.number = "101";
    ext.voicemail.enabled = c.voicemailOn;
    ext.officeHours.mon_start = "08:00";
    ext.officeHours.mon_end = "18:00";
    ext.officeHoursMode = c.state == State::OfflineOwnHours ? 0 : 1;
    // The trap is a forward to 199, a destination no row expects, so a decision taken from the
    // wrong slot fails the comparison.
    for (auto& e : ext.forwardRules.entries)
        e = Vantrel::ForwardEntry{2, "199"};
    OfficeClock clock([] { return kMondayNoonUtc; });
    const Vantrel::ForwardEntry rule{c.action, c.value};
    ForwardDecision d;
    switch (c.state) {
    case State::OfflineMode1:
        ext.forwardRules.entries[Rules::OfflineOutsideHours] = rule;
        d = applyOfflineForwarding(ext, tenant, clock);
        break;
    case State::OfflineOwnHours:
        ext.forwardRules.entries[Rules::OfflineOfficeHours] = rule;
        d = applyOfflineForwarding(ext, tenant, clock);
        break;
    case State::Busy:
        ext.forwardRules.entries[Rules::Busy] = rule;
        // The last argument picks the slot: true reads the Busy rule, false the NoAnswer rule.
        d = applyAvailableForwarding(ext, tenant, true);
        break;
    case State::NoAnswer:
        ext.forwardRules.entries[Rules::NoAnswer] = rule;
        d = applyAvailableForwarding(ext, tenant, false);
        break;
    }
    EXPECT_EQ(d.code, c.code);
    EXPECT_EQ(d.destination, c.destination);
    EXPECT_EQ(d.immediate, c.immediate);
    EXPECT_EQ(d.toVoicemail, c.toVoicemail);
    EXPECT_EQ(d.mailboxHeaderAllowed, c.mailboxHeaderAllowed);
}

// The same action can end differently by state. Action 6 gives 480 when offline or busy, but after
// no answer it gives code 0 and the marker address as destination. Action 7 is accepted only when
// busy; in the other states it is out of range and gives 480. Only the busy forwards are
// immediate.
INSTANTIATE_TEST_SUITE_P(
    Rules, ForwardRule,
    ::testing::Values(
        ForwardCase{"offlineOutsideTenantHoursToExtension", State::OfflineMode1, 2, "102", false, "", 0,
                    "sip:102@t1.test", false, false, true},
        ForwardCase{"offlineToVoicemail", State::OfflineMode1, 1, "", true, "800", 0, "sip:800@t1.test", false, true,
                    true},
        ForwardCase{"offlineVoicemailOffIsNoForward", State::OfflineMode1, 1, "", false, "800", 0, "", false, false,
                    true},
        ForwardCase{"offlineTenantWithoutVoicemail", State::OfflineMode1, 1, "", true, "", 0, "", false, false, true},
        ForwardCase{"offlineEndCallIs480", State::OfflineMode1, 6, "", false, "", 480, "", false, false, true},
        ForwardCase{"offlineRingAnywayOutOfRange", State::OfflineMode1, 7, "102", false, "", 480, "", false, false,
                    true},
        ForwardCase{"offlineEmptyValueIsNoForward", State::OfflineMode1, 3, "", false, "", 0, "", false, false, true},
        ForwardCase{"offlineWithinOwnHoursToQueue", State::OfflineOwnHours, 8, "6001", false, "", 0,
                    "sip:6001@t1.test", false, false, true},
        ForwardCase{"busyToExtensionAtOnce", State::Busy, 2, "102", false, "", 0, "sip:102@t1.test", true, false,
                    true},
        ForwardCase{"busyToVoicemailAtOnce", State::Busy, 1, "", true, "800", 0, "sip:800@t1.test", true, true, true},
        ForwardCase{"busyEndCallIs480", State::Busy, 6, "", false, "", 480, "", false, false, true},
        ForwardCase{"busyRingAnyway", State::Busy, 7, "", false, "", 0, "", false, false, true},
        ForwardCase{"busyUnknownAction", State::Busy, 9, "102", false, "", 480, "", false, false, true},
        ForwardCase{"noAnswerToVoicemailWithoutHeaderOnPhones", State::NoAnswer, 1, "", true, "800", 0,
                    "sip:800@t1.test", false, true, false},
        ForwardCase{"noAnswerToExternalNumber", State::NoAnswer, 4, "0044123", false, "", 0, "sip:0044123@t1.test",
                    false, false, true},
        ForwardCase{"noAnswerEndCallMarker", State::NoAnswer, 6, "", false, "", 0, "sip:disconnect@disconnect.invalid",
                    false, false, true},
        ForwardCase{"noAnswerRingAnywayOutOfRange", State::NoAnswer, 7, "", false, "", 480, "", false, false, true}));

// Either part is enough: the user "disconnect" at an ordinary host, or the reserved host in other
// letter case with no user. The host must match as a whole, so a longer name that starts with it
// does not count.
TEST(EndCallMarker, UserOrReservedHost)
{
    EXPECT_TRUE(isEndCallMarker("disconnect", "t1.test"));
    EXPECT_TRUE(isEndCallMarker("", "Disconnect.Invalid"));
    EXPECT_FALSE(isEndCallMarker("102", "t1.test"));
    EXPECT_FALSE(isEndCallMarker("102", "disconnect.invalid.example"));
}

} // namespace
} // namespace VantPBX
