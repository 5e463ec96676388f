// A program's calls through the linked library with SIPp as the other party on loopback:
// the keys a caller presses, transfers and their progress, redirection, changed media and
// reliable provisional answers, each seen as the events and messages a host relies on.
#include "sipua/api/VantrelExports.hpp"
#include "sipua/events/SipEventType.hpp"

#include "HostOnLoopback.hpp"
#include "KeyTonePcap.hpp"
#include "VtTestPaths.hpp"
#include "common/util/testing/TempDir.hpp"
#include "sip/tests/support/SippProcess.hpp"

#include <boost/algorithm/string/replace.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Vantrel {
namespace {

std::string scenario(const std::string& name)
{
    return std::string(VT_SOURCE_DIR) + "/sipua/host/tests/data/sipp/" + name;
}

class CallFeaturesHost : public test::HostOnLoopback {
protected:
    void SetUp() override
    {
        HostOnLoopback::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(Vantrel_addAudioCodec(mHost.handle(), 0), 0);
        ASSERT_EQ(Vantrel_addAudioCodec(mHost.handle(), 101), 0);
        mUserId = Vantrel_setUser(mHost.handle(), "service", "Service", "service", "pw", "", "", "", 0, "", 0, "", 0);
        ASSERT_GT(mUserId, 0);
    }

    /// SIPp calling the account "service" of the instance (callsUs), or waiting for it,
    /// with its media on a port of its own; `file` is a scenario here or a full path.
    sip::test::Sipp sipp(const std::string& file, bool callsUs, std::vector<std::string> extra = {},
                         std::uint16_t sipPort = 0, std::uint16_t mediaPort = 0)
    {
        std::vector<std::string> args{"-sf", file.front() == '/' ? file : scenario(file), "-s", "service", "-m", "1",
                                      "-t", "u1", "-i", "127.0.0.1", "-p",
                                      std::to_string(sipPort != 0 ? sipPort : mSippPort), "-mi", "127.0.0.1", "-mp",
                                      std::to_string(mediaPort != 0 ? mediaPort : mSippMediaPort), "-timeout", "30",
                                      "-timeout_error"};
        args.insert(args.end(), extra.begin(), extra.end());
        if (callsUs)
            args.push_back("127.0.0.1:" + std::to_string(mPort));
        return sip::test::Sipp(args);
    }

    /// A copy of the scenario with the texts in brackets filled in (SIPp reads its
    /// patterns and captures with the scenario, before any -key value); its full path.
    std::string filled(const std::string& file, const std::vector<std::pair<std::string, std::string>>& values)
    {
        std::ifstream in(scenario(file));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const auto& [name, value] : values)
            boost::replace_all(text, name, value);
        const std::string copy = mFolder.file(file);
        std::ofstream(copy) << text;
        return copy;
    }

    /// SIPp's call answered by the host; the incoming event.
    std::optional<HostEvent> answerIncoming(sip::test::Sipp& peer)
    {
        auto incoming = mEvents.waitFor(SIP_INVITE_INCOMING);
        EXPECT_TRUE(incoming) << peer.output();
        if (incoming) {
            EXPECT_EQ(Vantrel_answerCall(mHost.handle(), incoming->sessionId, false), 0);
        }
        return incoming;
    }

    std::uint16_t mSippPort = sip::test::freePort();
    std::uint16_t mSippMediaPort = sip::test::freePort();
    test::TempDir mFolder{"calls"};
    int mUserId = 0;
};

/// How a caller sends its keys: the scenario, and for tones the capture SIPp plays.
struct KeyCase {
    const char* name;
    const char* scenario;
    bool asTones;
};

class CallerKeys : public CallFeaturesHost, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(CallerKeys, arriveOnceEachInOrder)
{
    const std::string keysSent = "1234567890*#";
    std::string file = GetParam().scenario;
    if (GetParam().asTones) {
        // SIPp loads its captures with the scenario: the copy names the one made here.
        const std::string tones = mFolder.file("tones.pcap");
        ASSERT_TRUE(test::writeKeyTonePcap(tones, keysSent));
        file = filled(file, {{"[tones_ms]", "3500"}, {"[tones]", tones}});
    }
    auto peer = sipp(file, true);
    const auto incoming = answerIncoming(peer);
    ASSERT_TRUE(incoming);
    ASSERT_TRUE(mEvents.waitFor(SIP_INVITE_CLOSED)) << peer.output();
    EXPECT_EQ(peer.wait(), 0) << peer.output();
    std::string keys;
    for (const auto& tone : mEvents.ofType(SIP_RECV_DTMF_TONE)) {
        EXPECT_EQ(tone.sessionId, incoming->sessionId);
        EXPECT_EQ(tone.userId, mUserId);
        EXPECT_EQ(tone.statusCode, 0);
        keys += dtmfKey(tone.dtmfTone);
    }
    EXPECT_EQ(keys, keysSent);
}

INSTANTIATE_TEST_SUITE_P(Sent, CallerKeys,
                         ::testing::Values(KeyCase{"AsTelephoneEvents", "call_in_keys_telephone_events.xml", false},
                                           KeyCase{"AsTonesInTheAudio", "call_in_keys_as_tones.xml", true}),
                         [](const auto& info) { return std::string(info.param.name); });

