// A receptionist's calls over the linked SIP library against SIPp: it registers, answers,
// collects keys sent by SIP INFO and acts on them: hanging up, calling a transfer target
// and handing the caller over, or asking a tenant's HTTP endpoint (a real local server).
#include "receptionist/PBXIVR.hpp"
#include "receptionist/UserAgentSipLibrary.hpp"

#include "VtTestPaths.hpp"
#include "common/util/CommandThread.hpp"
#include "common/util/testing/ChildProcess.hpp"
#include "common/util/testing/FileText.hpp"
#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/TempDir.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "sip/tests/support/SippProcess.hpp"
#include "sipua/events/SipEventType.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Vantrel::receptionist {
namespace {

using namespace std::chrono_literals;
namespace vj = VantIVR_JSON;

std::string data(const std::string& name)
{
    return std::string(VT_SOURCE_DIR) + "/receptionist/tests/data/" + name;
}

using Vantrel::test::readFile;

// The latest 64 of the keys caller_keys_long_run.xml sends ("1" ten times, then "9" seventy).
const std::string kLongRun(64, '9');

// One row of kCases. Rows fill the fields by position and leave the rest to the defaults, so a new
// field belongs at the end; inserted earlier, it would shift the values of the existing rows.
struct CallCase {
    const char* name;
    const char* callerScenario;
    const char* key;
    // Passed to SIPp as -m, so the registrar exits by itself after this many calls. A transfer
    // that is never placed leaves a count of 2 unfinished, and the case cannot pass.
    int registrarCalls;   // the REGISTER, and the transfer call when one is placed
    // Searched for as a substring of the endpoint's log.
    const char* request;  // what the endpoint must have been asked; empty: not asked
    const char* exchangeScenario = "pbx_registrar_target.xml";
    const char* handOver = "200 OK"; // the final status the caller reports for a hand-over
    const char* endpointAnswer = R"({"status_code":200,"action":"hangup"})";
    const char* endpointStatus = "200"; // the HTTP status the endpoint answers with
    // Passed to SIPp as -d, the default length of a scenario's pauses in milliseconds.
    const char* targetDelayMs = "0";    // a slow target's wait before it rings, and again before it answers
    bool timeoutTransfers = false;      // the no-input time-out (3 s) calls 201 instead of repeating the menu
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the struct's raw bytes.
void PrintTo(const CallCase& call, std::ostream* out)
{
    *out << call.name;
}

// Runs the room on the real SIP library with a local HTTP endpoint. The library's event thread and
// the ticker both enter the room, each holding mRoomMutex, so the room sees one of them at a time.
class ReceptionistCalls : public ::testing::TestWithParam<CallCase> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::access(sip::test::kSipp.c_str(), X_OK), 0) << "sip-tester is a test dependency";
        ASSERT_EQ(::access("/usr/bin/python3", X_OK), 0) << "python3 is a test dependency";
        mEndpoint = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", data("url_endpoint.py"), std::to_string(mHttpPort),
                                     mFolder.file("requests.log"), GetParam().endpointAnswer,
                                     GetParam().endpointStatus},
            mFolder.file("endpoint.out"));
        ASSERT_TRUE(mEndpoint->started());
        // Set before initialize starts the event thread, because the library reads its handler
        // without a lock. An outgoing call's events carry the account that placed it, so those of
        // a transfer call pass this filter too. Events that come before the test has made the room
        // are ignored.
        mLibrary->setEventHandler([this](const HostEvent& event) {
            std::lock_guard lock(mRoomMutex);
            if (mRoom && mRoom->accountId() == event.userId)
                mRoom->onEvent(event);
        });
        ASSERT_EQ(mLibrary->initialize(), 0);
        mTicker.start();
    }

    void TearDown() override
    {
        // The ticker stops first, then the room goes while the library it was given is still
        // initialised. Events that arrive between the reset and uninitialize find no room and are
        // ignored.
        mTicker.stop();
        {
            std::lock_guard lock(mRoomMutex);
            mRoom.reset();
        }
        mLibrary->uninitialize();
    }

    vj::IVRRoom record() const
    {
        vj::IVRRoom room;
        room.setExtension("8100", "secret-8100");
        room.setDomain("127.0.0.1");
        room.setName("Front");
        room.setKeyAction("key1", {vj::kEndCall, ""});
        room.setKeyAction("key2", {vj::kConnectToExtension, "201"});
        if (GetParam().timeoutTransfers) {
            room.timeout = {vj::kConnectToExtension, "201", 3};
        }
        const std::string endpoint = "http://127.0.0.1:" + std::to_string(mHttpPort) + "/next";
        vj::URLAction get;
        get.actionType = "DTMF";
        get.name = get.id = "lookup";
        get.dtmfList = "3";
        get.enable = true;
        get.method = "get";
        get.requestUrl = endpoint;
        // The same header name twice: the expected requests show [front,desk], so both values have
        // to be sent, in this order.
        get.requestHeads.emplace("X-Tenant", "front");
        get.requestHeads.emplace("X-Tenant", "desk");
        EXPECT_TRUE(room.addURLAction(get));
        // A copy of the GET action, so it keeps the address, the headers and the enabled flag;
        // only what differs is set below. Name and id change together to keep the actions
        // distinct.
        vj::URLAction post = get;
        post.name = post.id = "report";
        post.dtmfList = "4";
        post.method = "POST";
        // No password goes with it, and the expected JSON body still carries "password":"" because
        // a POST names every field. A GET would leave the empty one out.
        post.username = "desk";
        EXPECT_TRUE(room.addURLAction(post));
        vj::URLAction run = get;
        run.name = run.id = "run";
        // Tells the latest digits from the first: of the 80 sent, the last 64 are all nines and
        // equal this list, while the first 64 would be ten ones and 54 nines.
        run.dtmfList = kLongRun;
        EXPECT_TRUE(room.addURLAction(run));
        return room;
    }

    /// The manager's server-wide lines, counted.
    LinePool lines()
    {
        // Taking a line always succeeds, as the count is at least 1 after the increment, so no
        // call is refused for want of one. Back at 0, the counter shows that each line taken was
        // returned.
        return {[this] { return ++mLinesTaken > 0; }, [this] { --mLinesTaken; }};
    }

    std::uint16_t mHttpPort = test::freeTcpPort();
    test::TempDir mFolder{"vrcalls"};
    std::unique_ptr<test::ChildProcess> mEndpoint;
    std::unique_ptr<SipLibrary> mLibrary = makeUserAgentSipLibrary();
    // Declared before mRoom and so destroyed after it: the room's line callbacks write to this
    // counter.
    std::atomic<int> mLinesTaken{0};
    std::mutex mRoomMutex;
    std::unique_ptr<PBXIVR> mRoom; // guarded by mRoomMutex
    // The manager's twice-a-second tick of its rooms: the calls' no-input clocks.
    CommandThread mTicker{"receptionist tick", 1, 500ms, [this] {
                              // This thread is the last member and so the first destroyed, before
                              // the mutex and the room that its task uses.
                              std::lock_guard lock(mRoomMutex);
                              if (mRoom)
                                  mRoom->onTimerTick();
                          }};
};

