// The call side of the server against SIPp: the queue's account registers at a SIPp
// standing in for the PBX (its registrar and the queue's ring group), SIPp callers are
// answered or refused busy, the waiting ones are listed over the management service in
// the order they came, and a ready caller is handed over to the agent who answers.
#include "callqueue/CallQueueManager.hpp"
#include "callqueue/tests/CallQueueWorld.hpp"
#include "callqueue/tests/TestFiles.hpp"
#include "callqueue/tests/TestWav.hpp"
#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "media/file/WavFile.hpp"
#include "tests/pbx/Sipp.hpp"

#include "VtTestPaths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Vantrel::callqueue::test {
namespace {

using namespace std::chrono_literals;
using VantPBX::calltest::Sipp;
namespace Cq = Vantrel::callqueueserver;
namespace Common = Vantrel::CommonServer;

constexpr const char* kQueuePort = "8916";  // the first of the server's local SIP ports

std::string scenario(const std::string& name)
{
    return std::string(VT_SOURCE_DIR) + "/callqueue/tests/data/" + name;
}

class CallSide : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::access("/usr/bin/sipp", X_OK), 0) << "sip-tester is a test dependency";
        std::string error;
        ASSERT_TRUE(mWorld.prepare(error)) << error;
        mWorld.writeSystemIni(Vantrel::test::freeTcpPort());
        media::WavWriter writer;
        ASSERT_EQ(writer.open((mWorld.prompts() / "hold.wav").string(), 8000), media::WavResult::Ok);
        const std::vector<std::int16_t> tone(8000, 1200);
        ASSERT_EQ(writer.write(tone.data(), tone.size()), media::WavResult::Ok);
        ASSERT_EQ(writer.close(), media::WavResult::Ok);
    }

    /// The PBX stand-in on a port of its own, then the server with queue 8001 of tenant t1;
    /// with `introPrompt` its callers hear "I.wav" in full before they wait.
    void start(const std::string& pbxScenario, int maxWaitSeconds, bool introPrompt = false)
    {
        const auto port = Vantrel::test::freeTcpAndUdpPort();
        mPbx = std::make_unique<Sipp>(mWorld.bin(), "pbx",
                                      std::vector<std::string>{"-sf", scenario(pbxScenario), "-i", "127.0.0.1", "-p",
                                                               std::to_string(port), "-t", "u1", "-trace_msg", "-message_file", (mWorld.bin() / "pbx-messages.txt").string()});
        auto queue = fileQueue("8001");
        for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                 {R"("enableIntroPrompt":true)", introPrompt ? R"("enableIntroPrompt":true)" : R"("enableIntroPrompt":false)"},
                 {R"("onholdMusicdiskname":"H.wav")", R"("onholdMusicdiskname":"hold.wav")"},
                 {R"("maxCallers":5)", R"("maxCallers":2)"},
                 {R"("ringStrategy":2)", R"("ringStrategy":1)"},
                 {R"("enableAnnouncePosition":true)", R"("enableAnnouncePosition":false)"},
                 {R"("maxWaitTime":60)", R"("maxWaitTime":)" + std::to_string(maxWaitSeconds)}}) {
            queue = replaced(queue, from, to);
        }
        writeText(mWorld.configFile(), replaced(replaced(configFile(queue), R"("10.0.0.1")", R"("127.0.0.1")"),
                                                R"("sipPort":5060)", R"("sipPort":)" + std::to_string(port)));
        auto options = mWorld.options();
        options.sip = makeUserAgentSipLibrary();
        mManager = std::make_unique<CallQueueManager>(std::move(options));
        ASSERT_EQ(mManager->start(), 0);
        ASSERT_TRUE(Vantrel::test::waitFor(
            [&] {
                auto* live = mManager->liveQueue("t1", "8001");
                return live != nullptr && live->registered();
            },
            30s))
            << mPbx->screen();
        mStub = mWorld.stub(mManager->listenPort());
        ASSERT_NE(mStub, nullptr);
    }

    /// A SIPp caller from a port of its own; `listed` is how the wait list names it. Its
    /// From has `scheme` (caller_waits.xml).
    std::unique_ptr<Sipp> caller(const std::string& name, const std::string& file = "caller_waits.xml",
                                 std::string* listed = nullptr, const std::string& scheme = "sip")
    {
        const auto port = std::to_string(Vantrel::test::freeTcpAndUdpPort());
        if (listed != nullptr) {
            *listed = "c" + port + "@127.0.0.1/Caller " + port;
        }
        return std::make_unique<Sipp>(
            mWorld.bin(), name,
            std::vector<std::string>{"-sf", scenario(file), "-s", "8001", std::string("127.0.0.1:") + kQueuePort, "-i",
                                     "127.0.0.1", "-p", port, "-m", "1",
                                     "-t", "u1", "-key", "rtp_port",
                                     std::to_string(Vantrel::test::freeUdpPortBlock(2)), "-key", "from_scheme", scheme});
    }

    /// The waiting callers of queue 8001 as "address/name" texts, in line order.
    std::vector<std::string> waitList()
    {
        Cq::ServerWaitListReq request;
        request.set_tenantid("t1");
        request.set_queue_number("8001");
        Cq::ServerWaitListRep reply;
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 10s);
        std::vector<std::string> list;
        if (!mStub->ServerWaitList(&context, request, &reply).ok() || reply.retcode() != 0) {
            list.push_back("refused");
            return list;
        }
        for (const auto& member : reply.members()) {
            list.push_back(member.extesionid() + "/" + member.displayname());
        }
        return list;
    }

    bool waitForList(std::size_t count)
    {
        return Vantrel::test::waitFor([&] { return waitList().size() == count; }, 30s);
    }

    /// A caller whose From has `scheme` waits, the agent answers and takes the REFER:
    /// `target` is its Refer-To as the agent got it, `listed` how the wait list named it.
    void handOver(const std::string& scheme, std::string& target, std::string* listed = nullptr)
    {
        ASSERT_NO_FATAL_FAILURE(start("pbx_ring_group_answers.xml", 8));
        std::string name;
        auto waiting = caller("waiting", "caller_waits.xml", &name, scheme);
        if (listed != nullptr) {
            *listed = name;
        }
        // The stand-in cannot end the caller's call as the PBX does once the agent's phone
        // replaced it: the caller's maximum wait ends it, and the agent's call with it.
        ASSERT_TRUE(Vantrel::test::waitFor([&] { return mPbx->log().find("HANDED OVER") != std::string::npos; }, 30s))
            << mPbx->log() << pbxErrors() << waiting->screen();
        EXPECT_EQ(waiting->wait(60s), 0) << waiting->screen();
        const auto log = mPbx->log();
        const auto refer = log.find("REFER TO ");
        ASSERT_NE(refer, std::string::npos) << log;
        target = log.substr(refer, log.find('\n', refer) - refer);
        EXPECT_TRUE(waitForList(0)) << "a caller handed over waits no more";
    }

    [[nodiscard]] std::string pbxErrors() const { return readText((mWorld.bin() / "pbx-errors.txt").string()); }

    CallQueueWorld mWorld;
    std::unique_ptr<Sipp> mPbx;
    std::unique_ptr<CallQueueManager> mManager;
    std::unique_ptr<CallQueueServerRPC::Stub> mStub;
};

