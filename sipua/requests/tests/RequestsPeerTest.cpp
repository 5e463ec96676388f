#include "sipua/requests/OutgoingRequests.hpp"

#include "FilledScenario.hpp"
#include "RequestsHarness.hpp"
#include "VtTestPaths.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "sipua/agent/DialogSetKey.hpp"

#include "sip/dum/ClientRegistration.hpp"
#include "sip/dum/ServerInviteSession.hpp"
#include "sip/tests/support/SippProcess.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <unistd.h>

namespace Vantrel {
namespace {

using sip::test::Sipp;

std::string scenario(const std::string& name)
{
    return std::string(VT_SOURCE_DIR) + "/sipua/requests/tests/data/sipp/" + name;
}

/// The registration handler's part the host's account needs: the live registration's
/// handle, and what the registrar answered.
class Registrations : public sip::ClientRegistrationHandler {
public:
    void onSuccess(sip::ClientRegistrationHandle handle, const sip::SipMessage&) override
    {
        if (account)
            account->registrationHandle = handle;
        ++registered;
    }
    void onRemoved(sip::ClientRegistrationHandle, const sip::SipMessage&) override { ++removed; }
    void onFailure(sip::ClientRegistrationHandle, const sip::SipMessage&) override { ++failed; }

    UserInfo* account = nullptr;   // set before the first REGISTER
    std::atomic<int> registered{0};
    std::atomic<int> removed{0};
    std::atomic<int> failed{0};
};

/// The invite handler's part the requests need: the session handles in the agent's
/// tables, and an action on every new incoming call.
class Calls : public sip::InviteSessionHandler {
public:
    explicit Calls(UserAgent*& agent) : mAgent(agent) {}
    void onNewSession(sip::ClientInviteSessionHandle session, sip::OfferAnswerType, const sip::SipMessage& msg) override
    {
        const auto [first, last] = mAgent->outgoingSessions.equal_range(getDialogSetKey(msg));
        for (auto it = first; it != last; ++it)
            it->second = session;
    }
    void onNewSession(sip::ServerInviteSessionHandle session, sip::OfferAnswerType, const sip::SipMessage& msg) override
    {
        const int key = getDialogSetKey(msg);
        mAgent->incomingSessions[key] = session;
        if (onIncoming)
            results.push_back(onIncoming(key));
    }
    void onConnected(sip::ClientInviteSessionHandle, const sip::SipMessage&) override { ++connected; }
    void onProvisional(sip::ClientInviteSessionHandle, const sip::SipMessage&) override { ++ringing; }
    void onReferAccepted(sip::InviteSessionHandle, sip::ClientSubscriptionHandle, const sip::SipMessage&) override
    {
        ++referAccepted;
    }
    void onTerminated(sip::InviteSessionHandle, sip::TerminatedReason, const sip::SipMessage*) override { ++ended; }

