#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel::conference {

/// 10 ms of mono 16-bit audio at one sample rate.
struct AudioFrame {
    int rate = 0;
    std::vector<std::int16_t> samples;
};

/// A small queue of frames shared between the library's media threads and the mixer:
/// at most kCapacity frames; a full pool drops the frame offered, an empty one gives none.
/// Thread: any thread (mMutex).
class AudioPacketPool {
public:
    static constexpr std::size_t kCapacity = 5;
    /// False when the frame is empty or the pool is full (the frame is dropped).
    bool push(const std::int16_t* samples, std::size_t count, int rate);
    bool pop(AudioFrame& out);
    void clear();
    [[nodiscard]] std::size_t size() const;

private:
    mutable std::mutex mMutex;
    std::deque<AudioFrame> mFrames; // guarded by mMutex
};

/// A prompt as the menu plays it: the whole file's samples at its rate.
struct ConferencePrompt {
    int rate = 0;
    std::vector<std::int16_t> samples;
};

/// The audio side of one participant: what it says (voice pool), the prompt being
/// played to it alone (prompt pool, fed by the conference's prompt feed), and its
/// mixes waiting to be sent (outgoing pool). Its codec decides the rate it hears at.
/// Thread: pools from any thread; the flags and the prompt playback under the owning
/// conference's lock.
class AudioChannel {
public:
    /// Payload type and rate from the first non-empty name of a "#"-separated codec
    /// list; 255 at 8000 Hz for a name not known (names compare case-sensitively).
    void selectAudioCodec(const std::string& codecList);
    /// A received frame, kept while the channel is active.
    bool pushVoice(const std::int16_t* samples, std::size_t count, int rate);
    /// The library's frame about to be sent (`count` samples at `rate`) becomes the
    /// oldest mix waiting, while the channel is active. Without a mix at that rate the
    /// frame is left as it is, so a prompt the library plays to the caller goes on.
    void fillToSend(std::int16_t* samples, std::size_t count, int rate);
    /// Starts prompt `id` from its beginning (`prompt` may be null: nothing is heard,
    /// but the menu state still becomes `id`).
    void playPrompt(std::int32_t id, const ConferencePrompt* prompt);
    /// Ends the prompt playing now (a key pressed over it); the menu state stays, so the
    /// same prompt can be played again.
    void stopPrompt();
    /// The next 10 ms (80 samples) of the prompt into the prompt pool; false when
    /// nothing was left.
    bool feedPrompt();

    // Read by the library's media threads and the mixer while the room changes them.
    std::atomic<bool> active{false};
    std::atomic<bool> muted{false};
    // Read by the mixer: changed under the owning conference's lock once in the mix.
    int payloadType = 255;
    int codecRate = 8000;
    std::int32_t promptId = 0;
    AudioPacketPool voice;
    AudioPacketPool prompt;
    AudioPacketPool outgoing;

private:
    const ConferencePrompt* mPrompt = nullptr;
    std::size_t mPosition = 0;
};

} // namespace Vantrel::conference
