// A program's calls through the linked library with SIPp as the other party on loopback:
// the keys a caller presses, transfers and their progress, redirection, changed media and
// reliable provisional answers, each seen as the events and messages a host relies on.
#include "sipua/api/VantrelExports.hpp"
#include "sipua/events/SipEventType.hpp"
#include "sipua/host/UserAgentHost.hpp"
#include "sipua/host/testing/HostEventLog.hpp"

#include "KeyTonePcap.hpp"
#include "VtTestPaths.hpp"
#include "common/util/testing/TempDir.hpp"
#include "sip/tests/support/SippProcess.hpp"

#include <boost/algorithm/string/replace.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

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

class CallFeaturesHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::access(sip::test::kSipp.c_str(), X_OK), 0) << "sip-tester is a test dependency";
        UserAgentHost::Options options;
        options.userAgent = "Vantrel Host Test";
        options.maximumSessions = 4;
        options.transports = "UDP:" + std::to_string(mPort);
        options.localIp = "127.0.0.1";
        ASSERT_EQ(mHost.initialize(options), 0);
        ASSERT_EQ(Vantrel_addAudioCodec(mHost.handle(), 0), 0);
        ASSERT_EQ(Vantrel_addAudioCodec(mHost.handle(), 101), 0);
        mUserId = Vantrel_setUser(mHost.handle(), "service", "Service", "service", "pw", "", "", "", 0, "", 0, "", 0);
        ASSERT_GT(mUserId, 0);
    }

    /// SIPp calling the account "service" of the instance (callsUs), or waiting for it,
    /// with its media on a port of its own; `file` is a scenario here or a full path.
    sip::test::Sipp sipp(const std::string& file, bool callsUs, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args{"-sf", file.front() == '/' ? file : scenario(file), "-s", "service", "-m", "1", "-t", "u1", "-i",
                                      "127.0.0.1", "-p", std::to_string(mSippPort), "-mi", "127.0.0.1", "-mp",
                                      std::to_string(sip::test::freePort()), "-timeout", "30", "-timeout_error"};
        args.insert(args.end(), extra.begin(), extra.end());
        if (callsUs)
            args.push_back("127.0.0.1:" + std::to_string(mPort));
        return sip::test::Sipp(args);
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

    std::uint16_t mPort = sip::test::freePort();
    std::uint16_t mSippPort = sip::test::freePort();
    test::HostEventLog mEvents;
    UserAgentHost mHost{[this](const HostEvent& event) { mEvents.record(event); }};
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
    test::TempDir folder("keys");
    std::string file = GetParam().scenario;
    if (GetParam().asTones) {
        // SIPp loads its captures with the scenario: the copy names the one made here.
        const std::string tones = folder.file("tones.pcap");
        ASSERT_TRUE(test::writeKeyTonePcap(tones, keysSent));
        std::ifstream in(scenario(file));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        boost::replace_all(text, "[tones_ms]", "3500");
        boost::replace_all(text, "[tones]", tones);
        file = folder.file(file);
        std::ofstream(file) << text;
    } else {
        file = scenario(file);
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

} // namespace
} // namespace Vantrel