/// The outcome a transfer's last NOTIFY reports, and the event it is for the host.
struct TransferCase {
    const char* name;
    const char* finalFragment;
    int finalType;
    int finalCode;
    const char* finalText;
};

class TransferProgress : public CallFeaturesHost, public ::testing::WithParamInterface<TransferCase> {
protected:
    /// A call from the instance to SIPp, answered; its session id.
    int callPeer(sip::test::Sipp& peer)
    {
        const std::string target = "callee@127.0.0.1:" + std::to_string(mSippPort);
        const int sessionId = Vantrel_call(mHost.handle(), mUserId, target.c_str(), true, false, "", "");
        EXPECT_GT(sessionId, 0);
        EXPECT_TRUE(mEvents.waitFor(SIP_INVITE_ANSWERED)) << peer.output();
        return sessionId;
    }
};

TEST_P(TransferProgress, eachNoticeOfTheReferIsAnEventOfItsCall)
{
    const TransferCase& c = GetParam();
    auto peer = sipp("call_referred_progress_notified.xml", false, {"-key", "final", c.finalFragment});
    const int sessionId = callPeer(peer);
    ASSERT_GT(sessionId, 0);
    ASSERT_EQ(Vantrel_refer(mHost.handle(), sessionId, "carol@127.0.0.1"), 0);
    ASSERT_TRUE(mEvents.waitFor(c.finalType)) << peer.output();
    EXPECT_EQ(Vantrel_hangUp(mHost.handle(), sessionId), 0);
    EXPECT_EQ(peer.wait(), 0) << peer.output();

    struct Seen {
        int type;
        int code;
        std::string text;
    };
    std::vector<Seen> seen;
    for (const int type : {SIP_REFER_ACCEPTED, SIP_TRANSFER_TRYING, SIP_TRANSFER_RINGING, SIP_ACTV_TRANSFER_SUCCESS,
                           SIP_ACTV_TRANSFER_FAILURE}) {
        for (const auto& event : mEvents.ofType(type)) {
            EXPECT_EQ(event.sessionId, sessionId);
            seen.push_back({event.type, event.statusCode, event.statusText});
        }
    }
    const std::vector<Seen> expected{{SIP_REFER_ACCEPTED, 200, ""},
                                     {SIP_TRANSFER_TRYING, 100, "Trying"},
                                     {SIP_TRANSFER_RINGING, 180, "Ringing"},
                                     {c.finalType, c.finalCode, c.finalText}};
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].type, expected[i].type) << i;
        EXPECT_EQ(seen[i].code, expected[i].code) << i;
        EXPECT_EQ(seen[i].text, expected[i].text) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TransferProgress,
    ::testing::Values(TransferCase{"Answered", "200 OK", SIP_ACTV_TRANSFER_SUCCESS, 200, "OK"},
                      TransferCase{"Busy", "486 Busy Here", SIP_ACTV_TRANSFER_FAILURE, 486, "Busy Here"}),
                      [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallFeaturesHost, aRingingCallRedirectedByTheHostGetsOne302AndLeavesTheTable)
{
    auto peer = sipp("call_in_redirected.xml", true);
    const auto incoming = mEvents.waitFor(SIP_INVITE_INCOMING);
    ASSERT_TRUE(incoming) << peer.output();
    EXPECT_EQ(Vantrel_forwardCall(mHost.handle(), incoming->sessionId, "dave@example.com"), 0);
    EXPECT_EQ(peer.wait(), 0) << peer.output();
    // Gone at once: the host's own redirection ends the call without an event for it.
    EXPECT_EQ(Vantrel_hangUp(mHost.handle(), incoming->sessionId), -60024);
    EXPECT_EQ(Vantrel_forwardCall(mHost.handle(), incoming->sessionId, "dave@example.com"), -60024);
}

TEST_F(CallFeaturesHost, aReliableProvisionalAnswerIsAcknowledgedBeforeTheCallIsAnswered)
{
    ASSERT_EQ(Vantrel_enableReliableProvisional(mHost.handle(), true), 0);
    auto peer = sipp("call_in_reliable_provisional.xml", true);
    const auto incoming = answerIncoming(peer);
    ASSERT_TRUE(incoming);
    EXPECT_TRUE(incoming->existsAudio);
    const auto closed = mEvents.waitFor(SIP_INVITE_CLOSED);
    ASSERT_TRUE(closed) << peer.output();
    EXPECT_EQ(closed->sessionId, incoming->sessionId);
    EXPECT_EQ(closed->statusText, "RemoteBye");
    EXPECT_EQ(peer.wait(), 0) << peer.output();
    EXPECT_EQ(mEvents.ofType(SIP_INVITE_CONNECTED).size(), 1U);
}

