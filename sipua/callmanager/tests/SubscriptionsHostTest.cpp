// MESSAGE outside calls, subscriptions and presence, against SIPp peers on loopback: through
// the exported functions of the built library where the host has them, else through the
// call manager itself.
#include "sipua/callmanager/CallManager.hpp"
#include "sipua/events/CallbackParameters.hpp"
#include "sipua/events/SipEventType.hpp"
#include "sipua/events/WindowsCallbackWrapper.hpp"

#include "ExportedLibrary.hpp"
#include "HostEvents.hpp"
#include "SippPeers.hpp"
#include "VtTestPaths.hpp"
#include "sip/tests/support/SippProcess.hpp"
#include "sipua/requests/tests/FilledScenario.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

namespace Vantrel {
namespace {

using test::callingPeer;
using test::HostEvents;
using test::waitingPeer;

std::string here(const std::string& name)
{
    return std::string(VT_SOURCE_DIR) + "/sipua/callmanager/tests/data/sipp/" + name;
}

std::string requestsScenario(const std::string& name)
{
    return std::string(VT_SOURCE_DIR) + "/sipua/requests/tests/data/sipp/" + name;
}

struct MessageExports {
    explicit MessageExports(const test::LoadedLibrary& library)
        : initialize(library.bind<decltype(initialize)>("Vantrel_initialize")),
          unInitialize(library.bind<decltype(unInitialize)>("Vantrel_unInitialize")),
          release(library.bind<decltype(release)>("Vantrel_releaseCallbackEvent")),
          setUser(library.bind<decltype(setUser)>("Vantrel_setUser")),
          sendOutOfDialogMessage(library.bind<decltype(sendOutOfDialogMessage)>("Vantrel_sendOutOfDialogMessage")),
          presenceSubscribe(library.bind<decltype(presenceSubscribe)>("Vantrel_presenceSubscribe")),
          presenceAcceptSubscribe(library.bind<decltype(presenceAcceptSubscribe)>("Vantrel_presenceAcceptSubscribe")),
          presenceRejectSubscribe(library.bind<decltype(presenceRejectSubscribe)>("Vantrel_presenceRejectSubscribe")),
          addSupportedMimeType(library.bind<decltype(addSupportedMimeType)>("Vantrel_addSupportedMimeType"))
    {
    }
    [[nodiscard]] bool complete() const
    {
        return initialize && unInitialize && release && setUser && sendOutOfDialogMessage && presenceSubscribe &&
               presenceAcceptSubscribe && presenceRejectSubscribe && addSupportedMimeType;
    }

    void* (*initialize)(AbstractCallbackDispatcher*, bool, int, const char*, const char*, int, const char*,
                        const char*, int, int, int*);
    void (*unInitialize)(void*);
    void (*release)(ICallbackParameters*);
    int (*setUser)(void*, const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                   int, const char*, int, const char*, int);
    int (*sendOutOfDialogMessage)(void*, int, const char*, const char*, const char*, const unsigned char*, int);
    int (*presenceSubscribe)(void*, int, const char*, const char*);
    int (*presenceAcceptSubscribe)(void*, int, int);
    int (*presenceRejectSubscribe)(void*, int, int);
    int (*addSupportedMimeType)(void*, const char*, const char*, const char*);
};

class MessageHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mLibrary.loaded()) << ::dlerror();
        ASSERT_TRUE(mApi.complete());
        ASSERT_EQ(::access(sip::test::kSipp.c_str(), X_OK), 0) << "sip-tester is a test dependency";
        mLocalPort = sip::test::freePort();
        const std::string transports = "UDP:" + std::to_string(mLocalPort);
        int error = 1;
        mHandle = mApi.initialize(&mEvents, false, -1, "", transports.c_str(), 8, "", "127.0.0.1", 1, 1, &error);
        ASSERT_NE(mHandle, nullptr);
        mUser = mApi.setUser(mHandle, "service", "Service", "", "x", "", "", "127.0.0.1", mPeerPort, "", 0, "", 0);
        ASSERT_EQ(mUser, 1);
    }
    void TearDown() override
    {
        if (mHandle != nullptr)
            mApi.unInitialize(mHandle);
    }

    int send(const char* target, const char* text)
    {
        return mApi.sendOutOfDialogMessage(mHandle, mUser, target, "text", "plain",
                                           reinterpret_cast<const unsigned char*>(text),
                                           static_cast<int>(std::strlen(text)));
    }

    test::LoadedLibrary mLibrary{test::productLibraryPath()};
    MessageExports mApi{mLibrary};
    HostEvents mEvents{mApi.release};
    void* mHandle = nullptr;
    int mUser = 0;
    std::uint16_t mLocalPort = 0;
    std::uint16_t mPeerPort = sip::test::freePort();
};

