// Call pickup end to end: the runner in this process on the call tests' world (the real
// relay, PostgreSQL and Redis) with SIPp phones. A ringing call to 102 is taken by 103
// dialling "**102": the PBX calls 103 back with a Replaces naming its pickup call, the
// caller is answered from 103's side and 102's fork is cancelled. A call 101 holds is
// taken by 103 dialling "##101": 101's leg ends and the held party is offered 103's media.
// Requests for nothing, or for a call or extension of another tenant, are refused with 404
// and change nothing; a disabled picker is refused with 403.
#include "tests/pbx/CallWorld.hpp"

#include "tests/pbx/RelayedMedia.hpp"

int Vantrel::test::DaoTest::sRedisDatabase = 2;

namespace VantPBX {
namespace {

using namespace std::chrono_literals;
using namespace calltest;
using Vantrel::test::Phone;

constexpr std::uint32_t kFromCaller = 0x63616c6c;
constexpr std::uint32_t kFromPicker = 0x7069636b;
/// How long a picked-up call talks before its caller hangs up: room for the media checks
/// (a fraction of a second) on a loaded machine, which the case then waits out.
constexpr const char* kTalkMs = "10000";

class PbxPickup : public CallWorld {
protected:
    /// A second tenant, for the requests across tenants.
    void beforeRun(RunnerOptions&) override
    {
        mOtherTenant = mCallTenant + "o";
        mOtherDomain = mOtherTenant + ".test";
        ASSERT_NO_FATAL_FAILURE(addTenant(mOtherTenant));
        for (const char* number : {"102", "103"}) {
            Vantrel::ExtensionRecord e;
            e.number = number;
            e.password = "Secret-" + std::string(number);
            e.enabled = true;
            ASSERT_EQ(mDao->createExtension(mOtherTenant, e), DaoResult::Ok) << number;
        }
    }

    /// SIPp calling `service` of the case's tenant (scenarios that name [domain]).
    std::vector<std::string> dialArgs(const fs::path& file, const std::string& service, std::uint16_t rtpPort,
                                      std::uint16_t sipPort = 0)
    {
        auto args = sippArgs(file, sipPort != 0 ? sipPort : Vantrel::test::freeTcpAndUdpPort(), rtpPort);
        args.insert(args.begin(), "127.0.0.1:" + std::to_string(mSipPort));
        for (const auto& extra : {std::string("-s"), service, std::string("-key"), std::string("domain"), mDomain})
            args.push_back(extra);
        return args;
    }

