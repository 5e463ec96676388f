#include "common/util/testing/ChildProcess.hpp"
#include "common/util/testing/FileText.hpp"
#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/TempDir.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "media/file/WavFile.hpp"
#include "media/tests/DumpFiles.hpp"
#include "media/tests/EngineHarness.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>

namespace Vantrel::media {
namespace {

using namespace std::chrono_literals;

/// baresip listens UDP and TCP on its SIP port and TLS on the next one, and none of
/// them can be turned off: all three must be free.
bool baresipPortsFree(std::uint16_t sipPort)
{
    return sipPort < 65535 && test::canBindLoopback(SOCK_DGRAM, sipPort) && test::canBindLoopback(SOCK_STREAM, sipPort)
           && test::canBindLoopback(SOCK_STREAM, static_cast<std::uint16_t>(sipPort + 1));
}

using Vantrel::test::readFile;

bool waitForText(const std::string& path, const std::string& text, std::chrono::milliseconds timeout)
{
    return test::waitFor([&] { return readFile(path).find(text) != std::string::npos; }, timeout);
}

struct InteropCase {
    const char* name;
    int codecId;
    int payloadType;
    const char* rtpmap;      ///< as our offer writes it
    const char* fmtp;        ///< empty for none
    const char* baresipName; ///< baresip's audio_codecs entry
    SrtpSuite suite;
    bool octetAligned;
    bool dtmf = false;  ///< RFC 4733 both ways as well
};

std::ostream& operator<<(std::ostream& out, const InteropCase& c)
{
    return out << c.name;
}

const char* suiteName(SrtpSuite suite)
{
    return suite == SrtpSuite::AesCm128HmacSha1_32 ? "AES_CM_128_HMAC_SHA1_32" : "AES_CM_128_HMAC_SHA1_80";
}

/// The SIPp UAC: offers our channel's port (and key), records baresip's answer, holds
/// the call for a while, then hangs up.
std::string scenario(const InteropCase& c, std::uint16_t ourPort, std::uint16_t baresipPort, const std::string& dir,
                     const std::string& ourKey)
{
    const bool secure = c.suite != SrtpSuite::None;
    std::ostringstream sdp;
    sdp << "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        << "m=audio " << ourPort << (secure ? " RTP/SAVP " : " RTP/AVP ") << c.payloadType << " 101\r\n"
        << "a=rtpmap:" << c.payloadType << " " << c.rtpmap << "\r\n";
    if (*c.fmtp != '\0')
        sdp << "a=fmtp:" << c.payloadType << " " << c.fmtp << "\r\n";
    sdp << "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=ptime:20\r\n";
    if (secure)
        sdp << "a=crypto:1 " << suiteName(c.suite) << " inline:" << ourKey << "\r\n";
    sdp << "a=sendrecv\r\n";
    const std::string target = "sip:test@127.0.0.1:" + std::to_string(baresipPort);
    const std::string common = "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
                               "From: <sip:tester@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
                               "To: <" + target + ">";
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"interop\">\n"
        << "<send retrans=\"500\"><![CDATA[\nINVITE " << target << " SIP/2.0\n" << common
        << "\nCall-ID: [call_id]\nCSeq: 1 INVITE\nContact: <sip:tester@[local_ip]:[local_port]>\nMax-Forwards: 70\n"
        << "Content-Type: application/sdp\nContent-Length: [len]\n\n" << sdp.str() << "]]></send>\n"
        << "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
        << "<recv response=\"183\" optional=\"true\"/>\n<recv response=\"200\" rtd=\"true\"><action>\n"
        << "<ereg regexp=\"m=audio [0-9]+\" search_in=\"body\" check_it=\"true\" assign_to=\"m\"/>\n";
    if (secure)
        xml << "<ereg regexp=\"inline:[A-Za-z0-9+/=]+\" search_in=\"body\" check_it=\"true\" assign_to=\"k\"/>\n";
    // SIPp runs each exec without waiting for it: one command writes the whole answer and
    // renames it into place, so the test never reads half of it.
    xml << "<exec command=\"echo '[$m]' > " << dir << "/answer.tmp"
        << (secure ? std::string("; echo '[$k]' >> ") + dir + "/answer.tmp" : std::string())
        << "; mv " << dir << "/answer.tmp " << dir << "/answer.txt\"/>\n"
        << "</action></recv>\n"
        << "<send><![CDATA[\nACK " << target << " SIP/2.0\n" << common
        << "[peer_tag_param]\nCall-ID: [call_id]\nCSeq: 1 ACK\nContact: <sip:tester@[local_ip]:[local_port]>\n"
        << "Max-Forwards: 70\nContent-Length: 0\n\n]]></send>\n"
        << "<pause milliseconds=\"2500\"/>\n"
        << "<send retrans=\"500\"><![CDATA[\nBYE " << target << " SIP/2.0\n" << common
        << "[peer_tag_param]\nCall-ID: [call_id]\nCSeq: 2 BYE\nContact: <sip:tester@[local_ip]:[local_port]>\n"
        << "Max-Forwards: 70\nContent-Length: 0\n\n]]></send>\n"
        << "<recv response=\"200\"/>\n</scenario>\n";
    return xml.str();
}

/// Received RFC 4733 starts.
class DtmfLog : public VoETelephoneEventObserver {
public:
    void OnReceivedTelephoneEventOutOfBand(int, int code, bool end) override
    {
        std::lock_guard lock(mMutex);
        if (!end)
            mEvents.push_back(code);
        mChanged.notify_all();
    }
    bool waitFor(std::size_t count)
    {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, 10s, [&] { return mEvents.size() >= count; });
    }
    std::vector<int> events()
    {
        std::lock_guard lock(mMutex);
        return mEvents;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<int> mEvents;
};

/// A connection to baresip's control port (netstrings of JSON): it sends commands and
/// collects the events baresip reports to its clients.
class ControlClient {
public:
    explicit ControlClient(std::uint16_t port)
    {
        mFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        mConnected = ::connect(mFd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~ControlClient() { ::close(mFd); }
    bool send(const std::string& json)
    {
        const std::string netstring = std::to_string(json.size()) + ":" + json + ",";
        return mConnected
               && ::send(mFd, netstring.data(), netstring.size(), 0) == static_cast<ssize_t>(netstring.size());
    }
    /// Reads until `text` has come or the time is up.
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (mReceived.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd fd{mFd, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[1024];
            const ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            mReceived.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    const std::string& received() const { return mReceived; }

private:
    int mFd = -1;
    bool mConnected = false;
    std::string mReceived;
};

class BaresipInterop : public ::testing::TestWithParam<InteropCase> {};

// baresip answers a call whose offer carries our channel's address: its sine (1000 Hz)
// is decoded by our channel, and what it decoded of ours (440 Hz) is in its dump file.
TEST_P(BaresipInterop, toneCrossesBothWays)
{
    const InteropCase& c = GetParam();
    test::TempDir dir("media-baresip");
    ASSERT_FALSE(dir.path().empty());
    const bool secure = c.suite != SrtpSuite::None;
    VoiceEngine engine;
    ASSERT_EQ(engine.Init(), 0);
    testing::Leg leg(engine);
    const std::string ourKey = "WnD7c1ksDGs+dIefCEo8omPg4uO8DYIinNGL5yxQ";

    // The peers pick ports of their own beside the ones we give them, and other tests
    // run alongside: a call set up on ports someone took in between is tried again on
    // new ones, each attempt in its own folder so no file of a failed one is read.
    std::unique_ptr<test::ChildProcess> baresip;
    std::unique_ptr<test::ChildProcess> sipp;
    std::string folder;
    std::uint16_t ctrlPort = 0;
    std::string failure;
    bool callUp = false;
    for (int attempt = 0; attempt < 4; ++attempt) {
        sipp.reset();
        baresip.reset();
        const auto ports = test::freeUdpPorts(3);
        ASSERT_EQ(ports.size(), 3u);
        const std::uint16_t sipPort = ports[0];
        const std::uint16_t sippPort = ports[1];
        ctrlPort = ports[2];
        if (!baresipPortsFree(sipPort) || !test::canBindLoopback(SOCK_STREAM, ctrlPort)) {
            failure = "ports taken before the start";
            continue;
        }
        folder = dir.path() + "/attempt" + std::to_string(attempt);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        {
            std::ofstream config(folder + "/config");
            config << "poll_method epoll\nsip_listen 127.0.0.1:" << sipPort << "\n"
                   << "audio_player aubridge,nowhere\naudio_alert aubridge,nowhere\naudio_source ausine,1000\n"
                   << "ausrc_srate 48000\nausrc_channels 2\nsnd_path " << folder << "\n"
                   << "module_path /usr/lib/baresip/modules\n"
                   << "module g711.so\nmodule g722.so\nmodule gsm.so\nmodule opus.so\nmodule amr.so\n"
                   << "module ausine.so\nmodule aubridge.so\nmodule sndfile.so\nmodule srtp.so\n"
                   << "module_app account.so\nmodule_app menu.so\nmodule_app ctrl_tcp.so\n"
                   << "ctrl_tcp_listen 127.0.0.1:" << ctrlPort << "\n";
            std::ofstream(folder + "/accounts") << "<sip:test@127.0.0.1>;regint=0;answermode=auto;audio_codecs="
                                                << c.baresipName << (secure ? ";mediaenc=srtp" : "") << "\n";
        }
        std::ofstream(folder + "/uac.xml") << scenario(c, leg.rtpPort(), sipPort, folder, ourKey);

        baresip = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"baresip", "-f", folder, "-t", "30"}, folder + "/baresip.log");
        ASSERT_TRUE(baresip->started());
        if (!waitForText(folder + "/baresip.log", "baresip is ready", 10s)
            || readFile(folder + "/baresip.log").find("in use") != std::string::npos) {
            failure = "baresip did not start:\n" + readFile(folder + "/baresip.log");
            continue;
        }
        sipp = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"sipp", "-sf", folder + "/uac.xml", "-i", "127.0.0.1", "-p",
                                     std::to_string(sippPort), "-m", "1", "-nostdin", "-timeout", "20",
                                     "127.0.0.1:" + std::to_string(sipPort)},
            folder + "/sipp.log");
        ASSERT_TRUE(sipp->started());
        if (waitForText(folder + "/answer.txt", secure ? "inline:" : "m=audio", 10s)) {
            callUp = true;
            break;
        }
        failure = "no answer:\n" + readFile(folder + "/sipp.log") + "\n" + readFile(folder + "/baresip.log");
    }
    ASSERT_TRUE(callUp) << failure;
    const std::string answer = readFile(folder + "/answer.txt");
    const int baresipRtp = std::stoi(answer.substr(answer.find("m=audio ") + 8));

