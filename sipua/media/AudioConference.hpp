#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace Vantrel {

class AudioChannel;

/// The audio conference mixer: every 10 ms (clocked by the null device's capture frame)
/// each member hears the local party and every other member, never itself (an N-1 mix),
/// at 16 kHz, each sum clipped to ±32767.
/// Thread: `mix` on the media clock thread; membership from the engine, which takes its
/// own lock before this one. mMutex guards the members and the running flag.
class AudioConference {
public:
    static constexpr std::size_t kFrame = 160;  ///< 10 ms at 16 kHz

    void start();
    void stop();
    [[nodiscard]] bool running() const;
    void addMember(int channel, AudioChannel& member);
    void removeMember(int channel);
    [[nodiscard]] std::size_t memberCount() const;

    /// One mixing pass with the local party's 10 ms frame (16 kHz).
    void mix(const std::int16_t* local, std::size_t samples);

    /// out[i] = clip(local[i] + Σ others[j][i]), the sum kept within ±32767.
    static void mixFrames(const std::int16_t* local, const std::int16_t* const* others, std::size_t count,
                          std::int16_t* out, std::size_t samples);

private:
    mutable std::mutex mMutex;
    bool mRunning = false;
    std::map<int, AudioChannel*> mMembers;
};

} // namespace Vantrel