TEST_F(CallSide, callersAreAnsweredListedInOrderRefusedWhenFullAndHungUpAtTheirMaximumWait)
{
    ASSERT_NO_FATAL_FAILURE(start("pbx_ring_group_rings.xml", 12));
    std::string firstName;
    std::string secondName;
    auto first = caller("first", "caller_waits.xml", &firstName);
    ASSERT_TRUE(waitForList(1)) << first->screen();
    auto second = caller("second", "caller_waits.xml", &secondName);
    ASSERT_TRUE(waitForList(2)) << second->screen();
    EXPECT_EQ(waitList(), (std::vector<std::string>{firstName, secondName})) << "in the order they came";

    auto late = caller("late", "caller_refused.xml");
    EXPECT_EQ(late->wait(60s), 0) << "a third caller finds both lines taken: " << late->screen();

    // The ready callers made the queue ring its group, one call at a time.
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return mPbx->log().find("RING GROUP CALL sip:700@t1.example") != std::string::npos; }, 30s))
        << mPbx->log();

    // Nobody answers: the maximum wait ends both waits, and the ring group's call is
    // cancelled once no caller is left.
    EXPECT_EQ(first->wait(60s), 0) << first->screen();
    EXPECT_EQ(second->wait(60s), 0) << second->screen();
    EXPECT_TRUE(waitForList(0));
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return mPbx->log().find("RING GROUP CANCELLED") != std::string::npos; }, 30s))
        << mPbx->log();
}

