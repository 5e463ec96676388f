/*
 * Runs CallAdmission::admit and admitForward on lookups answered from memory, so the checks are
 * tested without a database or live calls. Each table row holds two tenants, the numbers of one
 * call and a World; the test body wraps that World in four lambdas, builds an AdmissionRequest
 * from the row and compares the AdmissionResult. What a row leaves out of its World gets a
 * harmless default answer, so a row sets only what it is about. Two single tests cover the forward
 * of an admitted call and a call with no tenant on either side.
 */
#include "pbx/b2bua/CallAdmission.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>

namespace VantPBX {
namespace {

/// The data one admission reads, as the runner would hand it over.
struct World {
    // Keyed by the tenant's domain ("t1.test"), unlike the blacklist, which is keyed by its name
    // ("t1"). An entry under the wrong one is not found and counts as 0 calls.
    std::map<std::string, std::int32_t> calls;                  // per domain
    std::map<std::string, std::vector<std::string>> blacklist;   // per tenant
    // A number with no entry reads as NotFound, and that alone does not refuse a call: plainCall
    // has no entries and expects Admitted.
    std::map<std::string, ExtensionLookup> extensions;           // "tenant/number"
    bool blacklistReadFails = false;
    std::map<std::string, OutsideRight> outside;                 // "tenant/number"; absent: allowed
};

struct AdmissionCase {
    std::string name;
    CallTenant caller;
    CallTenant callee;
    World world;
    std::string callerNumber;
    std::string dialled;
    std::string to;
    AdmissionResult expected;
    // From here on the fields have defaults, so most rows stop at expected. Values go by position:
    // a row that sets forwardedTo must write leavesOverTrunk first.
    bool leavesOverTrunk = false;
    std::string forwardedTo = {};   // the number a forward sent the call on to
};
std::ostream& operator<<(std::ostream& os, const AdmissionCase& c)
{
    return os << c.name << " -> " << static_cast<int>(c.expected);
}

// The default limit is -1 when read as signed, so it never refuses. The domain follows from the
// name: tenant("t1") gets "t1.test", the key World::calls needs. The parameters run limit,
// enabled, while CallTenant takes enabled first.
CallTenant tenant(const std::string& name, std::uint32_t limit = 0xFFFFFFFFu, bool enabled = true)
{
    return CallTenant{name, name + ".test", enabled, limit, "", false};
}

class CallAdmissionTable : public ::testing::TestWithParam<AdmissionCase> {};

TEST_P(CallAdmissionTable, answersAsTheChecksSay)
{
    const auto& c = GetParam();
    const World& w = c.world;
    // The lambdas go by position: call count, blacklist, extension, right to call outside.
    CallAdmission admission(CallAdmission::Lookups{
        [&](const std::string& domain) {
            const auto it = w.calls.find(domain);
            return it == w.calls.end() ? 0 : it->second;
        },
        [&](const std::string& name, const std::vector<std::string>& numbers) {
            if (w.blacklistReadFails)
                return BlacklistLookup::Failed;
            const auto it = w.blacklist.find(name);
            // One listed number is enough. In dialledNumberBlacklisted t1 lists 900 and 102, so
            // 102 among the numbers asked gives Listed; whole strings are compared, so 10 does not
            // match 102.
            for (const auto& number : numbers)
                if (it != w.blacklist.end() && std::find(it->second.begin(), it->second.end(), number) != it->second.end())
                    return BlacklistLookup::Listed;
            return BlacklistLookup::NotListed;
        },
        [&](const std::string& name, const std::string& number) {
            const auto it = w.extensions.find(name + "/" + number);
            return it == w.extensions.end() ? ExtensionLookup::NotFound : it->second;
        },
        [&](const std::string& name, const std::string& number) {
            const auto it = w.outside.find(name + "/" + number);
            return it == w.outside.end() ? OutsideRight::Allowed : it->second;
        }});
    AdmissionRequest request{c.caller, c.callee, c.callerNumber, c.dialled, c.to, c.leavesOverTrunk, c.forwardedTo};
    EXPECT_EQ(admission.admit(request), c.expected);
}

// The limit counts the calls already up: 2 calls at a limit of 2 refuse the next one, 1 call
// admits it. Each tenant is held to its own limit, so t2 with 1 call at limit 1 refuses a call
// from the unlimited t1. A failed read gives ServiceUnavailable, a check that says no gives
// Forbidden. systemTenantExempt sets a limit of 0, a failing blacklist and a forbidden right at
// once, so running one of those checks would change its result. The lambda at the end turns row
// names into test names, which must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Admission, CallAdmissionTable,
    ::testing::Values(
        AdmissionCase{"plainCall", tenant("t1"), tenant("t1"), {}, "101", "102", "102", AdmissionResult::Admitted},
        AdmissionCase{"calleeTenantDisabled", tenant("t1"), tenant("t2", 5, false), {}, "101", "102", "102",
                      AdmissionResult::Forbidden},
        AdmissionCase{"callerTenantDisabled", tenant("t1", 5, false), tenant("t2"), {}, "101", "102", "102",
                      AdmissionResult::Forbidden},
        // The stored limit is signed: 0 refuses every call, 4294967295 (-1) never limits.
        AdmissionCase{"limitZero", tenant("t1", 0), tenant("t1", 0), {}, "101", "102", "102",
                      AdmissionResult::Forbidden},
        AdmissionCase{"unlimited", tenant("t1"), tenant("t1"), World{{{"t1.test", 100000}}, {}, {}, false, {}}, "101",
                      "102", "102", AdmissionResult::Admitted},
        AdmissionCase{"atTheLimit", tenant("t1", 2), tenant("t1", 2), World{{{"t1.test", 2}}, {}, {}, false, {}}, "101",
                      "102", "102", AdmissionResult::Forbidden},
        AdmissionCase{"underTheLimit", tenant("t1", 2), tenant("t1", 2), World{{{"t1.test", 1}}, {}, {}, false, {}},
                      "101", "102", "102", AdmissionResult::Admitted},
        AdmissionCase{"calleeTenantAtItsLimit", tenant("t1"), tenant("t2", 1), World{{{"t2.test", 1}}, {}, {}, false, {}},
                      "101", "201", "201", AdmissionResult::Forbidden},
        AdmissionCase{"dialledNumberBlacklisted", tenant("t1"), tenant("t1"),
                      World{{}, {{"t1", {"900", "102"}}}, {}, false, {}}, "101", "102", "102",
                      AdmissionResult::Forbidden},
        AdmissionCase{"toNumberBlacklisted", tenant("t1"), tenant("t1"), World{{}, {{"t1", {"555"}}}, {}, false, {}},
                      "101", "102", "555", AdmissionResult::Forbidden},
        // A forward's target is refused as the dialled number is.
        AdmissionCase{"forwardTargetBlacklisted", tenant("t1"), tenant("t1"),
                      World{{}, {{"t1", {"102"}}}, {}, false, {}}, "101", "103", "103", AdmissionResult::Forbidden,
                      false, "102"},
        AdmissionCase{"forwardTargetNotListed", tenant("t1"), tenant("t1"),
                      World{{}, {{"t1", {"104"}}}, {}, false, {}}, "101", "103", "103", AdmissionResult::Admitted,
                      false, "102"},
        AdmissionCase{"blacklistComparesWholeNumbers", tenant("t1"), tenant("t1"),
                      World{{}, {{"t1", {"10"}}}, {}, false, {}}, "101", "102", "102", AdmissionResult::Admitted},
        AdmissionCase{"blacklistUnreadable", tenant("t1"), tenant("t1"), World{{}, {}, {}, true, {}}, "101", "102", "102",
                      AdmissionResult::ServiceUnavailable},
        AdmissionCase{"callerExtensionDisabled", tenant("t1"), tenant("t1"),
                      World{{}, {}, {{"t1/104", ExtensionLookup::Disabled}}, false, {}}, "104", "102", "102",
                      AdmissionResult::Forbidden},
        AdmissionCase{"callerExtensionUnreadable", tenant("t1"), tenant("t1"),
                      World{{}, {}, {{"t1/101", ExtensionLookup::Failed}}, false, {}}, "101", "102", "102",
                      AdmissionResult::ServiceUnavailable},
        // The system tenant on both sides skips the limit, blacklist, extension and right tests.
        AdmissionCase{"systemTenantExempt", tenant("Admin", 0), tenant("admin", 0),
                      World{{}, {}, {}, true, {{"Admin/101", OutsideRight::Forbidden}}}, "101", "102", "102",
                      AdmissionResult::Admitted, true},
        // The right to call outside counts only for a target that leaves over a trunk.
        AdmissionCase{"outsideCallWithTheRight", tenant("t1"), tenant("t1"), {}, "101", "0049301234", "0049301234",
                      AdmissionResult::Admitted, true},
        AdmissionCase{"outsideCallWithoutTheRight", tenant("t1"), tenant("t1"),
                      World{{}, {}, {}, false, {{"t1/101", OutsideRight::Forbidden}}}, "101", "0049301234",
                      "0049301234", AdmissionResult::Forbidden, true},
        AdmissionCase{"outsideRightUnreadable", tenant("t1"), tenant("t1"),
                      World{{}, {}, {}, false, {{"t1/101", OutsideRight::Failed}}}, "101", "0049301234",
                      "0049301234", AdmissionResult::ServiceUnavailable, true},
        AdmissionCase{"insideCallWithoutTheRight", tenant("t1"), tenant("t1"),
                      World{{}, {}, {}, false, {{"t1/101", OutsideRight::Forbidden}}}, "101", "102", "102",
                      AdmissionResult::Admitted, false}),
    [](const auto& info) { return info.param.name; });

// The forward of an admitted call: only the blacklists of both tenants apply.
TEST(CallAdmissionTable, aForwardFacesTheBlacklistsOfBothTenants)
{
    bool readFails = false;
    // The count of 1000 is far above t1's limit of 1, so a limit check here would turn the
    // Admitted answers for t1 into Forbidden. The extension and right lookups are null:
    // admitForward must do without them.
    CallAdmission admission(CallAdmission::Lookups{
        [](const std::string&) { return 1000; },
        [&](const std::string& name, const std::vector<std::string>& numbers) {
            if (readFails)
                return BlacklistLookup::Failed;
            // Only the exact list of 555 matches, so admitForward has to ask about the new target
            // alone; a further number in the list would make this NotListed.
            return name == "t2" && numbers == std::vector<std::string>{"555"} ? BlacklistLookup::Listed
                                                                             : BlacklistLookup::NotListed;
        },
        nullptr, nullptr});
    // The callers' tenant at its call limit does not matter: the call is in already.
    EXPECT_EQ(admission.admitForward(tenant("t1", 1), tenant("t2"), "555"), AdmissionResult::Forbidden);
    // t2 lists 555 and t1 does not, so swapping the sides shows that either tenant's blacklist
    // refuses the forward.
    EXPECT_EQ(admission.admitForward(tenant("t2"), tenant("t1", 1), "555"), AdmissionResult::Forbidden);
    EXPECT_EQ(admission.admitForward(tenant("t1", 1), tenant("t1", 1), "555"), AdmissionResult::Admitted);
    // A missing caller tenant is passed over, but t2's list is still asked: the same arguments
    // give ServiceUnavailable once reads fail.
    EXPECT_EQ(admission.admitForward(std::nullopt, tenant("t2"), "556"), AdmissionResult::Admitted);
    EXPECT_EQ(admission.admitForward(tenant("admin"), tenant("Admin"), "555"), AdmissionResult::Admitted);
    readFails = true;
    EXPECT_EQ(admission.admitForward(std::nullopt, tenant("t2"), "556"), AdmissionResult::ServiceUnavailable);
}

// With neither tenant known there is no name or domain to look anything up by, so admit must
// answer although the lookups are all empty.
TEST(CallAdmissionTable, noTenantOnEitherSideAdmits)
{
    CallAdmission admission(CallAdmission::Lookups{});
    EXPECT_EQ(admission.admit(AdmissionRequest{std::nullopt, std::nullopt, "1", "2", "2"}), AdmissionResult::Admitted);
}

} // namespace
} // namespace VantPBX
