#pragma once

#include "pbx/provider/ProviderProfile.hpp"
#include "sip/dum/AppDialogSet.hpp"
#include "sip/dum/Handle.hpp"
#include "sip/message/NameAddr.hpp"
#include "sip/transport/Tuple.hpp"

#include <memory>
#include <string>
#include <vector>

namespace sip {
class DialogUsageManager;
} // namespace sip

namespace VantPBX {

class TrunkManager;

/// One trunk's registration: the dialog set that owns the trunk's profile and, for a
/// trunk that registers, its REGISTER usage. It enters the trunk manager's registry on
/// construction and leaves it on destruction; while registered, the flow the provider's
/// registrar answered from is listed (trusted by the digest check, shown in StatsCache).
/// A trunk that does not register never sends anything and only stands in the registry.
/// Thread: dialog layer. Owned by the layer (registering) or by the manager (IP trunk).
class SipRegistration final : public sip::AppDialogSet {
public:
    SipRegistration(TrunkManager& trunks, sip::DialogUsageManager& dum, std::shared_ptr<ProviderProfile> profile,
                    bool requestRegister);
    ~SipRegistration() override;

    /// Unregisters (REGISTER with expiry 0) a registering trunk; nothing for an IP trunk.
    void end();

    void onSuccess(sip::ClientRegistrationHandle h, const sip::SipMessage& response);
    void onFailure(sip::ClientRegistrationHandle h, const sip::SipMessage& response);
    void onRemoved(sip::ClientRegistrationHandle h, const sip::SipMessage& response);
    /// Seconds until the next try: the profile's retry time, or a longer Retry-After;
    /// -1 once ended.
    int onRequestRetry(sip::ClientRegistrationHandle h, int retrySeconds, const sip::SipMessage& response);

    /// Registering: the contacts the registrar listed in its last 2xx (empty when not
    /// registered). IP trunk: the trunk's own URI.
    [[nodiscard]] const std::vector<sip::NameAddr>& getRegisteredContacts() const;

    /// The trunk URI (the profile's From), the registry's key.
    [[nodiscard]] const sip::Uri& aor() const noexcept { return mProfile->defaultFrom.uri; }
    [[nodiscard]] std::string key() const { return aor().aor(); }
    [[nodiscard]] bool requestRegister() const noexcept { return mRequestRegister; }
    [[nodiscard]] bool ended() const noexcept { return mEnded; }
    [[nodiscard]] const std::shared_ptr<ProviderProfile>& profile() const noexcept { return mProfile; }
    /// The flow the registrar answered from (port 0 before the first success).
    [[nodiscard]] const sip::Tuple& flow() const noexcept { return mFlow; }

private:
    TrunkManager& mTrunks;
    std::shared_ptr<ProviderProfile> mProfile;
    sip::ClientRegistrationHandle mRegistration;
    sip::Tuple mFlow;   // port 0: no success yet
    std::vector<sip::NameAddr> mOwnUri;
    bool mRequestRegister;
    bool mEnded = false;
};

} // namespace VantPBX
