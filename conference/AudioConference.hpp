#pragma once

#include "conference/AudioChannel.hpp"
#include "media/codec/Resampler.hpp"
#include "media/file/WavFile.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>

namespace Vantrel::conference {

/// The mix of one audio room. Every 10 ms each participant gets the sum of the voices of
/// all the others that are not muted (nobody's with mute-all) plus its own prompt, at its
/// codec's rate (mix-minus); a recording gets the sum of every voice at 8000 Hz.
/// Thread: operations on the room's thread hold mLock exclusively; tick() and
/// feedPrompts() (the process and prompt threads, or a test) hold it shared.
class AudioConference {
public:
    explicit AudioConference(std::int32_t conferenceId, std::string recordFolder = "../data/mcu/record/");
    /// Stops the threads; every participant is deactivated and its pools emptied.
    ~AudioConference();
    AudioConference(const AudioConference&) = delete;
    AudioConference& operator=(const AudioConference&) = delete;

    /// Adds a participant (its channel stays the caller's, and outlives the mix or its
    /// leave) and marks it active.
    void join(std::int32_t sessionId, AudioChannel* channel);
    /// Deactivates and removes the participant, emptying its pools.
    void leave(std::int32_t sessionId);
    [[nodiscard]] std::size_t participantCount() const;

    /// A participant's prompt started (see AudioChannel::playPrompt) or ended under the
    /// mix's lock, as the prompt feed reads it; false when `sessionId` is not in the mix.
    bool playPrompt(std::int32_t sessionId, std::int32_t id, const ConferencePrompt* prompt);
    bool stopPrompt(std::int32_t sessionId);
    /// A participant's codec chosen (see AudioChannel::selectAudioCodec) under the mix's
    /// lock, as the mixing step reads its rate; false when `sessionId` is not in the mix.
    bool selectAudioCodec(std::int32_t sessionId, const std::string& codecList);

    void muteAll();
    void unmuteAll();
    [[nodiscard]] bool isMuteAll() const;

    /// Starts an 8000 Hz mono WAV of the room, "AudioConference_<id>_<stamp>.wav" in the
    /// record folder, or "AudioConference_<id>_<stamp>-<n>.wav" (n from 2) when that file
    /// exists: a recording never overwrites another. The flag is on even when the file
    /// cannot be made (nothing is written then).
    void startRecord(const std::string& stamp);
    void stopRecord();
    [[nodiscard]] bool isRecording() const;
    [[nodiscard]] std::string recordPath() const;

    /// One 10 ms mixing step.
    void tick();
    /// One 10 ms prompt step: 80 more samples of every participant's prompt.
    void feedPrompts();

    /// Runs tick() and feedPrompts() every 10 ms on two threads of its own until stop().
    /// 0, or 0 again when already running.
    std::int32_t start();
    void stop();

    /// Sums 16-bit sources in 32 bits and brings a sum beyond 16 bits back in range,
    /// keeping its sign.
    static std::int16_t mixSample(std::int32_t sum);

private:
    struct Slots {
        std::map<int, AudioFrame> voice;  // rate -> frame valid this tick
        std::map<int, AudioFrame> prompt;
        bool hasVoice = false;
        bool hasPrompt = false;
        int voiceRate = 0; // the rate the frame came at
        int promptRate = 0;
        media::Resampler resampler;
    };
    /// Creates the first free "<base>.wav", "<base>-2.wav", ...; its path, or "" when none
    /// can be made.
    static std::string reserveRecordFile(const std::string& base);
    void convert(Slots& slots, std::map<int, AudioFrame>& frames, int sourceRate, int rate);
    void writeRecordFrame();
    void runEvery10ms(void (AudioConference::*step)());

    static constexpr int kMaxRecordSuffix = 1000;

    const std::int32_t mId;
    const std::string mRecordFolder;
    mutable std::shared_mutex mLock;
    std::map<std::int32_t, AudioChannel*> mParticipants;   // guarded by mLock
    std::map<std::int32_t, std::unique_ptr<Slots>> mSlots; // the process step's own
    bool mMuteAll = false;                                 // guarded by mLock
    bool mRecording = false;                               // guarded by mLock
    std::unique_ptr<media::WavWriter> mWav;                // guarded by mLock
    std::string mRecordPath;                               // guarded by mLock
    std::atomic<bool> mRunning{false};
    std::thread mProcess;
    std::thread mMenu;
};

} // namespace Vantrel::conference