TEST_F(MessageHost, aMessageFromAPeerIsAnsweredAndReachesTheHost)
{
    auto peer = callingPeer(here("message_to_instance.xml"), mLocalPort);
    EXPECT_EQ(peer->wait(), 0);
    const auto received = mEvents.waitFor(SIP_RECV_OUTOFDIALOG_MESSAGE);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->userId, mUser);
    EXPECT_EQ(received->sessionId, 0);
    EXPECT_EQ(received->statusText, "Received Message");
    EXPECT_EQ(received->callerDisplayName, "Carol");
    EXPECT_EQ(received->caller.rfind("sip:carol@127.0.0.1", 0), 0u) << received->caller;
    EXPECT_EQ(received->callee, "sip:service@127.0.0.1:" + std::to_string(mLocalPort));
    EXPECT_EQ(received->mimeType, "text");
    EXPECT_EQ(received->mimeSubType, "plain");
    EXPECT_EQ(received->data.rfind("see you at noon", 0), 0u) << received->data;
}

TEST_F(MessageHost, aMessageWeSendIsReportedSentWithItsId)
{
    auto peer = waitingPeer(requestsScenario("message_received.xml"), mPeerPort);
    mApi.setUser(mHandle, "alice", "", "", "x", "", "", "127.0.0.1", mPeerPort, "", 0, "", 0);
    const int id = mApi.sendOutOfDialogMessage(mHandle, 2, "bob", "text", "plain",
                                               reinterpret_cast<const unsigned char*>("hello there"), 11);
    ASSERT_GT(id, 0);
    EXPECT_EQ(peer->wait(), 0);
    const auto sent = mEvents.waitFor(SIP_SEND_OUTOFDIALOG_MESSAGE_SUCCESS);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->messageId, id);
    EXPECT_EQ(sent->userId, 2);
    EXPECT_EQ(sent->statusCode, 0);
    EXPECT_EQ(sent->statusText, "Message Sent Success");
    EXPECT_EQ(sent->callee, "sip:bob@127.0.0.1:" + std::to_string(mPeerPort));
}

TEST_F(MessageHost, aRefusedMessageIsReportedWithTheAnswer)
{
    auto peer = waitingPeer(here("message_refused.xml"), mPeerPort);
    const int id = send("bob", "anyone there?");
    ASSERT_GT(id, 0);
    EXPECT_EQ(peer->wait(), 0);
    const auto failed = mEvents.waitFor(SIP_SEND_OUTOFDIALOG_MESSAGE_FAILURE);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->messageId, id);
    EXPECT_EQ(failed->statusCode, 404);
    EXPECT_EQ(failed->statusText, "Not Found");
    EXPECT_TRUE(mEvents.ofType(SIP_SEND_OUTOFDIALOG_MESSAGE_SUCCESS).empty());
}

TEST_F(MessageHost, messageArgumentsAreChecked)
{
    const unsigned char body[] = "x";
    EXPECT_EQ(mApi.sendOutOfDialogMessage(mHandle, mUser, "", "text", "plain", body, 1), -60003);
    EXPECT_EQ(mApi.sendOutOfDialogMessage(mHandle, mUser, "bob", "", "plain", body, 1), -60003);
    EXPECT_EQ(mApi.sendOutOfDialogMessage(mHandle, mUser, "bob", "text", "plain", nullptr, 1), -60003);
    EXPECT_EQ(mApi.sendOutOfDialogMessage(mHandle, mUser, "bob", "text", "plain", body, 65537), -60065);
    EXPECT_EQ(mApi.sendOutOfDialogMessage(mHandle, mUser, std::string(1025, 'b').c_str(), "text", "plain", body, 1),
              -60077);
    EXPECT_EQ(mApi.sendOutOfDialogMessage(mHandle, 9, "bob", "text", "plain", body, 1), -60096);
    EXPECT_EQ(mApi.presenceSubscribe(mHandle, mUser, "bob", std::string(129, 's').c_str()), -60077);
    EXPECT_EQ(mApi.presenceSubscribe(mHandle, mUser, "bob", ""), -60003);
    EXPECT_EQ(mApi.presenceSubscribe(mHandle, 9, "bob", "hi"), -60096);
    EXPECT_EQ(mApi.presenceAcceptSubscribe(mHandle, mUser, 12345), -60068);
    EXPECT_EQ(mApi.presenceRejectSubscribe(mHandle, 9, 12345), -60096);
    EXPECT_EQ(mApi.addSupportedMimeType(mHandle, "FROB", "text", "plain"), -60064);
    EXPECT_EQ(mApi.addSupportedMimeType(mHandle, "MESSAGE", "", "plain"), -60003);
    EXPECT_EQ(mApi.addSupportedMimeType(mHandle, "MESSAGE", "application", "vnd.vantrel+json"), 0);
}