TEST_F(CallFeaturesHost, aMediaChangeIsReofferedAndItsAnswerUpdatesTheCall)
{
    auto peer = sipp(filled("call_updated.xml", {{"[offer]", "m=audio [1-9][0-9]* RTP/AVP 0"},
                                                 {"[answer_port]", std::to_string(mSippMediaPort)}}),
                     false);
    const std::string target = "callee@127.0.0.1:" + std::to_string(mSippPort);
    const int sessionId = Vantrel_call(mHost.handle(), mUserId, target.c_str(), true, false, "", "");
    ASSERT_GT(sessionId, 0);
    const auto answered = mEvents.waitFor(SIP_INVITE_ANSWERED);
    ASSERT_TRUE(answered) << peer.output();
    ASSERT_TRUE(mEvents.waitFor(SIP_INVITE_CONNECTED)) << peer.output();
    // Video asked for with no video codec: refused before anything is sent.
    EXPECT_EQ(Vantrel_updateCall(mHost.handle(), sessionId, true, true), -60083);
    ASSERT_EQ(Vantrel_updateCall(mHost.handle(), sessionId, true, false), 0);
    const auto updated = mEvents.waitFor(SIP_INVITE_UPDATED);
    ASSERT_TRUE(updated) << peer.output();
    EXPECT_EQ(updated->sessionId, sessionId);
    EXPECT_EQ(updated->statusCode, 0);
    EXPECT_TRUE(updated->existsAudio);
    EXPECT_EQ(updated->audioCodecs, answered->audioCodecs);
    // The answer to the host's own offer is no second answer of the call.
    EXPECT_EQ(mEvents.ofType(SIP_INVITE_ANSWERED).size(), 1U);
    EXPECT_TRUE(mEvents.ofType(SIP_INVITE_FAILURE).empty());
    EXPECT_EQ(Vantrel_hangUp(mHost.handle(), sessionId), 0);
    EXPECT_EQ(peer.wait(), 0) << peer.output();
}

TEST_F(CallFeaturesHost, anAttendedTransferRefersTheFirstCallWithAReplacesOfTheSecond)
{
    // The second call's Call-ID is known in advance: SIPp numbers it 1 in its format.
    const std::vector<std::pair<std::string, std::string>> values{
        {"[replaced_call_id_pattern]", "replaced-call-1(@|%40)127\\.0\\.0\\.1"},
        {"[replaced_tag]", "replaced-tag-7"}};
    auto referred = sipp(filled("call_in_attended_referred.xml", values), true);
    const auto first = answerIncoming(referred);
    ASSERT_TRUE(first);
    ASSERT_TRUE(mEvents.waitFor(SIP_INVITE_CONNECTED)) << referred.output();
    auto replaced = sipp(filled("call_in_to_be_replaced.xml", values), true, {"-cid_str", "replaced-call-%u@%s"},
                         sip::test::freePort(), sip::test::freePort());
    const auto second = mEvents.waitFor(SIP_INVITE_INCOMING, 2);
    ASSERT_TRUE(second) << replaced.output();
    ASSERT_NE(second->sessionId, first->sessionId);

    // Refusals first: the same call twice, and a call that is still ringing.
    EXPECT_EQ(Vantrel_attendedRefer(mHost.handle(), first->sessionId, first->sessionId, "carol@127.0.0.1"), -60101);
    EXPECT_EQ(Vantrel_attendedRefer(mHost.handle(), first->sessionId, second->sessionId, "carol@127.0.0.1"), -60043);
    ASSERT_EQ(Vantrel_answerCall(mHost.handle(), second->sessionId, false), 0);
    ASSERT_TRUE(mEvents.waitFor(SIP_INVITE_CONNECTED, 2)) << replaced.output();

    ASSERT_EQ(Vantrel_attendedRefer(mHost.handle(), first->sessionId, second->sessionId, "carol@127.0.0.1"), 0);
    const auto accepted = mEvents.waitFor(SIP_REFER_ACCEPTED);
    ASSERT_TRUE(accepted) << referred.output();
    EXPECT_EQ(accepted->sessionId, first->sessionId);
    EXPECT_EQ(accepted->statusCode, 200);
    EXPECT_EQ(Vantrel_hangUp(mHost.handle(), first->sessionId), 0);
    EXPECT_EQ(Vantrel_hangUp(mHost.handle(), second->sessionId), 0);
    EXPECT_EQ(referred.wait(), 0) << referred.output();
    EXPECT_EQ(replaced.wait(), 0) << replaced.output();
}

TEST_F(CallFeaturesHost, aSessionTimerSwitchedOnAfterTheAccountReachesItsCalls)
{
    ASSERT_EQ(Vantrel_enbaleSessionTimer(mHost.handle(), 120, 0), 0);
    auto peer = sipp(filled("called_sees_session_timer.xml", {{"[session_expires]", "120"}}), false);
    const std::string target = "callee@127.0.0.1:" + std::to_string(mSippPort);
    const int sessionId = Vantrel_call(mHost.handle(), mUserId, target.c_str(), true, false, "", "");
    ASSERT_GT(sessionId, 0);
    const auto failure = mEvents.waitFor(SIP_INVITE_FAILURE);
    ASSERT_TRUE(failure) << peer.output();
    EXPECT_EQ(failure->statusCode, 486);
    EXPECT_EQ(peer.wait(), 0) << peer.output();
}

} // namespace
} // namespace Vantrel
