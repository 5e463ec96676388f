#pragma once

#include "media/codec/Resampler.hpp"
#include "media/file/AmrFile.hpp"
#include "media/file/WavFile.hpp"
#include "sipua/media/MediaResult.hpp"

#include <cstdint>
#include <mutex>
#include <string>

namespace Vantrel {

/// The recorder of one call's audio: a WAV file (format 1, L16 at 16 kHz), an AMR
/// storage file (format 2: AMR 12.2 kbit/s, or AMR-WB 19.85 kbit/s when the send codec
/// runs at 16 kHz) or the host callback (format 4). Mix mode 1
/// keeps the audio received from the remote party, 2 what this side sends, 3 both
/// summed. The channel's taps feed it: received frames into a 100 ms buffer, sent frames
/// through `writeMixed`, which writes one frame per sent frame; in mode 1 missing
/// received audio is written as silence.
/// Thread: the taps on the media clock thread, start/stop from the engine; mMutex
/// guards everything. The host callback runs with the lock released.
class CRecordFile {
public:
    static constexpr int kRate = 16000;
    static constexpr std::size_t kBufferSamples = 1600;  ///< 3200 bytes

    CRecordFile() = default;
    ~CRecordFile();

    /// 0, or -1 when the file cannot be made or the format is not 1 or 4.
    int start(const std::string& path, int format, int sendRate, int mixMode, int callbackId, void* user,
              RecordCallback callback);
    void stop();
    [[nodiscard]] bool recording() const;

    /// A received frame (any rate) into the buffer.
    void pushReceived(const std::int16_t* samples, std::size_t count, int rate);
    /// A sent frame (any rate): mixed by the mode and written.
    void writeMixed(const std::int16_t* samples, std::size_t count, int rate);

    /// The path and recorded duration while recording; -60003 for missing outputs.
    int getRecordFileInfo(char* buffer, int size, int* durationMs) const;

private:
    void write(const std::int16_t* samples, std::size_t count);

    mutable std::mutex mMutex;
    bool mRecording = false;
    int mFormat = 1;
    int mMixMode = 3;
    std::string mPath;
    media::WavWriter mWriter;
    media::AmrFileWriter mAmrWriter;
    media::Resampler mAmrResampler;
    std::int16_t mReceived[kBufferSamples] = {};
    std::size_t mFill = 0;
    media::Resampler mReceivedResampler;
    media::Resampler mSentResampler;
    int mCallbackId = -1;
    void* mUser = nullptr;
    RecordCallback mCallback = nullptr;
    std::uint64_t mSamplesWritten = 0;
};

} // namespace Vantrel
