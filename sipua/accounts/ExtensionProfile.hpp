#pragma once
#include "sip/dum/Profile.hpp"

#include <memory>
#include <string>

namespace Vantrel {

/// The dialog layer's profile of one account: a user profile that starts as a copy of the
/// user agent's master profile, filled with the account's identity, credential, outbound
/// proxy and keep-alive settings, plus the registration retry state its handlers keep.
/// Owned by the account and shared with the dialog layer, which keeps it while usages of
/// the account exist.
/// Thread: filled under the call manager's lock; read on the dialog layer's thread.
class ExtensionProfile : public sip::UserProfile {
public:
    explicit ExtensionProfile(const std::shared_ptr<sip::UserProfile>& base);
    ~ExtensionProfile() override = default;

    /// Fills the profile once, when the host adds the account: an empty user takes the
    /// authentication name and the other way round; with a domain the SIP server is the
    /// proxy, else the outbound server; the credential is for the realm of the address's host.
    void configure(const sip::NameAddr& accountAddress, const std::string& userName, const std::string& display,
                   const std::string& authenticationName, const std::string& secret, const std::string& sipDomain,
                   const std::string& server, int serverPort, const std::string& outboundServer,
                   int outboundServerPort);
    /// RFC 5626 outbound and express outbound on or off; the outbound server, when there
    /// is one, becomes the proxy; keep-alives 30 s on datagrams, 120 s on streams.
    void setDefaults(bool enableOutbound);

    std::string user;
    std::string displayName;
    std::string authName;
    std::string password;
    std::string domain;
    std::string sipServer;
    int sipServerPort = 0;
    sip::Uri outboundServerUri;
    int subscriptionTime = 600;   // seconds a SUBSCRIBE of the host's asks for
    int publicationTime = 600;    // seconds a PUBLISH of the account's presence asks for
    int registerExpires = 60;
    int registerRetryLimit = 1;
    int registerRetryCount = 0;
    int registerRetryInterval = 0;
    sip::NameAddr address;
};

}  // namespace Vantrel