    const CodecInst codec = testing::codecInst(c.codecId, c.payloadType, 20);
    ASSERT_EQ(engine.SetSendCodec(leg.channel, codec), 0);
    ASSERT_EQ(engine.SetRecPayloadType(leg.channel, codec), 0);
    CodecInst events = testing::codecInst(CodecId::kTelephoneEvent, 101, 20);
    ASSERT_EQ(engine.SetRecPayloadType(leg.channel, events), 0);
    ASSERT_EQ(engine.SetSendTelephoneEventPayloadType(leg.channel, 101), 0);
    DtmfLog dtmf;
    ASSERT_EQ(engine.RegisterTelephoneEventDetection(leg.channel, dtmf), 0);
    if (c.codecId == CodecId::kAmrWb) {
        ASSERT_EQ(engine.SetAMRWbEncFormat(leg.channel, c.octetAligned), 0);
        ASSERT_EQ(engine.SetAMRWbDecFormat(leg.channel, c.octetAligned), 0);
    }
    if (c.codecId == CodecId::kAmr) {
        ASSERT_EQ(engine.SetAMREncFormat(leg.channel, c.octetAligned), 0);
        ASSERT_EQ(engine.SetAMRDecFormat(leg.channel, c.octetAligned), 0);
    }
    if (secure) {
        const auto at = answer.find("inline:") + 7;
        const std::string theirKey = answer.substr(at, answer.find_first_of("|' \r\n", at) - at);
        ASSERT_TRUE(leg.secure().configure(c.suite, ourKey, theirKey));
    }
    leg.connectTo(static_cast<std::uint16_t>(baresipRtp), static_cast<std::uint16_t>(baresipRtp + 1));
    testing::SineSource sine(440);
    testing::Collector heard;
    ASSERT_EQ(engine.StartPlayingFileAsMicrophone(leg.channel, sine), 0);
    ASSERT_EQ(engine.RegisterExternalMediaProcessing(leg.channel, kPlaybackPerChannel, heard), 0);
    leg.start();
    ASSERT_TRUE(heard.waitFor(1500));
    if (c.dtmf) {
        // Ours to baresip, then baresip's (sent through its control port) to ours.
        ControlClient control(ctrlPort);
        ASSERT_EQ(engine.SendTelephoneEvent(leg.channel, 5, true, 100, 10), 0);
        EXPECT_TRUE(control.waitFor("CALL_DTMF_START", 5s)) << control.received();
        ASSERT_TRUE(control.send("{\"command\":\"sndcode\",\"params\":\"7\",\"token\":\"t1\"}"));
        ASSERT_TRUE(dtmf.waitFor(1));
        EXPECT_NE(control.received().find("\"param\":\"5\""), std::string::npos) << control.received();
    }
    ASSERT_EQ(engine.DeRegisterExternalMediaProcessing(leg.channel, kPlaybackPerChannel), 0);
    ASSERT_EQ(engine.DeRegisterTelephoneEventDetection(leg.channel), 0);
    if (c.dtmf) {
        EXPECT_EQ(dtmf.events(), std::vector<int>{7});
    }
    EXPECT_EQ(sipp->wait(20s), std::optional<int>(0)) << readFile(folder + "/sipp.log");
    ASSERT_TRUE(waitForText(folder + "/baresip.log", "terminated", 10s));
    baresip->terminate();
    (void)baresip->wait(10s);
    (void)engine.StopPlayingFileAsMicrophone(leg.channel);