    std::string mOtherTenant;
    std::string mOtherDomain;
};

TEST_F(PbxPickup, ringingCallIsTakenByThePickerAndTheRingingPhoneIsCancelled)
{
    Phone callerPhone;
    Phone pickerPhone;
    const std::uint16_t calleeSip = Vantrel::test::freeTcpAndUdpPort();
    const std::uint16_t answerSip = Vantrel::test::freeTcpAndUdpPort();
    bind("102", calleeSip);
    Sipp callee(mFolder.path(), "callee", sippArgs(scenario("cancel_uas.xml", {}), calleeSip, 0));
    Sipp answering(mFolder.path(), "answering",
                   sippArgs(scenario("pickup_answer_uas.xml", {}), answerSip, pickerPhone.port()));
    Sipp caller(mFolder.path(), "caller",
                dialArgs(scenario("pickup_caller_uac.xml", {{"@TALK_MS@", kTalkMs}}), "102", callerPhone.port()));
    ASSERT_TRUE(note("CALLER RINGING")) << caller.screen() << callee.screen();

    Sipp picker(mFolder.path(), "picker",
                dialArgs(scenario("pickup_ring_uac.xml",
                                  {{"@ANSWER_PORT@", std::to_string(answerSip)}, {"@WAIT_MS@", "1000"}}),
                         "**102", pickerPhone.port()));
    const auto offer = note("PICKER OFFER");
    const auto answer = note("CALLER ANSWER");
    const auto pickupCall = note("PICKUP CALL");
    const auto pickupRinging = note("PICKUP RINGING");
    ASSERT_TRUE(offer && answer && pickupCall && pickupRinging)
        << readFile(notesFile()) << picker.screen() << answering.screen() << caller.screen();

    // The call back names the caller and replaces the picker's own pickup call (RFC 3891:
    // the picker's tag as to-tag, the PBX's as from-tag).
    std::istringstream pickup(*pickupCall);
    std::string skip, callId, pickerTag;
    pickup >> skip >> skip >> callId >> pickerTag;
    std::istringstream ringing(*pickupRinging);
    std::string pbxTag;
    ringing >> skip >> skip >> pbxTag;
    EXPECT_NE(offer->find("from=sip:101@"), std::string::npos) << *offer;
    EXPECT_NE(offer->find("replaces= " + callId + ";"), std::string::npos) << *offer;
    EXPECT_NE(offer->find("to-tag=" + pickerTag), std::string::npos) << *offer;
    EXPECT_NE(offer->find("from-tag=" + pbxTag), std::string::npos) << *offer;

    // Media goes through the relay both ways: each phone is given a relay port, not the other's.
    const int toPicker = portOf(*answer, 3);
    const int toCaller = portOf(*offer, 3);
    EXPECT_NE(toPicker, pickerPhone.port());
    EXPECT_NE(toCaller, callerPhone.port());
    EXPECT_TRUE(talk(callerPhone, static_cast<std::uint16_t>(toPicker), kFromCaller, pickerPhone,
                     static_cast<std::uint16_t>(toCaller), kFromPicker));

    // 102's fork got its CANCEL; the caller's BYE reaches the picker.
    EXPECT_EQ(callee.wait(60s), 0) << callee.screen();
    EXPECT_EQ(picker.wait(60s), 0) << picker.screen();
    EXPECT_EQ(caller.wait(90s), 0) << caller.screen();
    EXPECT_EQ(answering.wait(60s), 0) << answering.screen();
}

TEST_F(PbxPickup, heldCallIsTakenFromTheHolder)
{
    Phone holderPhone;
    Phone heldPhone;
    Phone pickerPhone;
    const std::uint16_t heldSip = Vantrel::test::freeTcpAndUdpPort();
    bind("102", heldSip);
    Sipp held(mFolder.path(), "held", sippArgs(scenario("held_uas.xml", {}), heldSip, heldPhone.port()));
    Sipp holder(mFolder.path(), "holder",
                dialArgs(scenario("pickup_holder_uac.xml", {}), "102", holderPhone.port()));
    ASSERT_TRUE(note("HOLD ANSWERED")) << readFile(notesFile()) << holder.screen() << held.screen();

    // "#" is escaped in a request URI's user part.
    Sipp picker(mFolder.path(), "picker",
                dialArgs(scenario("pickup_held_uac.xml", {{"@TALK_MS@", kTalkMs}}), "%23%23101", pickerPhone.port()));
    const auto answer = note("PICKER ANSWER");
    const auto reoffer = note("HELD REOFFER picker");
    ASSERT_TRUE(answer && reoffer) << readFile(notesFile()) << picker.screen() << held.screen();
    EXPECT_TRUE(note("HOLDER BYE")) << readFile(notesFile()) << holder.screen();
    // The held party is offered the picker's media, both ways, on the port it already sent to.
    EXPECT_NE(reoffer->find("dir=sendrecv."), std::string::npos) << *reoffer;
    const auto first = note("HELD OFFER");
    ASSERT_TRUE(first);
    EXPECT_EQ(portOf(*reoffer, 4), portOf(*first, 3)) << *reoffer << " / " << *first;

    const int toHeld = portOf(*answer, 3);
    const int toPicker = portOf(*reoffer, 4);
    EXPECT_TRUE(talk(pickerPhone, static_cast<std::uint16_t>(toHeld), kFromPicker, heldPhone,
                     static_cast<std::uint16_t>(toPicker), kFromCaller));

    EXPECT_EQ(holder.wait(60s), 0) << holder.screen();
    EXPECT_EQ(picker.wait(90s), 0) << picker.screen();
    EXPECT_EQ(held.wait(60s), 0) << held.screen();
}

/// A pickup request that must be refused, and what rings or is held meanwhile.
enum class Meanwhile { Nothing, Ringing102, Holding101, Paging102 };
struct RefusalCase {
    const char* name;
    Meanwhile meanwhile;
    const char* dialled;
    bool pickerOfOtherTenant;     // From at the other tenant's domain
    bool dialsOtherTenant;        // the request URI at the other tenant's domain
    const char* picker = "103";
    int status = 404;
};
std::ostream& operator<<(std::ostream& os, const RefusalCase& c) { return os << c.name; }

class PbxPickupRefusal : public PbxPickup, public ::testing::WithParamInterface<RefusalCase> {
protected:
    /// Page calls take the relay's page stock as well.
    unsigned relayPorts() override { return 4000; }

    /// Group 300 pages 102 (strategy 5), stored and read by the running PBX.
    void pageGroup()
    {
        ASSERT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->stockSize(RelayStock::kPageKind) > 0; },
                                           60s));
        Vantrel::RingGroupRecord r;
        r.number = "300";
        r.name = "page 300";
        r.ringStrategy = 5;
        r.destAction = 1;
        r.ringTime = 20;
        ASSERT_EQ(mDao->createRingGroup(mCallTenant, r), DaoResult::Ok);
        ASSERT_EQ(mDao->addRingGroupMembers(mCallTenant, "300", {"102"}), DaoResult::Ok);
        ASSERT_TRUE(mRunner->reloadRingGroups());
        ASSERT_TRUE(mRunner->drainCommands(30s));
    }
};

