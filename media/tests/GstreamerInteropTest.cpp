#include "common/util/testing/ChildProcess.hpp"
#include "common/util/testing/FileText.hpp"
#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/TempDir.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "media/tests/EngineHarness.hpp"
#include "media/tests/ToneAnalysis.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>

namespace Vantrel::media {
namespace {

using namespace std::chrono_literals;

using Vantrel::test::readFile;

std::size_t fileSize(const std::string& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
}

/// A codec that baresip's Debian modules lack, checked against GStreamer's own RTP
/// payloading (gstreamer1.0-plugins-good) in both directions.
struct GstCase {
    const char* name;
    int codecId;
    int payloadType;
    int rate;
    const char* encodingName;  ///< the RTP caps' encoding-name
    const char* encoder;       ///< the sending pipeline's encoder and payloader
    const char* decoder;       ///< the receiving pipeline's depayloader and decoder
};

std::ostream& operator<<(std::ostream& out, const GstCase& c)
{
    return out << c.name;
}

class GstreamerInterop : public ::testing::TestWithParam<GstCase> {};

// Our channel sends 440 Hz to a GStreamer receiver that decodes into a raw file, and a
// GStreamer sender sends 1 kHz to our channel: each tone is found at the other end.
TEST_P(GstreamerInterop, toneCrossesBothWays)
{
    const GstCase& c = GetParam();
    test::TempDir dir("gst-interop");
    VoiceEngine engine;
    ASSERT_EQ(engine.Init(), 0);
    testing::Leg leg(engine);
    const CodecInst codec = testing::codecInst(c.codecId, c.payloadType, 20);
    ASSERT_EQ(engine.SetSendCodec(leg.channel, codec), 0);
    ASSERT_EQ(engine.SetRecPayloadType(leg.channel, codec), 0);

    // The receiver is told its port before it binds: a port taken meanwhile is retried.
    const std::string theirs = dir.file("theirs.raw");
    std::unique_ptr<test::ChildProcess> receiver;
    std::uint16_t theirPort = 0;
    for (int attempt = 0; attempt < 4 && !receiver; ++attempt) {
        const auto ports = test::freeUdpPorts(2);
        ASSERT_EQ(ports.size(), 2u);
        theirPort = ports[0];
        std::ostringstream caps;
        caps << "caps=application/x-rtp,media=audio,clock-rate=" << c.rate << ",encoding-name=" << c.encodingName
             << ",payload=" << c.payloadType;
        std::vector<std::string> args{"gst-launch-1.0", "-q", "udpsrc", "address=127.0.0.1",
                                      "port=" + std::to_string(theirPort), caps.str(), "!", "rtpjitterbuffer",
                                      "latency=60", "!"};
        std::istringstream decoder(c.decoder);
        for (std::string word; decoder >> word;)
            args.push_back(word);
        for (const char* word : {"!", "audioconvert", "!", "audio/x-raw,format=S16LE,channels=1", "!", "filesink",
                                 "buffer-mode=unbuffered"})
            args.emplace_back(word);
        args.push_back("location=" + theirs);
        receiver = std::make_unique<test::ChildProcess>(args, dir.file("receiver.log"));
        ASSERT_TRUE(receiver->started()) << "gst-launch-1.0 missing (gstreamer1.0-tools)";
        if (receiver->wait(300ms).has_value())
            receiver.reset();  // it ended at once: the port was taken
    }
    ASSERT_TRUE(receiver) << readFile(dir.file("receiver.log"));
    leg.connectTo(theirPort, static_cast<std::uint16_t>(theirPort + 1));

    std::vector<std::string> args{"gst-launch-1.0", "-q", "audiotestsrc", "is-live=true", "freq=1000", "volume=0.4",
                                  "!", "audio/x-raw,rate=" + std::to_string(c.rate) + ",channels=1", "!"};
    std::istringstream encoder(c.encoder);
    for (std::string word; encoder >> word;)
        args.push_back(word);
    for (const std::string& word : {std::string("pt=") + std::to_string(c.payloadType), std::string("!"),
                                   std::string("udpsink"), std::string("host=127.0.0.1"),
                                   "port=" + std::to_string(leg.rtpPort())})
        args.push_back(word);
    test::ChildProcess sender(args, dir.file("sender.log"));
    ASSERT_TRUE(sender.started());

    testing::SineSource sine(440);
    testing::Collector heard;
    ASSERT_EQ(engine.StartPlayingFileAsMicrophone(leg.channel, sine), 0);
    ASSERT_EQ(engine.RegisterExternalMediaProcessing(leg.channel, kPlaybackPerChannel, heard), 0);
    leg.start();
    ASSERT_TRUE(heard.waitFor(2000, 20s)) << readFile(dir.file("sender.log"));
    const std::size_t wanted = static_cast<std::size_t>(c.rate) * 2 * 2;  // 2 s of 16-bit samples
    EXPECT_TRUE(test::waitFor([&] { return fileSize(theirs) >= wanted; }, 20s)) << readFile(dir.file("receiver.log"));
    ASSERT_EQ(engine.DeRegisterExternalMediaProcessing(leg.channel, kPlaybackPerChannel), 0);
    ASSERT_EQ(engine.StopPlayingFileAsMicrophone(leg.channel), 0);

    // Theirs of ours, then ours of theirs; the first half second is their start.
    const std::string raw = readFile(theirs);
    std::vector<std::int16_t> decoded(raw.size() / 2);
    std::memcpy(decoded.data(), raw.data(), decoded.size() * 2);
    const auto atThem = testing::analyzeTone(decoded, c.rate, static_cast<std::size_t>(c.rate) / 2);
    EXPECT_NEAR(atThem.frequency, 440, 4.4);
    const auto atUs = testing::analyzeTone(heard.samples(), heard.rate(), static_cast<std::size_t>(heard.rate()) / 2);
    EXPECT_NEAR(atUs.frequency, 1000, 10);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, GstreamerInterop,
    ::testing::Values(GstCase{"SpeexNarrow", CodecId::kSpeex, 100, 8000, "SPEEX", "speexenc ! rtpspeexpay",
                              "rtpspeexdepay ! speexdec"},
                      GstCase{"SpeexWide", CodecId::kSpeexWb, 102, 16000, "SPEEX", "speexenc ! rtpspeexpay",
                              "rtpspeexdepay ! speexdec"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Vantrel::media