/// The host's answer to a watcher: accepted with 202, refused with 403.
class PresenceWatcher : public MessageHost, public ::testing::WithParamInterface<bool> {};

TEST_P(PresenceWatcher, reachesTheHostAndGetsItsAnswer)
{
    const bool accept = GetParam();
    const FilledScenario scenario(here("watcher_subscribes.xml"), "@ANSWER@", accept ? "202" : "403");
    auto peer = callingPeer(scenario.path(), mLocalPort);
    const auto asked = mEvents.waitFor(SIP_PRESENCE_RECV_SUBSCRIBE);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->userId, mUser);
    EXPECT_EQ(asked->sessionId, 0);
    EXPECT_EQ(asked->subject, "may I watch");
    EXPECT_EQ(asked->callerDisplayName, "Carol");
    EXPECT_NE(asked->subscribeId, 0);
    const int answered = accept ? mApi.presenceAcceptSubscribe(mHandle, mUser, asked->subscribeId)
                                : mApi.presenceRejectSubscribe(mHandle, mUser, asked->subscribeId);
    EXPECT_EQ(answered, 0);
    EXPECT_EQ(peer->wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, PresenceWatcher, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "accepted" : "refused"; });

/// Subscriptions to other packages have no export: the call manager is driven directly.
class SubscriptionPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::access(sip::test::kSipp.c_str(), X_OK), 0) << "sip-tester is a test dependency";
        mLocalPort = sip::test::freePort();
        const std::string transports = "UDP:" + std::to_string(mLocalPort);
        ASSERT_EQ(mManager.initialize(&mDispatcher, false, -1, "", transports.c_str(), 8, "", "127.0.0.1", 1, 1), 0);
        mUser = mManager.setUser("alice", "", "", "x", "", "", "127.0.0.1", mPeerPort, "", 0, "", 0);
        ASSERT_EQ(mUser, 1);
    }

    static void release(ICallbackParameters* event) { (void)CallbackParameters::destroyLive(event); }

    HostEvents mEvents{&release};
    WindowsCallbackWrapper mDispatcher{&mEvents};
    CallManager mManager;
    int mUser = 0;
    std::uint16_t mLocalPort = 0;
    std::uint16_t mPeerPort = sip::test::freePort();
};

/// A watcher's subscription that ends, and how it ends.
struct EndedWatchCase {
    const char* name;
    const char* scenario;
    bool accept;
};

TEST_F(SubscriptionPeer, aWatchersSubscriptionThatEndsIsForgotten)
{
    const EndedWatchCase cases[] = {
        {"refusedByTheHost", "watcher_subscribes.xml", false},
        {"endedByTheWatcher", "watcher_unsubscribes.xml", true},
    };
    std::size_t asked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FilledScenario scenario(here(c.scenario), "@ANSWER@", "403");
        sip::test::Sipp watcher({"-sf", scenario.path(), "-m", "1", "-t", "u1", "-i", "127.0.0.1", "-s", "alice", "-p",
                                 std::to_string(sip::test::freePort()), "-timeout", "30", "-timeout_error",
                                 "127.0.0.1:" + std::to_string(mLocalPort)});
        ASSERT_TRUE(mEvents.waitFor(SIP_PRESENCE_RECV_SUBSCRIBE, ++asked)) << watcher.output();
        EXPECT_EQ(mManager.serverSubscriptionCount(), 1u);
        const int id = mEvents.ofType(SIP_PRESENCE_RECV_SUBSCRIBE).back().subscribeId;
        EXPECT_EQ(c.accept ? mManager.presenceAcceptSubscribe(mUser, id) : mManager.presenceRejectSubscribe(mUser, id),
                  0);
        EXPECT_EQ(watcher.wait(), 0) << watcher.output();
        EXPECT_EQ(mManager.serverSubscriptionCount(), 0u);
    }
}

TEST_F(SubscriptionPeer, messageSummaryNotifyGivesTheVoiceCounts)
{
    auto peer = waitingPeer(here("notifier_message_summary.xml"), mPeerPort);
    const int key = mManager.subscribe(mUser, "alice", "message-summary");
    ASSERT_NE(key, -1);
    EXPECT_EQ(peer->wait(), 0);
    const auto waiting = mEvents.waitFor(SIP_WAITING_VOICE_MESSAGE);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->userId, mUser);
    EXPECT_EQ(waiting->waitingAccount, "sip:alice@127.0.0.1");
    EXPECT_EQ(waiting->newMessages, 2);
    EXPECT_EQ(waiting->oldMessages, 8);
    EXPECT_EQ(waiting->urgentNewMessages, 0);
    EXPECT_EQ(waiting->urgentOldMessages, 1);
    EXPECT_TRUE(mEvents.ofType(SIP_WAITING_FAX_MESSAGE).empty());
}

