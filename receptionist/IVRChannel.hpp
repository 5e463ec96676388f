#pragma once

#include "media/codec/Resampler.hpp"
#include "receptionist/VantIVRPromptCache.hpp"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel::receptionist {

/// The prompt side of one answered call: which prompt file plays, where it stands, and
/// the frames it gives the library to send. The library pulls each outgoing frame from
/// `produceFrame` on its media thread, at the call's rate; the prompt is resampled from
/// the file's rate when they differ. A channel is bound to one call at a time and reused
/// for later calls; a frame asked for by an earlier call is left alone.
/// Thread: any; mMutex guards every member.
class IVRChannel {
public:
    void bind(int sessionId);
    /// Back to free: no call, nothing playing.
    void reset();
    [[nodiscard]] int sessionId() const;
    void setConnected();
    [[nodiscard]] bool connected() const;
    /// Plays `file` from its start; a file that cannot be read plays silence.
    void startPrompt(const std::string& file, bool loop);
    void setPlaying(bool playing);
    [[nodiscard]] bool playing() const;
    [[nodiscard]] std::string currentPrompt() const;
    /// Writes the prompt's next `count` samples at `rate` into `frame` while a prompt
    /// plays for `sessionId`; a prompt that ends without loop stops and the rest of the
    /// frame is silence.
    void produceFrame(int sessionId, std::int16_t* frame, std::size_t count, int rate);

private:
    mutable std::mutex mMutex;
    int mSessionId = -1;
    bool mConnected = false;
    bool mPlaying = false;
    bool mLoop = false;
    std::string mPrompt;
    PromptCursor mCursor;
    media::Resampler mResampler;
    std::vector<std::int16_t> mInput;
    std::vector<std::int16_t> mOutput;
};

} // namespace Vantrel::receptionist