    std::function<int(int key)> onIncoming;
    std::vector<int> results;   // dialog thread
    std::atomic<int> connected{0};
    std::atomic<int> ringing{0};
    std::atomic<int> referAccepted{0};
    std::atomic<int> ended{0};

private:
    UserAgent*& mAgent;
};

/// A subscription handler that only lets the subscriptions be made.
class Subscriptions : public sip::ClientSubscriptionHandler {
public:
    void onUpdatePending(sip::ClientSubscriptionHandle, const sip::SipMessage&, bool) override {}
    void onUpdateActive(sip::ClientSubscriptionHandle, const sip::SipMessage&, bool) override {}
    void onUpdateExtension(sip::ClientSubscriptionHandle, const sip::SipMessage&, bool) override {}
    void onTerminated(sip::ClientSubscriptionHandle, const sip::SipMessage*) override {}
    void onNewSubscription(sip::ClientSubscriptionHandle, const sip::SipMessage&) override {}
};

/// The agent on UDP with its dialog thread, the account alice and the requests.
class RequestsPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::access(sip::test::kSipp.c_str(), X_OK), 0) << "sip-tester is a test dependency";
        mPeerPort = sip::test::freePort();
    }
    void TearDown() override
    {
        mDialogThread.reset();
        mAgent.reset();
    }
    void startAgent()
    {
        UserAgentHandlers handlers;
        handlers.invite = &mCalls;
        handlers.clientRegistration = &mRegistrations;
        handlers.clientSubscription = &mSubscriptions;
        mAgent = std::make_unique<UserAgent>(mOwner, "Vantrel test agent", handlers);
        mAgentView = mAgent.get();
        sip::Tuple udp;
        ASSERT_EQ(mAgent->addTransport("UDP", true, 0, false, &udp), AgentResult::Ok);
        mPort = udp.port;
        mAccount = std::make_unique<test::TestAccount>(*mAgent, peerAddress());
        mRegistrations.account = mAccount->info.get();
        mRequests = std::make_unique<OutgoingRequests>(*mAgent, &mSubscriptions);
        mAgent->start();
        mDialogThread = std::make_unique<test::DialogThread>(*mAgent);
    }
    /// SIPp serving one call of the scenario on the peer port.
    std::unique_ptr<Sipp> peer(const std::string& file)
    {
        return std::make_unique<Sipp>(std::vector<std::string>{"-sf", file, "-m", "1", "-t", "u1", "-p",
                                                               std::to_string(mPeerPort), "-i", "127.0.0.1"});
    }
    [[nodiscard]] std::string peerAddress() const { return "127.0.0.1:" + std::to_string(mPeerPort); }
    int onDialogThread(const std::function<int()>& work)
    {
        int result = 0;
        mDialogThread->run([&] { result = work(); });
        return result;
    }

    test::AgentOwner mOwner;
    UserAgent* mAgentView = nullptr;
    Calls mCalls{mAgentView};
    Registrations mRegistrations;
    Subscriptions mSubscriptions;
    std::unique_ptr<UserAgent> mAgent;
    std::unique_ptr<test::TestAccount> mAccount;
    std::unique_ptr<OutgoingRequests> mRequests;
    std::unique_ptr<test::DialogThread> mDialogThread;
    std::uint16_t mPort = 0;
    std::uint16_t mPeerPort = 0;
};

TEST_F(RequestsPeerTest, registersWithDigestThenRemovesTheBinding)
{
    auto registrar = peer(scenario("registrar_digest.xml"));
    startAgent();
    ASSERT_EQ(onDialogThread([&] { return mRequests->sendRegister(mAccount->dialogSet); }), kRequestOk);
    ASSERT_TRUE(test::waitFor([&] { return mRegistrations.registered.load() == 1; }));
    EXPECT_EQ(onDialogThread([&] { return mRequests->endRegistration(*mAccount->info); }), kRequestOk);
    EXPECT_EQ(registrar->wait(), 0);
    EXPECT_EQ(mRegistrations.failed.load(), 0);
}

TEST_F(RequestsPeerTest, callWithOurOfferIsAnsweredAndEndedWithBye)
{
    auto callee = peer(scenario("call_answered.xml"));
    startAgent();
    const sip::SdpContents offer = test::audioOffer();
    const int key = onDialogThread(
        [&] { return mRequests->makeCall(mAccount->dialogSet, "<sip:bob@" + peerAddress() + ">", offer); });
    ASSERT_NE(key, kNewRequestFailed);
    ASSERT_TRUE(test::waitFor([&] { return mCalls.connected.load() == 1; }));
    EXPECT_EQ(onDialogThread([&] { return mRequests->findCall(key).isValid() ? 1 : 0; }), 1);
    EXPECT_EQ(onDialogThread([&] { return mRequests->endCall(key); }), kRequestOk);
    EXPECT_EQ(callee->wait(), 0);
    EXPECT_EQ(onDialogThread([&] {
                  return static_cast<int>(mAgent->outgoingSessions.count(key) + mAgent->pendingInvites.count(key));
              }),
              0);
}

