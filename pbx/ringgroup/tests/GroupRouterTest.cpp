#include "pbx/ringgroup/GroupRouter.hpp"
#include "pbx/ringgroup/RingGroupManager.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace VantPBX {
namespace {

constexpr const char* kDomain = "rg.test";

sip::Uri uriOf(const std::string& user)
{
    sip::Uri u;
    u.scheme = "sip";
    u.user = user;
    u.host = kDomain;
    return u;
}

/// The call control around the router: registered numbers, busy numbers, the tenant's
/// voicemail number and a clock that moves one second per call.
struct Exchange {
    Exchange()
        : groups(nullptr, nullptr,
                 [](const std::string& name, Vantrel::TenantInfo& out) {
                     if (name != "t1")
                         return false;
                     out.name = "t1";
                     out.domain = kDomain;
                     return true;
                 }),
          router(groups, hooks())
    {
    }

    GroupRouteHooks hooks()
    {
        GroupRouteHooks h;
        h.isInCall = [this](const sip::Uri& aor) { return busy.count(aor.user) > 0; };
        h.findMemberRoute = [this](const sip::Uri& member, TargetList& list) {
            if (registered.count(member.user) == 0)
                return 480;
            sip::Uri contact = member;
            contact.host = "127.0.0.1";
            contact.port = 5000;
            sip::NameAddr to;
            to.uri = member;
            list.addTarget("t1", "t1", contact, to, nullptr);
            return 0;
        };
        h.resolveTarget = [this](const std::string& callId, const sip::NameAddr& caller, const sip::Uri& uri,
                                 TargetList& list) {
            ++resolved;
            if (router.findGroupRoute(callId, caller, uri, list))
                return 0;
            return hooks().findMemberRoute(uri, list);
        };
        h.voicemailNumber = [this](const std::string& domain) { return domain == kDomain ? voicemail : ""; };
        h.now = [this] { return clock; };
        return h;
    }

