#pragma once
#include "sipua/media/IVoiceEngine.hpp"
#include "sipua/media/VantMedia.hpp"
#include "sipua/sdp/DialogConnection.hpp"
#include "sipua/sdp/DialogSdp.hpp"
#include "sipua/sdp/LocalSdp.hpp"
#include "sipua/session/RemoteAddressResolver.hpp"

#include "sip/message/SdpContents.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace Vantrel {

/// Result codes of the session's host-visible checks; the values are part of the library's contract.
inline constexpr std::int32_t kSessionOnHold = -60044;
inline constexpr std::int32_t kSessionNotReady = -60045;          // no channel, or not connected
inline constexpr std::int32_t kOutgoingAudioMuted = -60088;
inline constexpr std::int32_t kOutgoingVideoMuted = -60089;

/// The media side of one call: its ports and addresses (DialogConnection), its SDP state
/// and negotiated codecs (DialogSdp), the media engine's channels, and the hold, mute,
/// recording and video-sending state. The call manager makes one per call and drives it.
/// Thread: the thread holding the call manager's lock, except the channel operations,
/// which the media command thread runs while the poster waits (one thread at a time).
class DialogSession : public DialogConnection, public DialogSdp {
public:
    static constexpr std::size_t kMaxRecordText = 255;

    /// `resolver` is the call manager's address lookup (null: none); `settings` carries the
    /// capability table, clock and random source (not owned, outlive the session).
    DialogSession(const RemoteAddressResolver* resolver, const SdpSettings& settings, IVoiceEngine* voiceEngine,
                  IVideoEngine* videoEngine, std::int32_t srtpPolicy, std::int32_t videoWidth,
                  std::int32_t videoHeight, std::int32_t userId, std::int32_t sessionId, bool encryptedTransport);
    /// Closes the sockets still open; the channels must have been released before.
    ~DialogSession() override;
    DialogSession(const DialogSession&) = delete;
    DialogSession& operator=(const DialogSession&) = delete;

    /// 0, or kSessionNotReady (not connected), kSessionOnHold, kOutgoingAudioMuted, checked in that order.
    [[nodiscard]] std::int32_t checkMediaReady() const;

    /// Media command thread. The channel id, or -1 ("Failed to create audio channel.").
    std::int32_t createAudioChannel();
    /// For re-INVITEs: the new codecs, addresses, keys and directions on the existing channel.
    bool updateAudioChannel();
    std::int32_t createVideoChannel();
    bool updateVideoChannel();

    std::int32_t setMute(bool incomingAudio, bool outgoingAudio, bool incomingVideo, bool outgoingVideo);
    std::int32_t applyAudioMute();
    /// kSessionNotReady without a video channel; sending asked while held (kSessionOnHold)
    /// or with outgoing video muted (kOutgoingVideoMuted) is refused; stopping never is.
    std::int32_t sendVideo(bool send);
    /// Stores the request; a text of 256 characters or more is not stored.
    std::int32_t startRecord(std::string_view folder, std::string_view fileName, bool appendTimestamp,
                             std::int32_t audioFormat, std::int32_t audioMode, std::int32_t videoCodec,
                             std::int32_t videoMode);

    [[nodiscard]] bool hasAudio() const;
    [[nodiscard]] bool hasVideo() const;

    // The SDP of the call (see sipua/sdp).
    [[nodiscard]] bool buildLocalSdp(std::string& out, bool fromCapabilities, std::int32_t audioDirection,
                                     std::int32_t videoDirection);
    [[nodiscard]] bool buildLocalAnswer(std::string& out, std::int32_t audioDirection, std::int32_t videoDirection);
    [[nodiscard]] bool processRemoteSdp(const sip::SdpContents::Media& remote);
    [[nodiscard]] bool processRemoteSdp2(const sip::SdpContents::Media& remote);
    /// 0, 488 or 415 (what the call manager answers a remote SDP with).
    [[nodiscard]] int readRemoteSdp(std::string_view remote);

    const RemoteAddressResolver* const callManager;
    IVoiceEngine* const voiceEngine;
    IVideoEngine* const videoEngine;
    const SdpSettings& settings;
    std::int32_t videoWidth;
    std::int32_t videoHeight;
    std::int32_t userId;
    std::int32_t sessionId;
    std::int32_t inviteHandleKey = 0;
    std::int32_t audioChannelId = -1;
    std::int32_t videoChannelId = -1;
    void* externalVideoEncoder = nullptr;   // installed by the host, not owned
    bool sendingVideo = false;
    std::int32_t inviteState = 0;
    bool localHold = false;
    bool remoteAudioHold = false;
    bool remoteVideoHold = false;
    bool recordRequested = false;
    std::string recordFolder;
    std::string recordFileName;
    bool recordAppendTimestamp = false;
    std::int32_t recordAudioFormat = 1;
    std::int32_t recordAudioMode = 0;
    std::int32_t recordVideoCodec = -1;
    std::int32_t recordVideoMode = 0;
    std::int32_t incomingInvite = 0;
    std::int32_t sentWithoutSdp = 0;
    bool muteIncomingAudio = false;
    bool muteOutgoingAudio = false;
    bool muteIncomingVideo = false;
    bool muteOutgoingVideo = false;
    bool callWaiting = false;
    // Call progress kept by the call manager's events.
    bool answeredEventRaised = false;   // event 7 goes out once
    bool connectedEventRaised = false;  // event 10 goes out once, whatever marked the call connected
    bool weOffer = false;               // the incoming INVITE had no SDP: ours is the offer
    bool reliableProvisional = false;   // the dialog uses 100rel

private:
    [[nodiscard]] AudioChannelArgs audioArgs(std::vector<IAudioCodec*>& codecs);
    void resolveRemote(std::string& address) const;
    void applyAudioDirection(bool onNewChannel);
};

}  // namespace Vantrel
