// Ring groups made over REST ring their members through the real PBX: a SIPp caller
// dials the group's number and the SIPp phones registered as members 201 to 203 ring as
// the group's strategy says; an update takes effect on the next call and a destroyed
// group's number is unknown. Part of the click-to-call binary, whose file declares the
// binary's gateway-PBX world.

#include "tests/gateway/GatewayPbxWorld.hpp"
#include "tests/pbx/RingMembers.hpp"

#include "common/util/testing/FreePort.hpp"

#include <map>
#include <memory>
#include <ostream>
#include <vector>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;
using VantPBX::calltest::RingMember;
using VantPBX::calltest::UncalledMember;
namespace fs = std::filesystem;

constexpr const char* kGroup = "300";
const std::vector<std::string> kMembers{"201", "202", "203"};

/// What one member's phone does with a call of the group.
enum class Ring {
    Answers,    // rings and answers; a later CANCEL crossing the answer is ignored
    RingsOut,   // rings until the PBX cancels it
    NotCalled,  // must get no INVITE
};

/// A member's ring for each of 201, 202 and 203.
using Rings = std::vector<Ring>;

/// One tenant with caller 101 and members 201 to 203, made over REST; each member's
/// phone registered once at a port of its own, where every round's SIPp runs.
class GatewayPbxRingGroup : public GatewayPbxTest {
protected:
    void SetUp() override
    {
        GatewayPbxTest::SetUp();
        if (HasFatalFailure())
            return;
        static int sTenants = 0;
        const std::string name = "ringco" + std::to_string(++sTenants);
        mDomain = name + ".vantrel.test";
        mFolder = pbxWorld().scratch() / name;
        fs::create_directories(mFolder);
        mToken = tenantWithDomain(name, mDomain,
                                  R"("capability":{"max_extensions":10,"max_concurrent_calls":10,"max_ring_groups":5,)"
                                  R"("max_virtual_receptionists":5,"max_call_queues":5,"max_conference_rooms":5})");
        ASSERT_FALSE(mToken.empty());
        createExtension(mToken, "101");
        for (const auto& number : kMembers) {
            ASSERT_NO_FATAL_FAILURE(createExtension(mToken, number));
            mPorts[number] = test::freeTcpAndUdpPort();
            std::string output;
            ASSERT_EQ(registerAt(mDomain, number, "200", &output,
                                 "sip:" + number + "@127.0.0.1:" + std::to_string(mPorts[number])),
                      0)
                << output;
        }
    }

    /// A ring-group request with the group's number and `members` (JSON members).
    HttpReply groupRequest(const std::string& route, const std::string& members)
    {
        const auto reply = post("/api/ring_groups/" + route,
                                withToken(mToken, R"("ring_group_number":")" + std::string(kGroup) + "\"" +
                                                      (members.empty() ? "" : "," + members)));
        // The gateway tells the PBX without waiting; its next answered request comes
        // after the PBX took this one (it works the gateway's requests in order).
        const auto barrier = get("/api/call_manager/summary?access_token=" + mAdmin);
        EXPECT_EQ(barrier.status, 200) << barrier.body;
        return reply;
    }

    /// 101 calls the group with `scenario` (the caller's part of it), the members' phones
    /// doing as `rings` says: each phone's scenario ended as written, and the uncalled
    /// ones got no INVITE.
    void callRinging(const Rings& rings, const std::string& callerScenario)
    {
        const fs::path round = mFolder / ("round" + std::to_string(++mRounds));
        fs::create_directories(round);
        std::vector<std::unique_ptr<RingMember>> ringing;
        std::map<std::string, std::unique_ptr<UncalledMember>> uncalled;
        for (std::size_t i = 0; i < kMembers.size(); ++i) {
            const auto& number = kMembers[i];
            if (rings[i] == Ring::NotCalled) {
                uncalled[number] =
                    std::make_unique<UncalledMember>(round, number, scenario("pbx/cancel_uas.xml"), mPorts[number]);
                continue;
            }
            ringing.push_back(std::make_unique<RingMember>(
                round, number,
                std::vector<std::string>{scenario(rings[i] == Ring::Answers ? "pbx/member_uas.xml"
                                                                            : "pbx/member_ring_uas.xml")},
                mPorts[number]));
        }
        std::string output;
        EXPECT_EQ(sipp("caller",
                       {"127.0.0.1:" + std::to_string(sSipPort), "-sf", callerScenario, "-s", kGroup, "-key", "domain",
                        mDomain, "-key", "hops", "70", "-au", "101", "-ap", passwordOf("101"), "-auth_uri",
                        std::string(kGroup) + "@" + mDomain},
                       &output),
                  0)
            << output;
        for (auto& member : ringing)
            EXPECT_EQ(member->finish(), "");
        for (const auto& [number, member] : uncalled)
            EXPECT_EQ(member->invites(), 0U) << number << " was called";
    }
    /// 101's call to the group, answered by a member.
    void callAnswered(const Rings& rings) { callRinging(rings, scenario("pbx/auth_call_uac.xml")); }

    std::string mToken;
    std::string mDomain;
    fs::path mFolder;
    std::map<std::string, std::uint16_t> mPorts;
    int mRounds = 0;
};

