#pragma once
#include "sipua/codecs/CodecList.hpp"
#include "sipua/sdp/DialogConnection.hpp"
#include "sipua/sdp/DialogSdp.hpp"
#include "sipua/sdp/LocalSdp.hpp"

#include "sip/message/SdpContents.hpp"
#include "sip/util/Clock.hpp"
#include "sip/util/Random.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Vantrel::test {

/// One side of a call as the SDP code sees it: a capability table with the codecs enabled
/// in the given order, local address 192.0.2.10, audio ports 40000/40001, video 40002/40003.
struct SdpSide {
    explicit SdpSide(std::vector<int> audio, std::vector<int> video = {}, std::int32_t policy = kSrtpNone,
                     std::int32_t originSessionId = 1700000000)
        : sdp(random, originSessionId)
    {
        for (int id : audio)
            EXPECT_EQ(codecs.addAudioCodec(id), CodecResult::Ok) << id;
        for (int id : video)
            EXPECT_EQ(codecs.addVideoCodec(id), CodecResult::Ok) << id;
        settings.codecList = &codecs;
        settings.sessionName = "test";
        settings.clock = &clock;
        settings.random = &random;
        sdp.srtpPolicy = policy;
        connection.localIp = "192.0.2.10";
        connection.localAudioRtpPort = 40000;
        connection.localAudioRtcpPort = 40001;
        connection.localVideoRtpPort = 40002;
        connection.localVideoRtcpPort = 40003;
    }

    /// The SDP built, checked to parse back through the stack's reader and to encode
    /// again to the same text.
    std::string build(bool fromCapabilities, std::int32_t audio, std::int32_t video)
    {
        std::string out;
        EXPECT_TRUE(buildLocalSdp(out, sdp, connection, settings, fromCapabilities, audio, video));
        expectParsesBack(out);
        return out;
    }

    static void expectParsesBack(const std::string& text)
    {
        sip::SdpContents parsed;
        ASSERT_TRUE(sip::SdpContents::parse(text, parsed)) << text;
        EXPECT_EQ(parsed.encode(), text);
    }

    CodecList codecs;
    sip::SequenceRandom random{0x0102030405060708};
    sip::ManualClock clock;
    SdpSettings settings;
    DialogConnection connection;
    DialogSdp sdp;
};

/// The lines of an SDP text, without their CRLF.
inline std::vector<std::string> sdpLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        lines.push_back(text.substr(at, end - at));
        if (end == std::string::npos)
            break;
        at = end + 2;
    }
    return lines;
}

/// The key texts of the side replaced for the placeholders {a80}, {a32}, {v80}, {v32}.
inline std::string withKeys(std::string line, const DialogSdp& sdp)
{
    const std::pair<const char*, const std::string*> keys[] = {
        {"{a80}", &sdp.audioKey80}, {"{a32}", &sdp.audioKey32}, {"{v80}", &sdp.videoKey80}, {"{v32}", &sdp.videoKey32}};
    for (const auto& [name, key] : keys)
        if (const auto at = line.find(name); at != std::string::npos)
            line.replace(at, 5, *key);
    return line;
}

}  // namespace Vantrel::test
