#pragma once

#include "media/codec/Resampler.hpp"
#include "media/engine/VoiceTypes.hpp"
#include "media/file/AmrFile.hpp"
#include "media/file/WavFile.hpp"

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace Vantrel::media {

/// Result of starting a file source; the values are the audio side's codes.
enum class [[nodiscard]] FileSourceResult : int {
    Ok = 0,
    CannotPlay = -70011,  ///< missing, unreadable or corrupt file
};

/// A file played as a channel's microphone: a WAVE file (PCM16, A-law, µ-law, any rate,
/// mono or stereo), an AMR or AMR-WB storage file (".amr") or, for any other name, raw
/// 16-bit PCM at the rate given (8000, 32000,
/// else 16000). It is resampled to the channel's rate, loops when asked, and tells its
/// finished callback once when it ends (called on the media clock thread with no lock of
/// the source held, so the callback may stop or restart it).
/// Thread: start/stop from any thread; `read` on the media clock thread; mMutex guards
/// the reader.
class FileSource : public AudioSource {
public:
    using Finished = std::function<void()>;

    FileSource() = default;
    ~FileSource() override;

    FileSourceResult start(const std::string& path, int rawRate, bool loop, Finished finished = {},
                           float scaling = 1.0f);
    void stop();
    [[nodiscard]] bool active() const;
    /// Position and duration in ms; false when not playing.
    bool position(std::uint32_t& positionMs, std::uint32_t& durationMs) const;
    /// Skips `ms` in 10 ms steps; false when not playing.
    bool forward(std::uint32_t ms);

    int read(std::int16_t* out, std::size_t samples, int rate) override;

private:
    std::size_t readFile(std::int16_t* out, std::size_t samples);

    mutable std::mutex mMutex;
    bool mActive = false;
    bool mLoop = false;
    bool mWav = false;
    bool mAmr = false;
    WavReader mWavReader;
    AmrFileReader mAmrReader;
    std::FILE* mRaw = nullptr;
    int mFileRate = 8000;
    std::size_t mRawFrames = 0;
    std::size_t mRawPosition = 0;
    float mScaling = 1.0f;
    Finished mFinished;
    Resampler mResampler;
    /// File samples read but not yet taken by the resampler: a 10 ms block of a 22050 Hz
    /// file is no whole number of samples.
    std::int16_t mPending[1921] = {};
    std::size_t mPendingCount = 0;
};

} // namespace Vantrel::media
