/*
 * Helpers for session tests: free loopback ports for the pools, a sine file to play, a short way
 * to post manager commands, and a recorder for the audio that comes back. A test hands a Heard
 * object to the audio callback as its user pointer, notes size() as a mark, and later asks
 * toneAfter() about what arrived since.
 */
#pragma once
#include "sipua/mediacmd/MediaManager.hpp"
#include "sipua/ports/PortRange.hpp"

#include "common/util/testing/FreePort.hpp"
#include "media/file/WavFile.hpp"
#include "media/tests/ToneAnalysis.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel::test {

/// What one session's channel played out (stream kind 4: the decoded remote audio).
struct Heard {
    // Guards samples and rate, which the callback writes while a test reads them.
    std::mutex mutex;
    std::vector<std::int16_t> samples;
    int rate = 0;

    static void onAudio(void* user, int, int kind, const short* pcm, int bytes, int rate)
    {
        auto* heard = static_cast<Heard*>(user);
        if (kind != 4)
            return;
        std::lock_guard lock(heard->mutex);
        heard->rate = rate;
        // The length comes in bytes and a sample takes two, so 320 bytes append 160 samples.
        heard->samples.insert(heard->samples.end(), pcm, pcm + bytes / 2);
    }
    std::size_t size()
    {
        std::lock_guard lock(mutex);
        return samples.size();
    }
    /// The tone of what came after `from`.
    media::testing::ToneReport toneAfter(std::size_t from)
    {
        // The mark must not exceed the current size; one from an earlier size() call holds, since
        // onAudio only appends.
        std::lock_guard lock(mutex);
        return media::testing::analyzeTone(samples.data() + from, samples.size() - from, rate);
    }
};

inline void writeSine(const std::string& path, double hz)
{
    media::WavWriter writer;
    ASSERT_EQ(writer.open(path, 8000), media::WavResult::Ok);
    const auto pcm = media::testing::sine(hz, 8000, 8000);
    ASSERT_EQ(writer.write(pcm.data(), pcm.size()), media::WavResult::Ok);
    ASSERT_EQ(writer.close(), media::WavResult::Ok);
}

/// Pools on ports nobody holds now: other tests bind loopback ports alongside.
inline bool setFreeRange(PortRange& pools)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        const auto ports = test::freeUdpPorts(1);
        if (ports.empty())
            return false;
        // The base is made even and kept low enough for base + 108 to stay a valid port: 40001
        // gives 40000, 60002 gives 50000.
        const int base = (ports[0] & ~1) > 60000 ? 50000 : ports[0] & ~1;
        bool free = true;
        for (int port = base; port < base + 8; ++port)
            free = free && test::canBindLoopback(SOCK_DGRAM, static_cast<std::uint16_t>(port));
        if (free && pools.setPortRange(base, base + 8, base + 100, base + 108) == PortRangeResult::Ok)
            return true;
    }
    return false;
}

inline std::int32_t post(MediaManager& manager, MediaCommandType type, DialogSession* session = nullptr)
{
    auto command = std::make_unique<MediaManagerParameters>();
    command->type = type;
    command->session = session;
    return manager.postCommand(std::move(command));
}

}  // namespace Vantrel::test