TEST_F(SubscriptionPeer, dialogNotifyGivesOneLampEventPerDialogInOrder)
{
    auto peer = waitingPeer(here("notifier_dialog.xml"), mPeerPort);
    ASSERT_NE(mManager.subscribe(mUser, "bob", "dialog"), -1);
    EXPECT_EQ(peer->wait(), 0);
    ASSERT_TRUE(mEvents.waitFor(SIP_DIALOG_STATE_UPDATED, 2));
    const auto lamps = mEvents.ofType(SIP_DIALOG_STATE_UPDATED);
    ASSERT_EQ(lamps.size(), 2u);
    EXPECT_EQ(lamps[0].statusText, "BLF Dialog State Updated");
    EXPECT_EQ(lamps[0].blfDialogId, "d1");
    EXPECT_EQ(lamps[0].blfDirection, "Call Initiator");
    EXPECT_EQ(lamps[0].blfDialogState, "Call Early");
    EXPECT_EQ(lamps[0].blfRemoteTarget, "sip:bob@127.0.0.1:5070");
    EXPECT_EQ(lamps[1].blfDialogId, "d2");
    EXPECT_EQ(lamps[1].blfDirection, "Call Recipient");
    EXPECT_EQ(lamps[1].blfDialogState, "Call Confirmed");
    EXPECT_EQ(lamps[1].blfRemoteTarget, "sip:bob@127.0.0.1");
}

TEST_F(SubscriptionPeer, aRingingDialogOfTheLampsIsPickedUpWithAReplacesToItsCaller)
{
    ASSERT_EQ(mManager.addAudioCodec(0), 0);
    const std::uint16_t callerPort = sip::test::freePort();
    sip::test::Sipp notifier({"-sf", here("notifier_dialog_pickup.xml"), "-m", "1", "-t", "u1", "-i", "127.0.0.1", "-p",
                              std::to_string(mPeerPort), "-key", "caller_port", std::to_string(callerPort)});
    // Refusals before any dialog is known.
    EXPECT_EQ(mManager.pickupDialog(mUser, "", false), -60003);
    EXPECT_EQ(mManager.pickupDialog(mUser, std::string(129, 'd').c_str(), false), -60077);
    EXPECT_EQ(mManager.pickupDialog(mUser + 1, "ring-7", false), -60096);
    EXPECT_EQ(mManager.pickupDialog(mUser, "ring-7", false), -60024);
    ASSERT_NE(mManager.subscribe(mUser, "bob", "dialog"), -1);
    EXPECT_EQ(notifier.wait(), 0) << notifier.output();
    ASSERT_TRUE(mEvents.waitFor(SIP_DIALOG_STATE_UPDATED));

    sip::test::Sipp caller({"-sf", here("called_picked_up.xml"), "-m", "1", "-t", "u1", "-i", "127.0.0.1", "-p",
                            std::to_string(callerPort), "-timeout", "30", "-timeout_error"});
    EXPECT_EQ(mManager.pickupDialog(mUser, "no-such-dialog", false), -60024);
    // The id is matched without regard to case.
    const int sessionId = mManager.pickupDialog(mUser, "ring-7", false);
    ASSERT_GT(sessionId, 0);
    const auto failed = mEvents.waitFor(SIP_INVITE_FAILURE);
    ASSERT_TRUE(failed) << caller.output();
    EXPECT_EQ(failed->sessionId, sessionId);
    EXPECT_EQ(failed->statusCode, 486);
    EXPECT_EQ(caller.wait(), 0) << caller.output();
}

TEST_F(SubscriptionPeer, subscriptionTimesOutsideTheRangeTakeTheDefault)
{
    EXPECT_EQ(mManager.setSubscriptionTime(mUser, 59), 0);
    EXPECT_EQ(mManager.setSubscriptionTime(9, 60), -60096);
    EXPECT_EQ(mManager.setPresenceMode(mUser, 3), -60101);
    EXPECT_EQ(mManager.setPresenceMode(mUser, 2), 0);
    EXPECT_EQ(mManager.subscribe(mUser, "", "dialog"), -60003);
    EXPECT_EQ(mManager.subscribe(mUser, "bob", std::string(129, 'p').c_str()), -60077);
}

}  // namespace
}  // namespace Vantrel