// The registrar has to listen before the room goes online, and the caller starts only once the
// room is registered. Each SIPp process exits with 0 only when its scenario ran as written, so the
// two exit codes check the SIP exchange; the endpoint's log checks the HTTP side.
TEST_P(ReceptionistCalls, aCallerIsAnsweredAndTheKeysAreFollowed)
{
    const auto& param = GetParam();
    const std::uint16_t registrarPort = sip::test::freePort();
    sip::test::Sipp registrar({"-sf", data(param.exchangeScenario), "-m", std::to_string(param.registrarCalls),
                               "-d", param.targetDelayMs, "-t", "u1", "-i", "127.0.0.1", "-p",
                               std::to_string(registrarPort)});
    {
        // The event thread and the ticker are already running. Holding the lock until online
        // returns keeps them out of a room that is still being set up.
        std::lock_guard lock(mRoomMutex);
        mRoom = std::make_unique<PBXIVR>(100, record(), mFolder.path() + "/", lines());
        ASSERT_TRUE(mRoom->online(*mLibrary, "127.0.0.1", registrarPort, "udp"));
    }
    // online only starts the registration; its result arrives later as an event on the library's
    // event thread.
    ASSERT_TRUE(test::waitFor([&] { return mRoom->registered(); }, 20s)) << registrar.output();

    // Each -key pair defines a keyword that the scenario file can use in its messages, which lets
    // several cases share one scenario with different keys and final statuses.
    sip::test::Sipp caller({"-sf", data(param.callerScenario), "-s", "8100", "-key", "key", param.key, "-key",
                            "handover", param.handOver, "-key", "media_port", std::to_string(sip::test::freePort()),
                            "-m", "1", "-t", "u1", "-i", "127.0.0.1", "-p", std::to_string(sip::test::freePort()),
                            "127.0.0.1:8922"});
    EXPECT_EQ(caller.wait(), 0) << caller.output();
    EXPECT_EQ(registrar.wait(), 0) << registrar.output();
    // Polled, because the caller's process can exit before the end of the call has passed through
    // the event thread. The line count below is read after the room has no calls left.
    EXPECT_TRUE(test::waitFor([&] { return mRoom->activeCalls() == 0; }, 10s)) << "the room forgets the call";
    EXPECT_EQ(mLinesTaken.load(), 0) << "the call's line is given back";

    const std::string requests = readFile(mFolder.file("requests.log"));
    if (std::string(param.request).empty()) {
        EXPECT_EQ(requests, "");
    } else {
        EXPECT_NE(requests.find(param.request), std::string::npos) << requests;
        // The account's password in record() contains this word, so finding it in the log would
        // mean that the password went out with a request.
        EXPECT_EQ(requests.find("secret"), std::string::npos) << "no account secret leaves";
    }
}