// An intro prompt that cannot be played (its download failed) reports no end: the caller
// is not left out of the line in silence, but waits with the hold music at once.
TEST_F(CallSide, aCallerWhoseIntroPromptCannotBePlayedJoinsTheLineAtOnce)
{
    ASSERT_FALSE(std::filesystem::exists(mWorld.prompts() / "I.wav"));
    ASSERT_NO_FATAL_FAILURE(start("pbx_ring_group_rings.xml", 12, true));
    std::string name;
    auto waiting = caller("waiting", "caller_waits.xml", &name);
    ASSERT_TRUE(waitForList(1)) << waiting->screen();
    EXPECT_EQ(waitList(), std::vector<std::string>{name});
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return mPbx->log().find("RING GROUP CALL sip:700@t1.example") != std::string::npos; }, 30s))
        << mPbx->log();
    EXPECT_EQ(waiting->wait(60s), 0) << "its maximum wait ends it: " << waiting->screen();
}

// Whether a caller waits for the whole intro is read when the intro ends: one turned
// off while it played still brings the caller into the line (it was not there yet).
TEST_F(CallSide, aCallerJoinsTheLineAfterItsIntroWhenPlayingItInFullWasTurnedOffMeanwhile)
{
    writeWav((mWorld.prompts() / "I.wav").string(), 900, 6 * 8000);
    ASSERT_NO_FATAL_FAILURE(start("pbx_ring_group_rings.xml", 40, true));
    std::string name;
    auto waiting = caller("waiting", "caller_waits.xml", &name);
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return mManager->liveQueue("t1", "8001")->callerCount() == 1; }, 30s))
        << waiting->screen();
    EXPECT_EQ(waitList(), std::vector<std::string>{}) << "the intro is heard in full first";

    Cq::ServerUpdateReq request;
    request.set_tenantid("t1");
    request.set_data(R"({"queue_number":"8001","enable_play_full_intro":false})");
    Common::ServerRep reply;
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 10s);
    ASSERT_TRUE(mStub->ServerUpdate(&context, request, &reply).ok());
    ASSERT_EQ(reply.retcode(), 0U) << reply.description();
    mManager->waitForJobs();

    EXPECT_TRUE(Vantrel::test::waitFor([&] { return waitList() == std::vector<std::string>{name}; }, 20s))
        << "the caller stays out of the line after its intro";
    mManager.reset();
    EXPECT_EQ(waiting->wait(60s), 0) << waiting->screen();
}

// A maximum wait too long for the countdown's milliseconds is as good as none: the caller
// waits (the ring group is rung for it) instead of being hung up at the first turn.
TEST_F(CallSide, aMaximumWaitOfMoreThan24DaysDoesNotEndTheWaitAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(start("pbx_ring_group_rings.xml", 3'000'000));
    std::string name;
    auto waiting = caller("waiting", "caller_waits.xml", &name);
    ASSERT_TRUE(waitForList(1)) << waiting->screen();
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return mPbx->log().find("RING GROUP CALL sip:700@t1.example") != std::string::npos; }, 30s))
        << "the caller was hung up before the ring group was rung: " << mPbx->log();
    EXPECT_EQ(waitList(), std::vector<std::string>{name});
    mManager.reset();
    EXPECT_EQ(waiting->wait(60s), 0) << waiting->screen();
}

