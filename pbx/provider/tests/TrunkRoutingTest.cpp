/*
 * Feeds tables of rules and calls to the trunk routing functions and compares what comes out. The
 * inbound half goes from the entry for the time of day to a target or a refusal; the outbound half
 * goes from a rule's conditions to its route entries, the rewritten number and the tenants a trunk
 * may serve. Larger tables are parameterised suites that build a fresh rule record per row, so a
 * new case is just a new row. Short tables loop inside one test and stream their inputs to show
 * which row failed.
 */
#include "pbx/provider/TrunkRouting.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace VantPBX {
namespace {

// --- Inbound forward entries -------------------------------------------------------

struct InboundCase {
    // Becomes part of the generated test name, so it must be unique in its table and hold only
    // letters, digits or underscores.
    const char* name;
    std::uint16_t action;
    const char* value;
    bool outsideHours;
    const char* voicemailNumber;
    // 0 expects a filled route; any other value is the SIP status expected, and the two users
    // below are then not compared.
    int status;
    const char* targetUser;
    const char* mailboxUser;
};

// Lets GoogleTest print a failing row by its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const InboundCase& c) { return out << c.name; }

class InboundForward : public ::testing::TestWithParam<InboundCase> {};

TEST_P(InboundForward, choosesTheEntryForTheTimeOfDay)
{
    const InboundCase& c = GetParam();
    TrunkTenant tenant{"t1", "t1.test", c.voicemailNumber, "UTC", {}};
    Vantrel::InboundRuleRecord rule;
    // The entry not chosen names a number that must never come out.
    rule.officeHoursAction = c.outsideHours ? 1 : c.action;
    rule.officeHoursValue = c.outsideHours ? "999" : c.value;
    rule.outsideHoursAction = c.outsideHours ? c.action : 1;
    rule.outsideHoursValue = c.outsideHours ? c.value : "999";
    InboundRoute route;
    EXPECT_EQ(applyTrunkInboundRule(tenant, rule, c.outsideHours, route), c.status);
    if (c.status == 0) {
        EXPECT_EQ(route.tenant, "t1");
        EXPECT_EQ(route.domain, "t1.test");
        EXPECT_EQ(route.targetUser, c.targetUser);
        EXPECT_EQ(route.mailboxUser, c.mailboxUser);
    }
}

// Actions 1, 3 and 7 take the value as the target. Action 5 swaps the roles: with value 101 and
// voicemail number 800, the call goes to 800 and 101 becomes the mailbox. Action 5 without a
// voicemail number, actions 0 and 8, and an empty value each give 480.
INSTANTIATE_TEST_SUITE_P(
    Table, InboundForward,
    ::testing::Values(InboundCase{"extensionInHours", 1, "101", false, "800", 0, "101", ""},
                      InboundCase{"extensionOutside", 3, "102", true, "800", 0, "102", ""},
                      InboundCase{"lastAction", 7, "600", false, "", 0, "600", ""},
                      InboundCase{"voicemail", 5, "101", true, "800", 0, "800", "101"},
                      InboundCase{"voicemailWithoutOne", 5, "101", false, "", 480, "", ""},
                      InboundCase{"actionZero", 0, "101", false, "800", 480, "", ""},
                      InboundCase{"actionEight", 8, "101", false, "800", 480, "", ""},
                      InboundCase{"noValue", 1, "", false, "800", 480, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Type 2 takes the first number and falls back to the second when the first is empty; type 1 takes
// the second even though a first is present.
TEST(InboundRuleNumber, typeTwoTestsTheCallerUnlessThereIsNone)
{
    Vantrel::InboundRuleRecord rule;
    rule.type = 2;
    EXPECT_EQ(inboundRuleNumber(rule, "0301234", "555"), "0301234");
    EXPECT_EQ(inboundRuleNumber(rule, "", "555"), "555");
    rule.type = 1;
    EXPECT_EQ(inboundRuleNumber(rule, "0301234", "555"), "555");
}

// --- Outbound rule conditions -------------------------------------------------------

struct OutboundCase {
    const char* name;
    const char* prefix;
    // 0 sets no condition on the length.
    std::int32_t length;
    // Extensions or ranges separated by semicolons; a blank after the separator does not count, so
    // "100-109; 200" still admits 200.
    const char* callers;
    const char* groups;
    const char* caller;
    const char* dialled;
    std::vector<std::string> callerGroups;
    bool matches;
};

std::ostream& operator<<(std::ostream& out, const OutboundCase& c) { return out << c.name; }

class OutboundConditions : public ::testing::TestWithParam<OutboundCase> {};

TEST_P(OutboundConditions, holdAsTheRuleSets)
{
    const OutboundCase& c = GetParam();
    Vantrel::OutboundRuleRecord rule;
    rule.numberPrefix = c.prefix;
    rule.numberLength = c.length;
    rule.extWildcard = c.callers;
    rule.extGroups = c.groups;
    // Seeded with a text no row uses as a prefix, so the comparison below passes only if the call
    // really wrote the prefix.
    std::string prefix = "untouched";
    EXPECT_EQ(matchOutboundRule(rule, c.caller, c.dialled, c.callerGroups, prefix), c.matches);
    // A rule can match without a prefix condition; what the output then holds is left open.
    if (c.matches && *c.prefix != '\0') {
        EXPECT_EQ(prefix, c.prefix);
    }
}

// Conditions that are set must all hold: the last two rows differ only in length, 7 against 8 for
// the seven digits of 0301234. A rule with no condition, or with only blanks and separators in its
// lists, matches nothing rather than everything. An empty caller passes a group condition that
// extension 101 without groups fails.
INSTANTIATE_TEST_SUITE_P(
    Table, OutboundConditions,
    ::testing::Values(
        OutboundCase{"noConditions", "", 0, "", "", "101", "0301234", {}, false},
        OutboundCase{"onlyBlanks", "", 0, " ", " ; ", "101", "0301234", {}, false},
        OutboundCase{"prefix", "03", 0, "", "", "101", "0301234", {}, true},
        OutboundCase{"otherPrefix", "04", 0, "", "", "101", "0301234", {}, false},
        OutboundCase{"lengthThree", "", 3, "", "", "101", "911", {}, true},
        OutboundCase{"lengthFour", "", 3, "", "", "101", "9110", {}, false},
        OutboundCase{"callerRange", "", 0, "100-109", "", "101", "0301234", {}, true},
        OutboundCase{"callerOutside", "", 0, "100-109;200", "", "110", "0301234", {}, false},
        OutboundCase{"callerListed", "", 0, "100-109; 200", "", "200", "0301234", {}, true},
        OutboundCase{"callerNotDigits", "", 0, "100-109", "", "10a", "0301234", {}, false},
        OutboundCase{"groupMember", "", 0, "", "g1;g2", "101", "0301234", {"g2"}, true},
        OutboundCase{"groupOther", "", 0, "", "g1;g2", "101", "0301234", {"g3"}, false},
        OutboundCase{"extensionInNoGroup", "", 0, "", "g1", "101", "0301234", {}, false},
        OutboundCase{"trunkCallerNoGroups", "", 0, "", "g1", "", "0301234", {}, true},
        OutboundCase{"allSetAllHold", "0", 7, "101", "g1", "101", "0301234", {"g1"}, true},
        OutboundCase{"allSetOneFails", "0", 8, "101", "g1", "101", "0301234", {"g1"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Route entries --------------------------------------------------------------------

TEST(OutboundRoute, stripAndPrependAsTheEntrySays)
{
    struct Case {
        const char* dialled;
        std::int32_t strip;
        const char* prepend;
        const char* sent;
    };
    // Stripping comes before prepending: 0301234 less 2 digits is 01234, and 00 in front gives
    // 0001234. A count that would use up the whole number, such as 7 or 9 here, strips nothing,
    // and neither does a negative one; the prefix is still added.
    for (const Case& c : {Case{"0301234", 2, "00", "0001234"}, Case{"0301234", 7, "00", "000301234"},
                          Case{"0301234", 9, "", "0301234"}, Case{"0301234", 0, "+49", "+490301234"},
                          Case{"0301234", -1, "", "0301234"}, Case{"", 1, "9", "9"}})
        EXPECT_EQ(rewriteDialledNumber(c.dialled, c.strip, c.prepend), c.sent) << c.dialled << " strip " << c.strip;
}

// The index counts from 0 but the field names from 1, so index 1 reads routeStripDigits2. Index 3
// yields an entry with an empty provider.
TEST(OutboundRoute, entriesInOrder)
{
    Vantrel::OutboundRuleRecord rule;
    rule.routeProvider1 = "p1";
    rule.routeStripDigits2 = 2;
    rule.routeProvider3 = "p3";
    rule.routePrepend3 = "00";
    EXPECT_EQ(outboundRouteEntry(rule, 0).providerId, "p1");
    EXPECT_EQ(outboundRouteEntry(rule, 1).stripDigits, 2);
    EXPECT_EQ(outboundRouteEntry(rule, 2).prepend, "00");
    EXPECT_TRUE(outboundRouteEntry(rule, 3).providerId.empty());
}

// The owner is compared without regard to case. "admin" gets no special treatment: its trunk is
// refused to t1 until it is global. An empty owner matches no tenant here, yet a global trunk
// without an owner is usable.
TEST(ProviderUse, aTrunkServesItsOwnerUnlessGlobal)
{
    struct Case {
        const char* owner;
        bool global;
        const char* tenant;
        bool usable;
    };
    for (const Case& c : {Case{"admin", false, "t1", false}, Case{"admin", false, "ADMIN", true},
                          Case{"admin", true, "t1", true}, Case{"t2", false, "t1", false},
                          Case{"t1", false, "T1", true}, Case{"", false, "t1", false}, Case{"", true, "t1", true}})
        EXPECT_EQ(providerUsableBy(c.owner, c.global, c.tenant), c.usable) << c.owner << " for " << c.tenant;
}

} // namespace
} // namespace VantPBX