TEST_P(PbxPickupRefusal, isRefusedAndChangesNothing)
{
    const auto& c = GetParam();
    Phone phone;
    std::unique_ptr<Sipp> callee;
    std::unique_ptr<Sipp> caller;
    const std::uint16_t calleeSip = Vantrel::test::freeTcpAndUdpPort();
    bind("102", calleeSip);
    if (c.meanwhile == Meanwhile::Ringing102 || c.meanwhile == Meanwhile::Paging102) {
        if (c.meanwhile == Meanwhile::Paging102) {
            ASSERT_NO_FATAL_FAILURE(pageGroup());
        }
        // 102 rings (as a page member it has not answered yet).
        callee = std::make_unique<Sipp>(mFolder.path(), "callee", sippArgs(scenario("cancel_uas.xml", {}), calleeSip, 0));
        caller = std::make_unique<Sipp>(
            mFolder.path(), "caller",
            dialArgs(scenario("pickup_caller_cancel_uac.xml", {{"@RING_MS@", "3000"}}),
                     c.meanwhile == Meanwhile::Paging102 ? "300" : "102", phone.port()));
        ASSERT_TRUE(note("CALLER RINGING")) << caller->screen() << callee->screen();
    } else if (c.meanwhile == Meanwhile::Holding101) {
        // 101 holds 102 and resumes after a while: the refused request must not end the hold.
        callee = std::make_unique<Sipp>(mFolder.path(), "held",
                                        sippArgs(scenario("held_uas.xml", {}), calleeSip, phone.port()));
        caller = std::make_unique<Sipp>(
            mFolder.path(), "holder",
            dialArgs(scenario("hold_uac.xml", {{"@HELD_MS@", "3000"}, {"@TALK_MS@", "200"}}), "102", phone.port()));
        ASSERT_TRUE(note("HOLD ANSWERED")) << caller->screen() << callee->screen();
    }

    const std::string fromDomain = c.pickerOfOtherTenant ? mOtherDomain : mDomain;
    const std::string dialDomain = c.dialsOtherTenant ? mOtherDomain : mDomain;
    Sipp picker(mFolder.path(), "picker",
                dialArgs(scenario("pickup_refused_uac.xml",
                                  {{"@STATUS@", std::to_string(c.status)}, {"@PICKER@", c.picker},
                                   {"@FROM_DOMAIN@", fromDomain}, {"@DIAL_DOMAIN@", dialDomain}}),
                         c.dialled, phone.port()));
    EXPECT_EQ(picker.wait(60s), 0) << picker.screen() << readFile(notesFile());

    // The call goes on as it was: the caller hears its own CANCEL answered, the holder resumes.
    if (caller) {
        EXPECT_EQ(caller->wait(90s), 0) << caller->screen() << readFile(notesFile());
        EXPECT_EQ(callee->wait(60s), 0) << callee->screen();
    }
    // SIPp writes its notes from a child process it does not wait for: the note may land
    // after SIPp has ended.
    if (c.meanwhile == Meanwhile::Ringing102 || c.meanwhile == Meanwhile::Paging102) {
        EXPECT_TRUE(note("CALLER CANCELLED")) << readFile(notesFile());
    }
    const auto all = readFile(notesFile());
    if (c.meanwhile == Meanwhile::Holding101) {
        EXPECT_EQ(all.find("HELD REOFFER picker"), std::string::npos) << all;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PbxPickupRefusal,
    ::testing::Values(RefusalCase{"nothingRinging", Meanwhile::Nothing, "**102", false, false},
                      RefusalCase{"nothingHeld", Meanwhile::Nothing, "%23%23101", false, false},
                      RefusalCase{"ringingCallOfAnotherTenant", Meanwhile::Ringing102, "**102", true, false},
                      RefusalCase{"extensionOfAnotherTenant", Meanwhile::Ringing102, "**102", false, true},
                      RefusalCase{"heldCallOfAnotherTenant", Meanwhile::Holding101, "%23%23101", true, false},
                      RefusalCase{"ringingIsNoHeldCall", Meanwhile::Ringing102, "%23%23102", false, false},
                      RefusalCase{"heldIsNoRingingCall", Meanwhile::Holding101, "**102", false, false},
                      RefusalCase{"pageMemberIsNotPickedUp", Meanwhile::Paging102, "**102", false, false},
                      // 104 is disabled: it may take no call, as it may place none.
                      RefusalCase{"disabledPickerTakesNoRingingCall", Meanwhile::Ringing102, "**102", false, false,
                                  "104", 403},
                      RefusalCase{"disabledPickerTakesNoHeldCall", Meanwhile::Holding101, "%23%23101", false, false,
                                  "104", 403}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace VantPBX
