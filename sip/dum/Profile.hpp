#pragma once
#include "sip/message/HeaderType.hpp"
#include "sip/message/NameAddr.hpp"
#include "sip/message/Uri.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sip {

/// RFC 3262 use of reliable provisional answers.
enum class ReliableProvisionalMode : unsigned char {
    Never,       // no 100rel
    Supported,   // UAC: Supported: 100rel; UAS: PRACK asked for only when the UAC requires it
    Required,    // UAC: Require: 100rel (a 420 naming it is retried once without); UAS: always reliable
};

/// Who refreshes a session (RFC 4028 section 7.1) when we may choose.
enum class SessionTimerRefresher : unsigned char { PreferLocal, PreferRemote, PreferCallerRefreshes, PreferCalleeRefreshes };

/// One digest credential (RFC 7616): used only for challenges of its own realm. One
/// bound to a host answers only requests whose Request-URI names that host (never after
/// a redirect elsewhere), for its realm or, with the realm empty, for whatever realm
/// that host names.
struct DigestCredential {
    std::string realm;
    std::string user;
    std::string password;
    std::string host;   // empty: any request of the realm
};

/// Settings of the dialog layer and of one identity, as the set-up code fills them.
/// A UserProfile starts as a copy of the master profile it was made from; the master
/// profile's values decide what the layer supports and advertises.
/// Thread: filled before use; read on the dialog layer's thread.
class UserProfile : public std::enable_shared_from_this<UserProfile> {
public:
    virtual ~UserProfile() = default;

    // Identity: the account the profile speaks for.
    NameAddr defaultFrom;
    std::vector<DigestCredential> credentials;
    Uri outboundProxy;                          // empty: none
    bool expressOutboundAsRouteSet = false;     // the proxy becomes the first Route of requests
    bool forceOutboundProxyOnAllRequests = false;
    bool clientOutboundEnabled = false;         // RFC 5626 on our registrations
    std::string instanceId;                     // "<urn:uuid:...>", sent as +sip.instance
    std::uint32_t regId = 0;                    // 0: no reg-id
    Uri overrideHostAndPort;                    // e.g. the STUN-mapped address for Contact

    // Timers (seconds).
    std::uint32_t defaultRegistrationTime = 3600;
    std::uint32_t defaultMaxRegistrationTime = 0;   // 0: no limit
    std::uint32_t defaultRegistrationRetryTime = 0; // 0: a failed registration is not retried
    std::uint32_t keepAliveTimeForDatagram = 30;
    std::uint32_t keepAliveTimeForStream = 180;
    std::uint32_t defaultSessionTime = 0;           // RFC 4028 session interval, 0: no session timer
    std::uint32_t minSessionExpires = 90;           // Min-SE
    SessionTimerRefresher sessionTimerRefresher = SessionTimerRefresher::PreferCalleeRefreshes;
    std::uint32_t defaultStaleCallTime = 180;       // an INVITE without final answer is cancelled after it
    std::uint32_t defaultStaleReInviteTime = 40;

    // Extensions this identity uses.
    ReliableProvisionalMode uacReliableProvisionalMode = ReliableProvisionalMode::Never;
    ReliableProvisionalMode uasReliableProvisionalMode = ReliableProvisionalMode::Never;
    std::string userAgent;                          // empty: no User-Agent/Server header
    bool methodsParamInContact = false;             // ;methods="..." on registration contacts

    [[nodiscard]] const DigestCredential* credentialFor(std::string_view realm) const noexcept;
    /// The credential for a challenge of realm to a request sent to requestHost.
    [[nodiscard]] const DigestCredential* credentialFor(std::string_view realm,
                                                        std::string_view requestHost) const noexcept;
    void setDigestCredential(std::string realm, std::string user, std::string password);
};

/// The layer-wide (master) profile: what requests the layer accepts
/// (methods, URI schemes, MIME types, option tags, languages, events) and what its
/// answers advertise. Thread: filled before the layer runs; read on its thread.
class MasterProfile : public UserProfile {
public:
    MasterProfile();

    std::vector<std::string> supportedMethods;              // in the order Allow lists them
    std::map<std::string, std::vector<std::string>> supportedMimeTypes;   // method -> "type/subtype"
    std::vector<std::string> supportedOptionTags;
    std::vector<std::string> supportedSchemes{"sip", "sips"};
    std::vector<std::string> supportedLanguages;
    std::vector<std::string> allowedEvents;
    std::vector<HeaderType> advertisedCapabilities{HeaderType::Allow, HeaderType::Supported};
    bool allowToTagInRegister = false;
    bool validateContentEnabled = true;                     // 415 for unsupported Content-Type
    bool validateContentLanguageEnabled = false;
    bool validateAcceptEnabled = true;                      // 406 when the request's Accept rules out SDP

    // Server registration limits (RFC 3261 section 10.3 step 7).
    std::uint32_t serverRegistrationMinExpires = 60;
    std::uint32_t serverRegistrationMaxExpires = 3600;
    std::uint32_t serverRegistrationDefaultExpires = 3600;
    // RFC 5626 section 4.4.1: Flow-Timer of outbound registrations (seconds, 0: none).
    std::uint32_t serverRegistrationFlowTimer = 0;

    void clearSupportedMethods() { supportedMethods.clear(); }
    void addSupportedMethod(std::string_view method);
    void clearSupportedMimeTypes() { supportedMimeTypes.clear(); }
    void addSupportedMimeType(std::string_view method, std::string_view type, std::string_view subtype);
    void addSupportedOptionTag(std::string_view tag);
    void addSupportedScheme(std::string_view scheme);

    [[nodiscard]] bool isMethodSupported(std::string_view method) const;
    [[nodiscard]] bool isSchemeSupported(std::string_view scheme) const;
    [[nodiscard]] bool isOptionTagSupported(std::string_view tag) const;
    /// True when the method has no MIME list (nothing to check) or lists the type.
    [[nodiscard]] bool isMimeTypeSupported(std::string_view method, std::string_view type) const;
    [[nodiscard]] std::string allowValue() const;
    [[nodiscard]] std::string supportedValue() const;
    [[nodiscard]] std::string acceptValue(std::string_view method) const;
    [[nodiscard]] bool advertises(HeaderType type) const;
};

} // namespace sip
