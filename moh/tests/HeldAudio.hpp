#pragma once
// What a held party hears: the G.711 audio of the RTP reaching its socket, decoded, for
// tests that look for the music's tone in it.
#include "media/codec/G711Codec.hpp"
#include "media/file/WavFile.hpp"
#include "media/tests/ToneAnalysis.hpp"
#include "mediaserver/tests/LoopbackPhone.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace Vantrel::moh::test {

/// Writes `seconds` of a sine of `hz` as hold music (16-bit mono at 8000 Hz).
inline void writeToneWav(const std::string& path, double hz, int seconds = 3)
{
    const auto samples = media::testing::sine(hz, 8000, static_cast<std::size_t>(8000 * seconds));
    media::WavWriter writer;
    ASSERT_EQ(writer.open(path, 8000, 1), media::WavResult::Ok);
    ASSERT_EQ(writer.write(samples.data(), samples.size()), media::WavResult::Ok);
    ASSERT_EQ(writer.close(), media::WavResult::Ok);
}

/// The audio packets (PCMU or PCMA) `phone` receives until `samples` are decoded or
/// `bound` passes; comfort noise, events and keep-alives are left out.
inline std::vector<std::int16_t> receiveAudio(Vantrel::test::Phone& phone, std::size_t samples,
                                              std::chrono::seconds bound = std::chrono::seconds(15))
{
    std::vector<std::int16_t> pcm;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (pcm.size() < samples && std::chrono::steady_clock::now() < deadline) {
        const auto packet = phone.receive(200);
        if (!packet || packet->size() <= 12 || ((*packet)[0] & 0xc0) != 0x80)
            continue;
        const int payloadType = (*packet)[1] & 0x7f;
        if (payloadType != 0 && payloadType != 8)
            continue;
        const std::size_t header = 12 + 4 * static_cast<std::size_t>((*packet)[0] & 0x0f);
        for (std::size_t i = header; i < packet->size(); ++i)
            pcm.push_back(payloadType == 0 ? media::ulawToLinear((*packet)[i]) : media::alawToLinear((*packet)[i]));
    }
    return pcm;
}

/// Whether any audio packet reaches `phone` within `quiet` (what is queued already counts).
inline bool audioArrives(Vantrel::test::Phone& phone, std::chrono::milliseconds quiet)
{
    const auto deadline = std::chrono::steady_clock::now() + quiet;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto packet = phone.receive(50);
        if (packet && packet->size() > 12 && ((*packet)[1] & 0x7f) <= 8)
            return true;
    }
    return false;
}

/// Drops whatever reached `phone` so far.
inline void drain(Vantrel::test::Phone& phone)
{
    while (phone.receive(0)) {
    }
}

} // namespace Vantrel::moh::test
