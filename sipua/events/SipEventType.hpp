#pragma once

namespace Vantrel {

/// The event types of the library, the value of `ICallbackParameters::getEventType`.
/// The values are what hosts compare against: never renumber them.
enum SipEventType : int {
    SIP_REGISTER_SUCCESS = 1,
    SIP_REGISTER_FAILURE = 2,
    SIP_INVITE_INCOMING = 3,
    SIP_INVITE_TRYING = 4,
    SIP_INVITE_SESSION_PROGRESS = 5,
    SIP_INVITE_RINGING = 6,
    SIP_INVITE_ANSWERED = 7,
    SIP_INVITE_FAILURE = 8,
    SIP_INVITE_UPDATED = 9,
    SIP_INVITE_CONNECTED = 10,
    SIP_INVITE_BEGINING_FORWARD = 11,
    SIP_INVITE_CLOSED = 12,
    SIP_DIALOG_STATE_UPDATED = 13,
    SIP_REMOTE_HOLD = 14,
    SIP_REMOTE_UNHOLD = 15,
    SIP_RECEIVED_REFER = 16,
    SIP_REFER_ACCEPTED = 17,
    SIP_REFER_REJECTED = 18,
    SIP_TRANSFER_TRYING = 19,
    SIP_TRANSFER_RINGING = 20,
    SIP_ACTV_TRANSFER_SUCCESS = 21,
    SIP_ACTV_TRANSFER_FAILURE = 22,
    SIP_RECV_SIGNALING = 23,
    SIP_SENDING_SIGNALING = 24,
    SIP_WAITING_VOICE_MESSAGE = 25,
    SIP_WAITING_FAX_MESSAGE = 26,
    SIP_RECV_DTMF_TONE = 27,
    SIP_RECV_MESSAGE = 28,
    SIP_RECV_OUTOFDIALOG_MESSAGE = 29,
    SIP_SEND_MESSAGE_SUCCESS = 30,
    SIP_SEND_MESSAGE_FAILURE = 31,
    SIP_SEND_OUTOFDIALOG_MESSAGE_SUCCESS = 32,
    SIP_SEND_OUTOFDIALOG_MESSAGE_FAILURE = 33,
    SIP_PRESENCE_RECV_SUBSCRIBE = 34,
    SIP_PRESENCE_ONLINE = 35,
    SIP_PRESENCE_OFFLINE = 36,
    SIP_RECV_OPTIONS = 37,
    SIP_RECV_INFO = 38,
    SIP_RECV_SUBSCRIPTION_NOTIFY = 39,
    SIP_SUBSCRIPTION_FAILURE = 40,
    SIP_SUBSCRIPTION_TERMINATED = 41,
    SIP_PLAY_AUDIO_FILE_FINISHED = 42,
    SIP_PLAY_VIDEO_FILE_FINISHED = 43,
};

/// The type of the event a transfer notice (the sipfrag status of a NOTIFY for a REFER)
/// raises: 180 and 183 ringing, 200 success, 400 to 700 failure, anything else trying.
[[nodiscard]] constexpr SipEventType transferNoticeEventType(int status) noexcept
{
    if (status == 180 || status == 183) {
        return SIP_TRANSFER_RINGING;
    }
    if (status == 200) {
        return SIP_ACTV_TRANSFER_SUCCESS;
    }
    if (status >= 400 && status <= 700) {
        return SIP_ACTV_TRANSFER_FAILURE;
    }
    return SIP_TRANSFER_TRYING;
}

} // namespace Vantrel
