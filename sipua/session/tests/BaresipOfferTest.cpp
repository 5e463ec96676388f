#include "sipua/sdp/RemoteSdp.hpp"
#include "sipua/session/DialogSession.hpp"
#include "sipua/session/SessionMediaTarget.hpp"
#include "sipua/session/SessionPorts.hpp"
#include "sipua/session/tests/SessionTesting.hpp"

#include "common/util/testing/ChildProcess.hpp"
#include "common/util/testing/TempDir.hpp"
#include "common/util/testing/WaitFor.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <ostream>
#include <sstream>

namespace Vantrel {
namespace {

using namespace std::chrono_literals;

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The SIPp UAC carrying our offer to baresip: it writes baresip's whole answer body to
/// answer.txt (renamed into place, so it is never read half written), holds the call,
/// then hangs up.
std::string scenario(const std::string& offer, std::uint16_t baresipPort, const std::string& dir)
{
    const std::string target = "sip:test@127.0.0.1:" + std::to_string(baresipPort);
    const std::string common = "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
                               "From: <sip:tester@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
                               "To: <" + target + ">";
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"offer\">\n"
        << "<send retrans=\"500\"><![CDATA[\nINVITE " << target << " SIP/2.0\n" << common
        << "\nCall-ID: [call_id]\nCSeq: 1 INVITE\nContact: <sip:tester@[local_ip]:[local_port]>\nMax-Forwards: 70\n"
        << "Content-Type: application/sdp\nContent-Length: [len]\n\n" << offer << "]]></send>\n"
        << "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
        << "<recv response=\"183\" optional=\"true\"/>\n<recv response=\"200\" rtd=\"true\"><action>\n"
        << "<ereg regexp=\"v=0.*\" search_in=\"body\" check_it=\"true\" assign_to=\"sdp\"/>\n"
        << "<exec command=\"printf '%s' '[$sdp]' > " << dir << "/answer.tmp; mv " << dir << "/answer.tmp " << dir
        << "/answer.txt\"/>\n</action></recv>\n"
        << "<send><![CDATA[\nACK " << target << " SIP/2.0\n" << common
        << "[peer_tag_param]\nCall-ID: [call_id]\nCSeq: 1 ACK\nContact: <sip:tester@[local_ip]:[local_port]>\n"
        << "Max-Forwards: 70\nContent-Length: 0\n\n]]></send>\n"
        << "<pause milliseconds=\"3000\"/>\n"
        << "<send retrans=\"500\"><![CDATA[\nBYE " << target << " SIP/2.0\n" << common
        << "[peer_tag_param]\nCall-ID: [call_id]\nCSeq: 2 BYE\nContact: <sip:tester@[local_ip]:[local_port]>\n"
        << "Max-Forwards: 70\nContent-Length: 0\n\n]]></send>\n"
        << "<recv response=\"200\"/>\n</scenario>\n";
    return xml.str();
}

struct PeerCase {
    const char* name;
    std::vector<int> audio;     // enabled, in order
    std::int32_t srtpPolicy;
    const char* baresipCodecs;  // its account's audio_codecs
    bool srtp;                  // its account asks for SDES
    int wantCodec;              // what the call must end up with
    std::int32_t wantSuite;
};
std::ostream& operator<<(std::ostream& os, const PeerCase& c) { return os << c.name; }

class BaresipOffer : public ::testing::TestWithParam<PeerCase> {};

// baresip answers an offer we built; its answer goes through our reader, and its sine
// (1000 Hz) arrives through the channel made from the negotiated call.
TEST_P(BaresipOffer, peerAcceptsOurOffer)
{
    const PeerCase& c = GetParam();
    test::TempDir dir("sipua-baresip");
    ASSERT_FALSE(dir.path().empty());
    CodecList codecs;
    for (int id : c.audio)
        ASSERT_EQ(codecs.addAudioCodec(id), CodecResult::Ok);
    codecs.ptime = 20;
    SdpSettings settings;
    settings.codecList = &codecs;
    PortRange pools;
    ASSERT_TRUE(test::setFreeRange(pools));
    SessionMediaTarget target;
    MediaManager manager(&target);
    manager.start();
    ASSERT_EQ(test::post(manager, kCreateMediaEngine), 0);
    DialogSession session(nullptr, settings, target.voiceEngine(), target.videoEngine(), c.srtpPolicy, 352, 288, 1, 1,
                          false);
    session.localIp = "127.0.0.1";
    ASSERT_TRUE(takeMediaPorts(pools, session, true, false));
    std::string offer;
    ASSERT_TRUE(session.buildLocalSdp(offer, true, kSendRecv, kNoMedium));

    // baresip binds UDP, TCP and TLS ports of its own beside the SIP port: a start that
    // finds one taken is tried again on other ports, in a folder of its own.
    std::unique_ptr<test::ChildProcess> baresip, sipp;
    std::string folder, failure;
    bool answered = false;
    for (int attempt = 0; attempt < 4 && !answered; ++attempt) {
        sipp.reset();
        baresip.reset();
        const auto ports = test::freeUdpPorts(2);
        ASSERT_EQ(ports.size(), 2u);
        folder = dir.path() + "/attempt" + std::to_string(attempt);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        // ausine makes 48 kHz stereo only; bound to the loopback address, baresip's answer
        // names 127.0.0.1 rather than its first interface.
        std::ofstream(folder + "/config")
            << "poll_method epoll\nnet_interface 127.0.0.1\nsip_listen 127.0.0.1:" << ports[0] << "\n"
            << "ausrc_srate 48000\nausrc_channels 2\naudio_player aubridge,nowhere\naudio_alert aubridge,nowhere\naudio_source ausine,1000\n"
            << "module_path /usr/lib/baresip/modules\nmodule g711.so\nmodule ausine.so\nmodule aubridge.so\n"
            << "module srtp.so\nmodule_app account.so\nmodule_app menu.so\n";
        std::ofstream(folder + "/accounts") << "<sip:test@127.0.0.1>;regint=0;answermode=auto;audio_codecs="
                                            << c.baresipCodecs << (c.srtp ? ";mediaenc=srtp" : "") << "\n";
        std::ofstream(folder + "/uac.xml") << scenario(offer, ports[0], folder);
        baresip = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"baresip", "-f", folder, "-t", "30"}, folder + "/baresip.log");
        ASSERT_TRUE(baresip->started()) << "baresip (baresip-core) must be installed";
        if (!test::waitFor([&] { return readFile(folder + "/baresip.log").find("baresip is ready") != std::string::npos; },
                           10s)
            || readFile(folder + "/baresip.log").find("in use") != std::string::npos) {
            failure = "baresip did not start:\n" + readFile(folder + "/baresip.log");
            continue;
        }
        sipp = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"sipp", "-sf", folder + "/uac.xml", "-i", "127.0.0.1", "-p",
                                     std::to_string(ports[1]), "-m", "1", "-nostdin", "-timeout", "20",
                                     "127.0.0.1:" + std::to_string(ports[0])},
            folder + "/sipp.log");
        ASSERT_TRUE(sipp->started()) << "sipp (sip-tester) must be installed";
        answered = test::waitFor([&] { return !readFile(folder + "/answer.txt").empty(); }, 10s);
        if (!answered)
            failure = "no answer:\n" + readFile(folder + "/sipp.log") + "\n" + readFile(folder + "/baresip.log");
    }
    ASSERT_TRUE(answered) << failure << "\nour offer:\n" << offer;

    const std::string answer = readFile(folder + "/answer.txt");
    ASSERT_EQ(session.readRemoteSdp(answer), kSdpAccepted) << answer;
    ASSERT_FALSE(session.audioCodecs.empty());
    EXPECT_EQ(session.audioCodecs.front()->getCodecId(), c.wantCodec) << answer;
    EXPECT_EQ(session.audioCryptoSuite, c.wantSuite) << answer;
    EXPECT_EQ(session.remoteAudioAddress, "127.0.0.1");
    session.connected = true;
    ASSERT_GE(test::post(manager, kCreateAudioChannel, &session), 0) << answer;
    test::Heard heard;
    IVoiceEngine& voice = *target.voiceEngine();
    ASSERT_EQ(voice.enableAudioStreamCallback(session.audioChannelId, true, 4, &heard, test::Heard::onAudio), 0);
    EXPECT_TRUE(test::waitFor([&] { return heard.size() >= 16000; }, 10s));
    ASSERT_EQ(voice.enableAudioStreamCallback(session.audioChannelId, false, 4, nullptr, nullptr), 0);
    EXPECT_NEAR(heard.toneAfter(8000).frequency, 1000, 10) << readFile(folder + "/baresip.log") << answer;

    EXPECT_EQ(sipp->wait(20s), std::optional<int>(0)) << readFile(folder + "/sipp.log");
    baresip->terminate();
    (void)baresip->wait(10s);
    EXPECT_EQ(manager.releaseAudioChannel(&session), 0);
    returnMediaPorts(pools, session);
    (void)test::post(manager, kReleaseMediaEngine);
    manager.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Offers, BaresipOffer,
    ::testing::Values(PeerCase{"plainPcmaChosenFromTwo", {0, 8}, kSrtpNone, "PCMA", false, 8, kCryptoSuiteNone},
                      PeerCase{"sdesOfferedAsOptional", {0}, kSrtpOptional, "PCMU", true, 0, kCryptoSuite80}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Vantrel
