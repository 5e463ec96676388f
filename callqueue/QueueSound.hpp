#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace Vantrel::callqueue {

/// What a waiting caller hears, 10 ms at a time at 8000 Hz: the queue's hold music in a
/// loop with the announcement files (the position: "your_at_position.wav", then the
/// number) mixed over it, one file after the other. A file that cannot be read plays as
/// silence and is passed over; samples are added with saturation. Files are read when
/// they are named (on the queue's threads), so taking a frame never touches the disk.
/// Thread: the queue's timer thread pulls frames; the queue sets music and
/// announcements from its own threads; everything under mMutex.
class QueueSound {
public:
    static constexpr std::size_t kFrameSamples = 80;

    /// Loops this file from its start; an unreadable file means no music.
    void playLooping(const std::string& path);
    /// Speaks these files, one after the other, instead of what is still to be spoken.
    void announce(const std::deque<std::string>& files);
    /// Speaks the position (from 1) with the prompt files of `folder`.
    void announcePosition(std::uint32_t position, const std::string& folder = "../data/callqueue/");
    /// The next 10 ms frame.
    void nextFrame(std::span<std::int16_t, kFrameSamples> out);
    /// True once the hold music has come to its end (it then starts again); cleared by reading.
    [[nodiscard]] bool takeHoldFinished();
    /// True while an announcement is being spoken or waits.
    [[nodiscard]] bool announcing() const;
    /// No music and no announcement any more.
    void stop();

private:
    /// Starts the next pending file; false when none is left.
    bool startNextAnnouncement();

    mutable std::mutex mMutex;
    std::vector<std::int16_t> mHold;           // guarded by mMutex
    std::size_t mHoldAt = 0;                   // guarded by mMutex
    bool mHoldFinished = false;                // guarded by mMutex
    std::vector<std::int16_t> mSpeaking;       // guarded by mMutex
    std::size_t mSpeakingAt = 0;               // guarded by mMutex
    std::deque<std::vector<std::int16_t>> mPending; // guarded by mMutex
};

} // namespace Vantrel::callqueue
