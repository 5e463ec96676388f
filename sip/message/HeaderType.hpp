#pragma once
#include <string_view>

namespace sip {

/// The headers the stack knows by type. Any other header is kept as Unknown under its
/// received name and reached by name.
enum class HeaderType : unsigned char {
    Unknown,
    Via, From, To, CallId, CSeq, Contact, Route, RecordRoute, MaxForwards, Expires, MinExpires,
    ContentType, ContentLength, ContentEncoding, ContentDisposition, ContentLanguage,
    Supported, Require, ProxyRequire, Unsupported, Allow, AllowEvents, Accept, AcceptEncoding,
    AcceptLanguage, Event, SubscriptionState, ReferTo, ReferredBy, ReferSub, Replaces, TargetDialog,
    SessionExpires, MinSE, RSeq, RAck, Path, ServiceRoute, Authorization, ProxyAuthorization,
    WWWAuthenticate, ProxyAuthenticate, AuthenticationInfo, Warning, UserAgent, Server, AlertInfo,
    CallInfo, AnswerMode, PrivAnswerMode, PAssertedIdentity, PPreferredIdentity, PCalledPartyId,
    RemotePartyId, Privacy, Subject, RetryAfter, Date, Timestamp, Organization, Priority,
    InReplyTo, ReplyTo, SipETag, SipIfMatch, Identity, ErrorInfo, MimeVersion,
    Reason, AcceptContact, RejectContact, RequestDisposition,
    Count_
};

/// The canonical name used when encoding.
[[nodiscard]] std::string_view headerName(HeaderType type) noexcept;
/// Looks a received name (long or compact form, any case) up.
[[nodiscard]] HeaderType headerTypeOf(std::string_view name) noexcept;
/// True for headers whose value may be a comma-separated list of elements.
[[nodiscard]] bool isListHeader(HeaderType type) noexcept;

} // namespace sip