    RingGroupManager groups;
    GroupRouter router;
    std::set<std::string> registered;
    std::set<std::string> busy;
    std::string voicemail;
    std::uint64_t clock = 1000;
    int resolved = 0;
};

/// "201,202@20": the users rung and the ring time; "-" when the router found nothing.
std::string rung(bool found, const TargetList& list)
{
    if (!found)
        return "-";
    std::ostringstream out;
    for (std::size_t i = 0; i < list.targets().size(); ++i)
        out << (i == 0 ? "" : ",") << list.targets()[i].toAor.uri.user;
    out << "@" << list.ringTime;
    return out.str();
}

struct Step {
    enum class What { NewCall, ReHunt } what;
    std::string expected;
    std::string answeredBy;   // this member answers the call afterwards
};

struct RouteCase {
    std::string name;
    std::int32_t strategy;
    std::int32_t action = 1;
    std::string actionValue;
    bool skipBusy = false;
    std::set<std::string> registered{"201", "202", "203"};
    std::set<std::string> busy;
    std::string caller = "101";
    std::vector<Step> steps;
};
std::ostream& operator<<(std::ostream& os, const RouteCase& c) { return os << c.name; }

class GroupRouteTable : public ::testing::TestWithParam<RouteCase> {};

TEST_P(GroupRouteTable, ringsTheMembersTheStrategyPicks)
{
    const auto& c = GetParam();
    Exchange x;
    x.registered = c.registered;
    x.busy = c.busy;
    x.groups.addGroup(false, "t1", "300", 20, c.strategy, c.action, c.actionValue, c.skipBusy,
                      {"201", "202", "203"});
    sip::NameAddr caller;
    caller.uri = uriOf(c.caller);
    std::optional<TargetList> list;
    int n = 0;
    for (const auto& step : c.steps) {
        ++x.clock;
        if (step.what == Step::What::NewCall) {
            list.emplace(TargetList::Kind::Call);
        } else {
            list->clearTargets();
        }
        const bool found = x.router.findGroupRoute("call", caller, uriOf("300"), *list);
        EXPECT_EQ(rung(found, *list), step.expected) << "step " << n;
        if (!step.answeredBy.empty() && list->mGroupConfig)
            x.router.memberAnswered(*list->mGroupConfig, uriOf(step.answeredBy));
        ++n;
    }
}

using W = Step::What;
INSTANTIATE_TEST_SUITE_P(
    Strategies, GroupRouteTable,
    ::testing::Values(
        RouteCase{"simultaneousRingsEveryoneOnceThenEnds", 1, 1, "", false, {"201", "202", "203"}, {}, "101",
                  {{W::NewCall, "201,202,203@20", ""}, {W::ReHunt, "-", ""}}},
        RouteCase{"simultaneousLeavesOutTheCaller", 1, 1, "", false, {"201", "202", "203"}, {}, "202",
                  {{W::NewCall, "201,203@20", ""}}},
        RouteCase{"simultaneousRepeatRingsWithoutTimer", 1, 7, "", false, {"201", "202", "203"}, {}, "101",
                  {{W::NewCall, "201,202,203@0", ""}}},
        RouteCase{"fixedOrderHuntsOneByOne", 2, 1, "", false, {"201", "202", "203"}, {}, "101",
                  {{W::NewCall, "201@20", ""}, {W::ReHunt, "202@20", ""}, {W::ReHunt, "203@20", ""},
                   {W::ReHunt, "-", ""}}},
        RouteCase{"fixedOrderSkipsBusyAndUnregistered", 2, 1, "", true, {"201", "203"}, {"201"}, "101",
                  {{W::NewCall, "203@20", ""}, {W::ReHunt, "-", ""}}},
        RouteCase{"fixedOrderRepeatStartsOver", 2, 7, "", true, {"201", "203"}, {"201"}, "101",
                  {{W::NewCall, "203@20", ""}, {W::ReHunt, "203@20", ""}}},
        RouteCase{"busyMemberRingsWithoutSkipBusy", 2, 1, "", false, {"201", "202", "203"}, {"201"}, "101",
                  {{W::NewCall, "201@20", ""}}},
        RouteCase{"cyclicMovesOnWithEachCall", 3, 1, "", false, {"201", "202", "203"}, {}, "101",
                  {{W::NewCall, "201@20", ""}, {W::NewCall, "202@20", ""}, {W::NewCall, "203@20", ""},
                   {W::NewCall, "201@20", ""}}},
        RouteCase{"cyclicWithinACallSkipsWhoRang", 3, 1, "", false, {"201", "202", "203"}, {}, "101",
                  {{W::NewCall, "201@20", ""}, {W::ReHunt, "202@20", ""}, {W::NewCall, "203@20", ""}}},
        RouteCase{"leastWorkedPrefersWhoNeverAnswered", 4, 1, "", false, {"201", "202", "203"}, {}, "101",
                  {{W::NewCall, "201@20", "201"}, {W::NewCall, "202@20", "202"}, {W::NewCall, "203@20", "203"},
                   {W::NewCall, "201@20", ""}}},
        RouteCase{"leastWorkedUnansweredKeepsListOrder", 4, 1, "", false, {"201", "202", "203"}, {}, "101",
                  {{W::NewCall, "201@20", ""}, {W::NewCall, "201@20", ""}}},
        RouteCase{"pageRingsEveryoneWithoutTimer", 5, 2, "105", false, {"201", "202", "203", "105"}, {}, "101",
                  {{W::NewCall, "201,202,203@0", ""}, {W::ReHunt, "-", ""}}},
        RouteCase{"overflowToExtensionWhenOnlyTheCallerIsThere", 1, 2, "105", false, {"202", "105"}, {}, "202",
                  {{W::NewCall, "105@0", ""}}},
        RouteCase{"overflowAfterTheHunt", 2, 2, "105", false, {"201", "105"}, {}, "101",
                  {{W::NewCall, "201@20", ""}, {W::ReHunt, "105@0", ""}}},
        RouteCase{"strategyOutOfRangeRingsSimultaneously", 9, 1, "", false, {"201", "202", "203"}, {}, "101",
                  {{W::NewCall, "201,202,203@20", ""}}}));

TEST(GroupRoute, voicemailOverflowCarriesTheMailboxOnlyAfterTheMembersRang)
{
    Exchange x;
    x.voicemail = "199";
    x.registered = {"201", "199"};
    x.groups.addGroup(false, "t1", "300", 20, 1, 5, "200", false, {"201"});
    sip::NameAddr caller;
    caller.uri = uriOf("101");
    for (int call = 0; call < 2; ++call) {
        TargetList list(TargetList::Kind::Call);
        ASSERT_TRUE(x.router.findGroupRoute("c", caller, uriOf("300"), list));
        EXPECT_EQ(rung(true, list), "201@20");
        EXPECT_TRUE(list.groupMailbox);
        EXPECT_FALSE(list.mailboxHeaderAllowed);
        EXPECT_EQ(list.mailboxUri.aor(), "sip:200@rg.test");
        list.clearTargets();
        ASSERT_TRUE(x.router.findGroupRoute("c", caller, uriOf("300"), list));
        EXPECT_EQ(rung(true, list), "199@0");
        EXPECT_TRUE(list.mailboxHeaderAllowed);
        EXPECT_EQ(list.mailboxUri.aor(), "sip:200@rg.test");
        EXPECT_EQ(x.groups.findGroup(uriOf("300"))->noAnswerUri.user, "200");
    }
}

TEST(GroupRoute, overflowLoopStopsAtTheTwentyFirst)
{
    Exchange x;
    x.groups.addGroup(false, "t1", "300", 20, 1, 3, "301", false, {"201"});
    x.groups.addGroup(false, "t1", "301", 20, 2, 3, "300", false, {"202"});
    sip::NameAddr caller;
    caller.uri = uriOf("101");
    TargetList list(TargetList::Kind::Call);
    EXPECT_FALSE(x.router.findGroupRoute("c", caller, uriOf("300"), list));
    EXPECT_EQ(x.resolved, GroupRouter::kMaxHunts);
    EXPECT_TRUE(list.targets().empty());
    // A member that registers breaks the loop at once.
    x.registered = {"202"};
    x.resolved = 0;
    TargetList again(TargetList::Kind::Call);
    ASSERT_TRUE(x.router.findGroupRoute("c", caller, uriOf("300"), again));
    EXPECT_EQ(rung(true, again), "202@20");
    EXPECT_EQ(again.huntCounter, 0);
}

TEST(GroupRoute, pageIsRefusedToClickToCallAndUnknownGroupsAreNoGroups)
{
    Exchange x;
    x.groups.addGroup(false, "t1", "300", 20, 5, 1, "", false, {"201", "202"});
    sip::NameAddr caller;
    caller.uri = uriOf("101");
    TargetList click(TargetList::Kind::ClickToCall);
    EXPECT_FALSE(x.router.findGroupRoute("c", caller, uriOf("300"), click));
    TargetList call(TargetList::Kind::Call);
    EXPECT_FALSE(x.router.findGroupRoute("c", caller, uriOf("399"), call));
}

} // namespace
} // namespace VantPBX
