#pragma once

#include "sipua/codecs/CodecResult.hpp"
#include "sipua/codecs/VantAudioCodec.hpp"
#include "sipua/codecs/VantVideoCodec.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace Vantrel {

/// The codecs the library knows, one object per codec id, the two lists of codecs the
/// host enabled (in the order of enabling) and the library-wide ptime, maxptime and video
/// NACK values that offers carry. Codec id = local = remote payload type until the host
/// changes a payload type.
/// Thread: owned by the call manager, called only under its lock.
class CodecList {
public:
    static constexpr int kTelephoneEvent = 101;

    /// voiceActivity: the call manager's `voiceActivityFlag` now, the entries' VAD flag.
    explicit CodecList(bool voiceActivity = false);
    virtual ~CodecList() = default;

    /// Ok and nothing changed for 101 (telephone-event is always offered).
    CodecResult addAudioCodec(int codecId);
    CodecResult addVideoCodec(int codecId);
    /// Sets both payload types of the entry.
    CodecResult setAudioPayloadType(int codecId, int payloadType);
    CodecResult setVideoPayloadType(int codecId, int payloadType);
    /// Audio ids first, then video; an unknown id or a text that does not parse changes nothing visible.
    void setCodecParameter(int codecId, std::string_view fmtp);

    void clearEnabledAudio() { enabledAudio.clear(); }
    void clearEnabledVideo() { enabledVideo.clear(); }
    [[nodiscard]] bool noAudioEnabled() const noexcept { return enabledAudio.empty(); }
    [[nodiscard]] bool noVideoEnabled() const noexcept { return enabledVideo.empty(); }

    [[nodiscard]] VantAudioCodec* audioCodec(int codecId) const;
    [[nodiscard]] VantVideoCodec* videoCodec(int codecId) const;

    std::map<int, std::unique_ptr<VantAudioCodec>> audioCodecs;
    std::map<int, std::unique_ptr<VantVideoCodec>> videoCodecs;
    std::vector<int> enabledAudio;
    std::vector<int> enabledVideo;
    std::int32_t ptime = 0;
    std::int32_t maxPtime = 0;
    bool videoNackEnabled = false;

private:
    [[nodiscard]] bool payloadTypeTaken(int payloadType) const;
    template <class Codec>
    CodecResult setPayloadType(Codec* codec, int payloadType) const;
};

} // namespace Vantrel