/// The create members of a group: `strategy` with `ringTime` seconds a member.
std::string groupMembers(const std::string& strategy, int ringTime, const std::string& members)
{
    return R"("name":"Front desk","ring_time":)" + std::to_string(ringTime) + R"(,"ring_strategy":")" + strategy +
           R"(","no_answer_action":"END_CALL","enable_skip_busy_member":false,"members":)" + members;
}

// ---- one row per strategy

struct StrategyCase {
    const char* name;
    const char* strategy;   // as the REST document names it
    int ringTime;
    Rings rings;
};

std::ostream& operator<<(std::ostream& os, const StrategyCase& c)
{
    return os << c.name;
}

class GatewayPbxRingStrategy : public GatewayPbxRingGroup, public ::testing::WithParamInterface<StrategyCase> {};

TEST_P(GatewayPbxRingStrategy, membersRingAsTheStrategySays)
{
    const auto& c = GetParam();
    const auto made = groupRequest("create", groupMembers(c.strategy, c.ringTime, R"(["201","202","203"])"));
    ASSERT_EQ(made.status, 200) << made.body;
    callAnswered(c.rings);
}

INSTANTIATE_TEST_SUITE_P(
    Strategies, GatewayPbxRingStrategy,
    ::testing::Values(
        // The first member answers at once: the others ring too, and are cancelled.
        StrategyCase{"simultaneous", "RING_SIMULTANEOUSLY", 20, {Ring::Answers, Ring::RingsOut, Ring::RingsOut}},
        // The first rings out its two seconds, the second answers, the third never rings.
        StrategyCase{"prioritizedHunt", "PRIORITIZED_HUNT", 2, {Ring::RingsOut, Ring::Answers, Ring::NotCalled}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- an update, on the next call

struct UpdateCase {
    const char* name;
    const char* created;   // the create members
    Rings before;
    const char* update;    // the update members
    Rings after;
};

std::ostream& operator<<(std::ostream& os, const UpdateCase& c)
{
    return os << c.name;
}

class GatewayPbxRingGroupUpdate : public GatewayPbxRingGroup, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(GatewayPbxRingGroupUpdate, takesEffectOnTheNextCall)
{
    const auto& c = GetParam();
    const auto made = groupRequest("create", c.created);
    ASSERT_EQ(made.status, 200) << made.body;
    {
        SCOPED_TRACE("before the update");
        callAnswered(c.before);
    }
    const auto updated = groupRequest("update", c.update);
    ASSERT_EQ(updated.status, 200) << updated.body;
    SCOPED_TRACE("after the update");
    callAnswered(c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, GatewayPbxRingGroupUpdate,
    ::testing::Values(
        UpdateCase{"newMembers", R"("name":"Desk","ring_strategy":"PRIORITIZED_HUNT","no_answer_action":"END_CALL",)"
                                 R"("enable_skip_busy_member":false,"members":["201"])",
                   {Ring::Answers, Ring::NotCalled, Ring::NotCalled}, R"("members":["203"])",
                   {Ring::NotCalled, Ring::NotCalled, Ring::Answers}},
        UpdateCase{"newStrategy", R"("name":"Desk","ring_strategy":"PRIORITIZED_HUNT","no_answer_action":"END_CALL",)"
                                  R"("enable_skip_busy_member":false,"members":["201","202","203"])",
                   {Ring::Answers, Ring::NotCalled, Ring::NotCalled}, R"("ring_strategy":"RING_SIMULTANEOUSLY")",
                   {Ring::Answers, Ring::RingsOut, Ring::RingsOut}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a destroyed group

TEST_F(GatewayPbxRingGroup, aDestroyedGroupsNumberIsUnknownAndRingsNoMember)
{
    const auto made = groupRequest("create", groupMembers("RING_SIMULTANEOUSLY", 20, R"(["201","202","203"])"));
    ASSERT_EQ(made.status, 200) << made.body;
    {
        SCOPED_TRACE("before the destroy");
        callAnswered({Ring::Answers, Ring::RingsOut, Ring::RingsOut});
    }
    const auto destroyed = groupRequest("destroy", "");
    ASSERT_EQ(destroyed.status, 200) << destroyed.body;
    SCOPED_TRACE("after the destroy");
    callRinging({Ring::NotCalled, Ring::NotCalled, Ring::NotCalled},
                scenario("gateway/auth_call_refused.xml", {{"@STATUS@", "404"}}));
}

} // namespace
} // namespace Vantrel::e2e