// In the expected GET lines the space right after account_name=Front ends the address, so an added
// username or password parameter would break the match. Some rows repeat default values only to
// reach a later field. The error-status row answers with HTTP 404 but a status_code of 200 in the
// body, and its registrar count of 2 demands that the transfer is still placed.
const CallCase kCases[] = {
    {"keyOneEndsTheCall", "caller_keys_hung_up.xml", "1", 1, ""},
    {"keyTwoCallsTheTargetAndHandsTheCallerOver", "caller_keys_transferred.xml", "2", 2, ""},
    {"aHandOverThatFailsAfterItWasAcceptedEndsTheCallToTheTarget", "caller_keys_transferred.xml", "2", 2, "",
     "pbx_registrar_target_hung_up.xml", "503 Service Unavailable"},
    {"aRefusedHandOverEndsTheCallToTheTargetAndTheCallerStays", "caller_keys_refer_refused.xml", "2", 2, "",
     "pbx_registrar_target_hung_up.xml"},
    {"aGetActionAsksTheEndpointWhichHangsUp", "caller_keys_hung_up.xml", "3", 1,
     "GET /next?from=caller&to=8100&input=3&from_name=Front%20Desk%20Caller&account_name=Front [front,desk] "},
    {"anEndpointsErrorStatusStillCarriesItsReply", "caller_keys_transferred.xml", "3", 2,
     "GET /next?from=caller&to=8100&input=3&from_name=Front%20Desk%20Caller&account_name=Front [front,desk] ",
     "pbx_registrar_target.xml", "200 OK", R"({"status_code":200,"action":"transfer","destination":"201"})", "404"},
    {"aPostActionSendsTheCallAsJson", "caller_keys_hung_up.xml", "4", 1,
     R"(POST /next [front,desk] {"from":"caller","to":"8100","input":"4","from_name":"Front Desk Caller",)"
     R"("account_name":"Front","username":"desk","password":""})"},
    {"keysDuringTheRingBackChangeNeitherTheTargetNorTheHandOver", "caller_keys_during_ringback.xml", "2", 2, "",
     "pbx_registrar_slow_target.xml", "200 OK", R"({"status_code":200,"action":"hangup"})", "200", "1000"},
    {"aLongRunOfKeysKeepsItsLatestDigits", "caller_keys_long_run.xml", "9", 1,
     "GET /next?from=caller&to=8100&input=9999999999999999999999999999999999999999999999999999999999999999&"
     "from_name=Front%20Desk%20Caller&account_name=Front [front,desk] "},
    {"anAnsweredCallWhoseAnswerIsUnusableIsForgotten", "caller_answer_unusable.xml", "1", 1, ""},
    {"aTimeOutTransferWaitsForASlowTargetToRing", "caller_waits_transferred.xml", "2", 2, "",
     "pbx_registrar_slow_target.xml", "200 OK", R"({"status_code":200,"action":"hangup"})", "200", "1000", true},
};

// The name becomes part of the test's name, so it has to be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(Keys, ReceptionistCalls, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