/// What the host answers an incoming call with, and the status SIPp must receive.
struct RefusalCase {
    const char* name;
    std::function<int(OutgoingRequests&, int key)> answer;
    int status;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

class RefusalTest : public RequestsPeerTest, public ::testing::WithParamInterface<RefusalCase> {};

sip::NameAddr forwardTarget()
{
    sip::NameAddr contact;
    (void)sip::NameAddr::parse("<sip:carol@127.0.0.1:5099>", contact);
    return contact;
}

const RefusalCase kRefusals[] = {
    {"busy", [](OutgoingRequests& r, int key) { return r.rejectCall(key, 0, 486); }, 486},
    {"declined", [](OutgoingRequests& r, int key) { return r.rejectCall(key, 0, 603); }, 603},
    // Code 0 sends no provisional answer: the caller admits none but 100 before the 480.
    {"provisionalZeroThenUnavailable",
     [](OutgoingRequests& r, int key) { return r.sendProvisional(key, 0) + r.rejectCall(key, 0, 480); }, 480},
    {"redirected", [](OutgoingRequests& r, int key) { return r.redirect(key, {forwardTarget()}); }, 302},
};

TEST_P(RefusalTest, reachesTheCallerAndDropsTheCall)
{
    mCalls.onIncoming = [this](int key) { return GetParam().answer(*mRequests, key); };
    startAgent();
    const FilledScenario refused(std::string(VT_SOURCE_DIR) + "/sipua/agent/tests/data/sipp/invite_refused.xml",
                                 "@STATUS@", std::to_string(GetParam().status));
    const std::string& file = refused.path();
    Sipp caller({"-sf", file, "-s", "bob", "-m", "1", "-t", "u1", "-p", std::to_string(mPeerPort), "-i",
                 "127.0.0.1", "127.0.0.1:" + std::to_string(mPort)});
    EXPECT_EQ(caller.wait(), 0);
    EXPECT_EQ(onDialogThread([&] {
                  const bool answered = mCalls.results.size() == 1 && mCalls.results[0] == kRequestOk;
                  return answered && mAgent->incomingSessions.empty() ? 1 : 0;
              }),
              1);
}

INSTANTIATE_TEST_SUITE_P(Requests, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

/// An out-of-dialog request and the scenario that checks what reaches SIPp.
struct OutOfDialogCase {
    const char* name;
    const char* scenario;
    std::function<int(OutgoingRequests&, const std::shared_ptr<UserAppDialogSet>&, const std::string& target)> send;
};

std::ostream& operator<<(std::ostream& out, const OutOfDialogCase& c) { return out << c.name; }

class OutOfDialogTest : public RequestsPeerTest, public ::testing::WithParamInterface<OutOfDialogCase> {};

const OutOfDialogCase kOutOfDialog[] = {
    {"message", "message_received.xml",
     [](OutgoingRequests& r, const auto& account, const std::string& target) {
         const int id = r.sendOutOfDialogMessage(account, target, "text", "plain", "hello there");
         return id > 0 ? kRequestOk : id;
     }},
    {"optionsWithSdp", "options_received.xml",
     [](OutgoingRequests& r, const auto& account, const std::string& target) {
         return r.sendOptions(account, target, test::audioOffer().encode());
     }},
};

TEST_P(OutOfDialogTest, reachesThePeerWithItsFields)
{
    auto receiver = peer(scenario(GetParam().scenario));
    startAgent();
    const std::string target = "sip:bob@" + peerAddress();
    EXPECT_EQ(onDialogThread([&] { return GetParam().send(*mRequests, mAccount->dialogSet, target); }), kRequestOk);
    EXPECT_EQ(receiver->wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Requests, OutOfDialogTest, ::testing::ValuesIn(kOutOfDialog),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RequestsPeerTest, callEndedWhileRingingIsCancelled)
{
    auto callee = peer(scenario("call_cancelled.xml"));
    startAgent();
    const int key = onDialogThread(
        [&] { return mRequests->makeCall(mAccount->dialogSet, "sip:bob@" + peerAddress(), test::audioOffer()); });
    ASSERT_NE(key, kNewRequestFailed);
    // Ended with the INVITE out and no answer yet: the CANCEL waits for the 180 (RFC 3261 section 9.1).
    EXPECT_EQ(onDialogThread([&] { return mRequests->endCall(key); }), kRequestOk);
    EXPECT_EQ(callee->wait(), 0);
    EXPECT_EQ(mCalls.connected.load(), 0);
    EXPECT_EQ(onDialogThread([&] { return static_cast<int>(mAgent->pendingInvites.count(key)); }), 0);
}

/// The expiry the host asks for and the one the SUBSCRIBE must carry.
struct ExpiryCase {
    int asked;
    int sent;
};

std::ostream& operator<<(std::ostream& out, const ExpiryCase& c) { return out << c.asked << " -> " << c.sent; }

class SubscriptionExpiryTest : public RequestsPeerTest, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(SubscriptionExpiryTest, outsideTheRangeSubscribesForAnHour)
{
    const FilledScenario filled(scenario("subscribe_expiry.xml"), "@EXPIRES@", std::to_string(GetParam().sent));
    auto notifier = peer(filled.path());
    startAgent();
    const int key = onDialogThread([&] {
        return mRequests->sendSubscribe(mAccount->dialogSet, "sip:bob@" + peerAddress(), "line-seize", GetParam().asked);
    });
    EXPECT_NE(key, kNewRequestFailed);
    EXPECT_EQ(notifier->wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Requests, SubscriptionExpiryTest,
                         ::testing::Values(ExpiryCase{30, 3600}, ExpiryCase{59, 3600}, ExpiryCase{60, 60},
                                           ExpiryCase{3600, 3600}, ExpiryCase{3601, 3600}, ExpiryCase{7200, 3600}),
                         [](const auto& info) { return "asked" + std::to_string(info.param.asked); });

TEST_F(RequestsPeerTest, presenceSubscriptionCarriesSubjectAndAcceptedTypes)
{
    auto presentity = peer(scenario("subscribe_presence.xml"));
    startAgent();
    const int key = onDialogThread([&] {
        return mRequests->subscribePresence(mAccount->dialogSet, "sip:bob@" + peerAddress(), "status please");
    });
    EXPECT_NE(key, kNewRequestFailed);
    EXPECT_EQ(presentity->wait(), 0);
}

TEST_F(RequestsPeerTest, offlineIsPublishedClosedAndTheNextStatusUpdatesThatPublication)
{
    auto agent = peer(scenario("publish_presence.xml"));
    startAgent();
    sip::NameAddr entity;
    ASSERT_TRUE(sip::NameAddr::parse("<sip:alice@" + peerAddress() + ">", entity));
    EXPECT_EQ(onDialogThread([&] { return mRequests->publishPresence(mAccount->dialogSet, entity, 3600, "Offline"); }),
              kRequestOk);
    EXPECT_EQ(onDialogThread([&] { return mRequests->publishPresence(mAccount->dialogSet, entity, 3600, "Back soon"); }),
              kRequestOk);
    EXPECT_EQ(agent->wait(), 0);
    EXPECT_EQ(onDialogThread([&] { return static_cast<int>(mAgent->presencePublications.size()); }), 1);
}

sip::NameAddr carol()
{
    sip::NameAddr address;
    (void)sip::NameAddr::parse("<sip:carol@127.0.0.1:5099>", address);
    return address;
}

TEST_F(RequestsPeerTest, referInARingingCallIsRefusedAndSendsNothing)
{
    auto callee = peer(scenario("call_cancelled.xml"));
    startAgent();
    const int key = onDialogThread(
        [&] { return mRequests->makeCall(mAccount->dialogSet, "sip:bob@" + peerAddress(), test::audioOffer()); });
    ASSERT_TRUE(test::waitFor([&] { return mCalls.ringing.load() >= 1; }));
    EXPECT_EQ(onDialogThread([&] { return mRequests->refer(key, carol()); }), kCallNotReady);
    EXPECT_EQ(onDialogThread([&] { return mRequests->refer(key + 1, carol()); }), kRequestOk);
    // The callee admits a CANCEL here and nothing else.
    EXPECT_EQ(onDialogThread([&] { return mRequests->endCall(key); }), kRequestOk);
    EXPECT_EQ(callee->wait(), 0);
}

TEST_F(RequestsPeerTest, referInAConnectedCallReachesThePeer)
{
    auto callee = peer(scenario("call_referred.xml"));
    startAgent();
    const int key = onDialogThread(
        [&] { return mRequests->makeCall(mAccount->dialogSet, "sip:bob@" + peerAddress(), test::audioOffer()); });
    ASSERT_TRUE(test::waitFor([&] { return mCalls.connected.load() == 1; }));
    EXPECT_EQ(onDialogThread([&] { return mRequests->refer(key, carol()); }), kRequestOk);
    EXPECT_EQ(onDialogThread([&] { return mRequests->referWithReplaces(key, key + 1, carol()); }), kCallNotReady);
    // The BYE only once the REFER is answered: the callee takes them in that order.
    ASSERT_TRUE(test::waitFor([&] { return mCalls.referAccepted.load() == 1; }));
    EXPECT_EQ(onDialogThread([&] { return mRequests->endCall(key); }), kRequestOk);
    EXPECT_EQ(callee->wait(), 0);
}

}  // namespace
}  // namespace Vantrel