    // Ours of theirs: skip the first half second (their start, our jitter buffer).
    const auto ours = testing::analyzeTone(heard.samples(), heard.rate(), static_cast<std::size_t>(heard.rate()) / 2);
    EXPECT_NEAR(ours.frequency, 1000, 10);
    EXPECT_EQ(leg.secure().authFailures(), 0u);
    // Theirs of ours: the decoded side of baresip's dump.
    const std::string dump = testing::findDump(folder, "-dec.wav");
    ASSERT_FALSE(dump.empty()) << readFile(folder + "/baresip.log");
    WavReader reader;
    ASSERT_EQ(reader.open(dump), WavResult::Ok);
    std::vector<std::int16_t> theirs(reader.totalFrames());
    theirs.resize(reader.read(theirs.data(), theirs.size()));
    const auto report = testing::analyzeTone(theirs, reader.sampleRate(), static_cast<std::size_t>(reader.sampleRate()) / 2);
    EXPECT_NEAR(report.frequency, 440, 4.4);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, BaresipInterop,
    ::testing::Values(InteropCase{"PCMU", 0, 0, "PCMU/8000", "", "PCMU", SrtpSuite::None, false, true},
                      InteropCase{"PCMA", 8, 8, "PCMA/8000", "", "PCMA", SrtpSuite::None, false},
                      InteropCase{"G722", 9, 9, "G722/8000", "", "G722", SrtpSuite::None, false},
                      InteropCase{"GSM", 3, 3, "GSM/8000", "", "GSM", SrtpSuite::None, false},
                      InteropCase{"Opus", 105, 96, "opus/48000/2", "", "opus", SrtpSuite::None, false},
                      InteropCase{"AmrWb", 99, 97, "AMR-WB/16000", "octet-align=1", "AMR-WB", SrtpSuite::None, true},
                      InteropCase{"AmrOctetAligned", 98, 98, "AMR/8000", "octet-align=1", "AMR", SrtpSuite::None, true},
                      InteropCase{"SrtpSha1_80", 0, 0, "PCMU/8000", "", "PCMU", SrtpSuite::AesCm128HmacSha1_80, false},
                      InteropCase{"SrtpSha1_32", 0, 0, "PCMU/8000", "", "PCMU", SrtpSuite::AesCm128HmacSha1_32,
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Vantrel::media