/// Stands in for the library where the test plays the exchange's part itself: it answers
/// every call and remembers the targets the room calls.
class ScriptedSipLibrary final : public SipLibrary {
public:
    std::int32_t initialize() override { return 0; }
    void uninitialize() override {}
    std::int32_t setRtpPortRange(int, int, int, int) override { return 0; }
    std::int32_t addAccount(const SipAccount&) override { return 0; }
    void removeAccount(std::int32_t) override {}
    // Accepts the registration but reports nothing; the test sends the success event itself.
    std::int32_t registerAccount(std::int32_t, int) override { return 0; }
    std::int32_t answerCall(int) override { return 0; }
    std::int32_t hangUp(int) override { return 0; }
    std::int32_t call(std::int32_t, const std::string& callee, const std::string&, const std::string&) override
    {
        std::lock_guard lock(mMutex);
        mCalled.push_back(callee);
        // The first call gets 1001 and the second 1002: positive, as a session must be, and clear
        // of the caller's session 1.
        return 1000 + static_cast<std::int32_t>(mCalled.size());
    }
    std::vector<std::string> called() const
    {
        // Returns a copy under the lock, since the room may place a call from another thread while
        // the test polls.
        std::lock_guard lock(mMutex);
        return mCalled;
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mCalled; // guarded by mMutex
};

// While a URL action's endpoint is asked the no-input clock waits for its reply: run out
// meanwhile, the time-out's transfer would call its target and the reply's transfer then
// a second one for the same caller.
TEST(ReceptionistUrlAction, theNoInputClockWaitsForTheEndpointsReply)
{
    test::TempDir folder{"vrslow"};
    const std::uint16_t port = test::freeTcpPort();
    test::ChildProcess endpoint({"/usr/bin/python3", data("url_endpoint.py"), std::to_string(port),
                                 folder.file("requests.log"),
                                 R"({"status_code":200,"action":"transfer","destination":"202"})", "200", "2"},
                                folder.file("endpoint.out"));
    ASSERT_TRUE(endpoint.started());
    // A started process need not be listening yet. Once the port can no longer be bound, the
    // endpoint holds it and the request will not be refused.
    ASSERT_TRUE(test::waitFor([&] { return !test::canBindLoopback(SOCK_STREAM, port); }, 10s));

    vj::IVRRoom record;
    record.setExtension("8100", "secret-8100");
    record.setDomain("127.0.0.1");
    record.setName("Front");
    // The time-out calls 201 and the endpoint's reply names 202, so the recorded target tells
    // which of the two placed the call.
    record.timeout = {vj::kConnectToExtension, "201", 1};
    vj::URLAction ask;
    ask.actionType = "DTMF";
    ask.name = ask.id = "ask";
    ask.dtmfList = "3";
    ask.enable = true;
    ask.method = "get";
    ask.requestUrl = "http://127.0.0.1:" + std::to_string(port) + "/next";
    // Longer than the endpoint's 2 s, so the request ends with the reply and not with its own
    // time-out.
    ask.requestTimeout = 5;
    ASSERT_TRUE(record.addURLAction(ask));
    // Declared before the room, which is given a reference to it, and so destroyed after it.
    ScriptedSipLibrary library;
    PBXIVR room(100, record, folder.path() + "/");
    ASSERT_TRUE(room.online(library, "127.0.0.1", 5060, "udp"));
    // Feeds the room directly on the test's thread, without the account filter of the fixture. The
    // two addresses supply the user parts that the request must show as from=caller and to=8100.
    const auto event = [&room](int type, int session, int tone = -1) {
        HostEvent happened;
        happened.type = type;
        happened.sessionId = session;
        happened.dtmfTone = tone;
        happened.caller = "sip:caller@127.0.0.1";
        happened.callee = "sip:8100@127.0.0.1";
        room.onEvent(happened);
    };
    // The order a real call has: registered, incoming, connected, then keys.
    event(SIP_REGISTER_SUCCESS, 0);
    event(SIP_INVITE_INCOMING, 1);
    event(SIP_INVITE_CONNECTED, 1);
    event(SIP_RECV_DTMF_TONE, 1, 3);
    event(SIP_RECV_DTMF_TONE, 1, 11); // "#": the input is acted on at once
    // The endpoint thinks for 2 s, twice the call's clock.
    for (int tick = 0; tick < 4; ++tick) {
        // Four ticks 500 ms apart make 2 s. A clock that kept running would pass its 1 s limit on
        // the way and call 201 before the reply arrives.
        std::this_thread::sleep_for(500ms);
        room.onTimerTick();
    }
    ASSERT_TRUE(test::waitFor([&] { return !library.called().empty(); }, 10s));
    // Leaves time for a second call to show up; the comparison with the whole list then fails on
    // any target besides 202.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(library.called(), std::vector<std::string>{"202"});
    // The input is 3 alone: the closing "#" is not part of it.
    EXPECT_NE(readFile(folder.file("requests.log")).find("GET /next?from=caller&to=8100&input=3"), std::string::npos);
}

} // namespace
} // namespace Vantrel::receptionist
