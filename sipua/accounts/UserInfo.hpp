#pragma once
#include "sipua/accounts/ExtensionProfile.hpp"
#include "sipua/accounts/StunProbe.hpp"

#include "sip/dum/Handle.hpp"
#include "sip/util/Clock.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vantrel {

/// How a STUN query waits between two looks at the transport's answer. The call manager
/// gives one that sleeps; a test one that moves its clock.
using StunPause = std::function<void(sip::Millis)>;

/// One account a host program added to the library: its profile, transport, STUN server,
/// registration state and call options. The call manager keeps it in its account table
/// under `userId`.
/// Thread: the call manager's lock (the host's calls and the dialog layer's thread).
class UserInfo {
public:
    /// `clock` and `pause` time the STUN queries; the defaults are the steady clock and a sleep.
    explicit UserInfo(const std::shared_ptr<sip::UserProfile>& masterProfile, const sip::Clock* clock = nullptr,
                      StunPause pause = {});
    virtual ~UserInfo() = default;

    /// The profile's +sip.instance value from the MD5 of text (without one, the host name).
    void setInstanceId(const std::optional<std::string>& text);
    /// Before a REGISTER: a UDP account with a STUN server learns its public address and
    /// puts it into the profile's Contact override; nothing changes when none is learned.
    void buildContact(StunProbe* transport);
    /// The transport's mapped address, asking the STUN server again when it has none or
    /// the request is over a minute old (the time stamp is cleared after each query, so
    /// every query asks again); waits up to 3 s from the request.
    [[nodiscard]] std::optional<sip::Tuple> queryStunMappedAddress(StunProbe& transport);
    /// A binding request to the account's STUN server; false when its name does not
    /// resolve to an IPv4 address or the transport cannot send.
    bool sendStunRequest(StunProbe& transport);
    /// The contacts of the live registration, else the account address alone.
    [[nodiscard]] std::vector<sip::NameAddr> getRegisteredContacts() const;

    sip::ClientRegistrationHandle registrationHandle;
    std::shared_ptr<ExtensionProfile> profile;
    std::uint64_t stunRequestTime = 0;   // ms of the clock; 0: no request in flight
    bool registering = false;
    std::string stunServer;
    int stunServerPort = 0;
    std::string transport;               // "UDP", "TCP", "TLS" or "VERS"
    int encryptedTransportPort = 0;
    int userId = 0;
    std::vector<sip::NameAddr> forwardTargets;
    bool forwardBusyOnly = false;
    bool doNotDisturb = false;
    bool subscribeMessageSummary = false;
    int presenceMode = 0;                // 0 NOTIFY to watchers, 1 or 2 PUBLISH

private:
    [[nodiscard]] std::uint64_t nowMs() const;

    const sip::Clock& mClock;
    StunPause mPause;
};

/// "<urn:uuid:...>" from the upper-case MD5 digits of text, grouped 8-4-4-4-12.
[[nodiscard]] std::string instanceIdFor(std::string_view text);

}  // namespace Vantrel
