#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// RetCode values and Description texts that travel in the replies of the
/// services, as callers and servers of the exchange agree on them. One code
/// can mean different things on different services (403, 1043004), so the
/// names say whose code it is.
namespace Vantrel::rpc::replycode {

inline constexpr std::uint32_t kOk = 0;
/// Interface version of this release, sent in every PingReq and KeepAliveRequest.
inline constexpr std::int32_t kApiVersion = 80;

// PBX management service.
inline constexpr std::uint32_t kPbxCallerRefused = 1043006;      // "Permission Denied"
/// A click-to-call the call admission refused; the gateway's own "Permission denied".
inline constexpr std::uint32_t kPbxCallForbidden = 1043001;      // "Permission denied"
inline constexpr std::uint32_t kPbxNotSystemTenant = 403;        // "Permission Denied"
inline constexpr std::uint32_t kPbxParameterIncorrect = 1040001; // "Parameter Incorrect"
inline constexpr std::uint32_t kPbxNoSipDomain = 1043005;        // "No SIP Domain"
inline constexpr std::uint32_t kPbxServiceUnavailable = 1050002; // "Service Unavailable"
inline constexpr std::uint32_t kPbxCertificateFile = 503;        // "failed to create the certificate file."
inline constexpr std::uint32_t kPbxWrongApiVersion = 1043004;    // Ping only, empty text

// Media relay (status_code of the allocation calls, RetCode elsewhere).
inline constexpr std::int32_t kRelayLifeIdOutdated = 403;
inline constexpr std::int32_t kRelayCallerRefused = 1043004;
inline constexpr std::int32_t kRelayWrongApiVersion = 1043005;

// Application servers: RetCode 4294967295 (their -1) or the code itself,
// with an error object in Description.
inline constexpr std::uint32_t kAppFailure = 4294967295u;
inline constexpr std::int32_t kAppPingRefused = -1;
inline constexpr std::uint32_t kParameterIncorrect = 1040001;              // "Parameter incorrect"
inline constexpr std::uint32_t kPermissionDenied = 1043001;                // "Permission denied"
inline constexpr std::uint32_t kAlreadyExists = 1044001;                   // "Already exists"
inline constexpr std::uint32_t kInternalServerError = 1050001;             // "Internal server error"
inline constexpr std::uint32_t kConferenceRoomExtensionIncorrect = 5044001; // "Conference Room Extension incorrect"
inline constexpr std::uint32_t kVrExtensionIncorrect = 6044001;            // "VR Extension incorrect"
inline constexpr std::uint32_t kCallQueueExtensionIncorrect = 7044001;     // "Call queue Extension incorrect"

/// The text the gateway puts in Description when a call fails on the
/// transport (no connection, deadline passed, refused TLS); the code is a
/// JSON string here, unlike in the servers' error objects.
inline constexpr std::string_view kTransportFailureText = R"({"err_code":"1050001","msg":"Internal server error"})";

/// The application servers' error object: {"err_code":<number>,"msg":"<text>"},
/// with `msg` escaped as JSON.
[[nodiscard]] std::string errorObject(std::uint32_t code, std::string_view msg);

} // namespace Vantrel::rpc::replycode
