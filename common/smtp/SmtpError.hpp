#pragma once

#include <string_view>

namespace Vantrel {

/// Result codes of the SMTP client; the values are part of the contract and each has
/// a fixed English text (smtpErrorText).
enum class [[nodiscard]] SmtpError : int {
    Ok = 0,
    SocketLibrary = 100,
    SocketLibraryVersion = 101,
    SendFailed = 102,
    RecvFailed = 103,
    ConnectFailed = 104,
    HostUnresolvable = 105,
    SocketInvalid = 106,
    HostnameFailed = 107,
    NonBlockingFailed = 108,
    WaitFailed = 109,
    BadIpv4Address = 110,
    UndefinedHeader = 200,
    UndefinedSender = 201,
    UndefinedSubject = 202,
    UndefinedRecipient = 203,
    UndefinedLogin = 204,
    UndefinedPassword = 205,
    BadLoginOrPasswordInput = 206,
    BadDigestResponse = 207,
    DigestServerNameUnknown = 208,
    UndefinedRecipientMail = 209,
    MailFromRefused = 300,
    EhloRefused = 301,
    AuthPlainRefused = 302,
    AuthLoginRefused = 303,
    AuthCramMd5Refused = 304,
    AuthDigestMd5Refused = 305,
    DigestRefused = 306,
    DataRefused = 307,
    QuitRefused = 308,
    RcptToRefused = 309,
    MessageBodyRefused = 310,
    ServerClosed = 400,
    ServerNotReady = 401,
    ServerNotResponding = 402,
    ConnectTimeout = 403,
    AttachmentMissing = 404,
    MessageTooBig = 405,
    BadLoginOrPassword = 406,
    UnexpectedLoginReply = 407,
    OutOfMemory = 408,
    ClockFailed = 409,
    RecvBufferEmpty = 410,
    SendBufferEmpty = 411,
    LineOutOfRange = 412,
    StartTlsRefused = 413,
    TlsFailed = 414,
    DataBlockFailed = 415,
    StartTlsUnsupported = 416,
    NoSupportedAuth = 417
};

/// The fixed text of a code: "" for 0, "Undefined error id" for a code without a text
/// (109 and 403 among them).
[[nodiscard]] std::string_view smtpErrorText(int code);
[[nodiscard]] inline std::string_view toString(SmtpError e) { return smtpErrorText(static_cast<int>(e)); }

}  // namespace Vantrel