// The tenant is removed while its caller hears the hold music from the file: the call
// ends, the file stays, and the server goes on serving.
TEST_F(CallSide, removingTheTenantOfAWaitingCallerEndsTheCall)
{
    ASSERT_NO_FATAL_FAILURE(start("pbx_ring_group_rings.xml", 3'000'000));
    std::string name;
    auto waiting = caller("waiting", "caller_waits.xml", &name);
    ASSERT_TRUE(waitForList(1)) << waiting->screen();
    Common::DestroyTenantReq request;
    request.set_tenantid("t1");
    Common::ServerRep reply;
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 10s);
    ASSERT_TRUE(mStub->DestroyTenant(&context, request, &reply).ok());
    EXPECT_EQ(reply.retcode(), 0U);
    EXPECT_EQ(waiting->wait(60s), 0) << waiting->screen();
    mManager->waitForJobs();
    EXPECT_EQ(mManager->liveCount(), 0U);
    EXPECT_TRUE(std::filesystem::exists(mWorld.prompts() / "hold.wav"));
    EXPECT_TRUE(std::filesystem::is_directory(mWorld.prompts()));
    EXPECT_EQ(waitList(), std::vector<std::string>{"refused"}) << "the tenant is gone";
}

// A PBX keeps a shortest registration time: its 423 after the answered challenge is
// followed by a REGISTER of that time with the next CSeq, which it accepts.
TEST_F(CallSide, aRegistrarsLongerExpiryIsTakenAfterItsChallenge)
{
    ASSERT_NO_FATAL_FAILURE(start("registrar_min_expires.xml", 8));
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return mPbx->log().find("REGISTERED FOR 60") != std::string::npos; }, 30s))
        << mPbx->log() << pbxErrors();
    const auto log = mPbx->log();
    EXPECT_NE(log.find("ANSWERED WITH CSEQ 2 REGISTER"), std::string::npos) << log;
    EXPECT_NE(log.find("AGAIN WITH CSEQ 3 REGISTER FOR 60"), std::string::npos) << log;
}

TEST_F(CallSide, theWaitingCallerIsHandedOverToTheAgentWhoAnswers)
{
    std::string target;
    ASSERT_NO_FATAL_FAILURE(handOver("sip", target));
    EXPECT_NE(target.find("sip:c"), std::string::npos) << "the REFER names the caller: " << target;
    EXPECT_NE(target.find("Replaces="), std::string::npos) << "and replaces the caller's call: " << target;
}

// The agent's phone refuses the REFER: no transfer report follows, so the queue lets the
// agent's call go at once instead of holding the agent until the caller's maximum wait.
TEST_F(CallSide, anAgentWhosePhoneRefusesTheHandOverIsReleasedAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(start("pbx_ring_group_refuses_refer.xml", 40));
    std::string name;
    auto waiting = caller("waiting", "caller_waits.xml", &name);
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return mPbx->log().find("REFER TO ") != std::string::npos; }, 30s))
        << mPbx->log() << pbxErrors() << waiting->screen();
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return mPbx->log().find("AGENT RELEASED") != std::string::npos; }, 15s))
        << "the agent's call is held after its phone refused the transfer: " << mPbx->log() << pbxErrors();
    EXPECT_EQ(mManager->liveQueue("t1", "8001")->callerCount(), 1U) << "the caller stays on hold";
    mManager.reset();
    EXPECT_EQ(waiting->wait(60s), 0) << waiting->screen();
}

// A caller's sips: address is read whole, not as a user named "sips".
TEST_F(CallSide, aSipsCallerIsHandedOverUnderItsOwnSipsAddress)
{
    std::string listed;
    std::string target;
    ASSERT_NO_FATAL_FAILURE(handOver("sips", target, &listed));
    const auto address = listed.substr(0, listed.find('/'));
    EXPECT_NE(target.find("sips:" + address), std::string::npos) << "the REFER names the caller: " << target;
    EXPECT_NE(target.find("Replaces="), std::string::npos) << target;
}

} // namespace
} // namespace Vantrel::callqueue::test
