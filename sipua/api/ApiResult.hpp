#pragma once

namespace Vantrel {

/// Result codes of the library's call manager side (-600xx); 0 or positive is success.
/// The values are part of the host contract. The audio (-700xx) and video (-800xx) codes
/// are the media engine's (sipua/media/MediaResult.hpp).
enum class [[nodiscard]] ApiResult : int {
    Ok = 0,
    AlreadyInitialized = -60000,
    NotInitialized = -60001,
    NullHandle = -60002,
    NullArgument = -60003,
    NoUserOrAuthName = -60005,
    SipServerPortInvalid = -60007,
    ListenTransportFailed = -60010,
    AudioMinimumPortInvalid = -60011,
    AudioMaximumPortInvalid = -60012,
    VideoMinimumPortInvalid = -60013,
    VideoMaximumPortInvalid = -60014,
    PortRangesOverlap = -60019,
    PortRangeTooSmall = -60020,
    NoSuchSession = -60024,
    EmptyTarget = -60026,
    InvalidSipAddress = -60027,
    NoCodecForCall = -60028,
    SessionNotCreated = -60029,
    AnswerFailed = -60030,
    SessionTimerTooShort = -60040,
    TransferSessionNotConnected = -60043,
    SessionOnHold = -60044,
    SessionNotConnected = -60045,
    SessionNotOnHold = -60050,
    NotASipMessage = -60051,
    HeaderNotFound = -60052,
    EmptyHeaderValue = -60053,
    BufferTooSmall = -60055,
    EmptyHeaderName = -60059,
    PtimeNotMultipleOf10 = -60060,
    PtimeTooLarge = -60061,
    NoDialog = -60062,
    StackRefused = -60063,
    UnknownMethod = -60064,
    TooLarge = -60065,
    NoSuchSubscription = -60068,
    BitrateNotAllowed = -60069,
    CodecNotSupported = -60074,
    CodecAlreadyListed = -60075,
    PayloadTypeInvalid = -60076,
    TextTooLong = -60077,
    OddMinimumPort = -60078,
    SessionNotUpdatable = -60079,
    MediaEngineFailed = -60081,
    NoAudioCodec = -60082,
    NoVideoCodec = -60083,
    DtmfCodeInvalid = -60085,
    OutgoingAudioMuted = -60088,
    OutgoingVideoMuted = -60089,
    SdpNotBuilt = -60090,
    InviteNotSent = -60092,
    VersNeedsOneAccount = -60094,
    AccountExists = -60095,
    NoSuchAccount = -60096,
    InvalidTransports = -60097,
    TransportsNotOpened = -60098,
    ReferNotASipMessage = -60100,
    SessionReplacesItself = -60101,
};

[[nodiscard]] const char* toString(ApiResult result) noexcept;

[[nodiscard]] constexpr int toInt(ApiResult result) noexcept { return static_cast<int>(result); }

} // namespace Vantrel
