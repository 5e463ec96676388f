#pragma once

#include "common/records/PbxSettings.hpp"
#include "pbx/auth/AclSet.hpp"
#include "pbx/auth/BlockList.hpp"
#include "pbx/auth/RequestSource.hpp"
#include "sip/dum/ServerAuthManager.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace VantPBX {

class Dispatcher;

/// What the call control tells the digest check about trusted peers. Every test is on
/// where the request came from (its source), never on what its headers claim. Unset
/// members trust nobody. Set them before the dialog layer runs, or on its thread.
struct AuthTrust {
    /// The source is one of the PBX's own transport addresses (IP and port).
    std::function<bool(const RequestSource&)> isOwnTransport;
    /// The source is the flow a registered trunk's registrar answered from.
    std::function<bool(const RequestSource&)> isTrunkFlow;
    /// The source IP is the host of a trunk that does not register.
    std::function<bool(const std::string& ip)> isNonRegisteringTrunkHost;
};

/// The PBX's digest authentication in front of the dialog layer's handlers: REGISTER,
/// INVITE and the other new requests are challenged (401/407) unless their source is the
/// PBX itself, a registered trunk's flow, a non-registering trunk's host or an address of
/// `acl`; a request for a domain name no tenant owns is answered 404 before any challenge
/// (an address is not a domain name: it is challenged); the
/// realm is `static_realm`, else the domain whose credentials are asked (the To
/// host of a REGISTER, the From host otherwise). Credentials come from the Dispatcher's
/// threads; a full queue answers 503 at once. Sources with more than 30 bad credentials
/// within 60 s are blocked for the block time: 403 without a look-up.
/// Thread: dialog layer (the stack calls every virtual there). Owns the block list.
class ReproServerAuthManager final : public sip::ServerAuthManager {
public:
    using SettingsSource = std::function<std::shared_ptr<const Vantrel::PbxSettings>()>;

    ReproServerAuthManager(sip::DialogUsageManager& dum, Dispatcher& dispatcher, const AclSet& acl,
                           SettingsSource settings, BlockList::Clock clock,
                           std::int64_t blockMs = BlockList::kDefaultBlockMs);

    void setTrust(AuthTrust trust) { mTrust = std::move(trust); }
    /// Whether a tenant owns the domain (lower case); unset: every domain is served. Set
    /// before the dialog layer runs; called on its thread, so it must not block.
    void setServedDomain(std::function<bool(const std::string& domain)> served) { mServed = std::move(served); }

    /// Requests in a dialog are challenged like new ones while `enable_auth_mid_dialog` is on.
    bool challengesInDialog(const sip::SipMessage& request) override;
    AsyncBool requiresChallenge(const sip::SipMessage& request) override;
    /// The exemptions go by the transport's source of the request, never by its Via: a
    /// sent-by port without rport is the sender's to write, the PBX's own port included.
    AsyncBool requiresChallengeFrom(const sip::SipMessage& request, const sip::Tuple& source) override;
    std::string getChallengeRealm(const sip::SipMessage& request) override;
    /// 404 for a domain no tenant owns: a challenge would only have the phone retry for
    /// ever, and no credentials of that domain exist.
    int rejectBeforeChallenge(const sip::SipMessage& request) override;
    void requestCredential(const std::string& user, const std::string& realm, const sip::SipMessage& request,
                           const sip::Auth& authorization, const std::string& transactionId) override;
    void onAuthSuccess(const sip::SipMessage& request) override;
    void onAuthFailure(AuthFailureReason reason, const sip::SipMessage& request) override;

    /// The source is listed in `acl` (any transport and port).
    [[nodiscard]] bool isRequestTrusted(const sip::SipMessage& request) const;
    [[nodiscard]] const BlockList& blockList() const noexcept { return mBlockList; }
    /// Requests refused because the credential queue was full.
    [[nodiscard]] std::uint64_t refusedLookups() const noexcept { return mRefusedLookups; }
    /// The domain whose credentials a request needs.
    [[nodiscard]] static std::string credentialDomain(const sip::SipMessage& request);

private:
    [[nodiscard]] bool isSourceTrusted(const RequestSource& source) const;
    [[nodiscard]] AsyncBool challengeFor(const sip::SipMessage& request, const RequestSource& source);
    void answerNow(const std::string& user, const std::string& realm, const std::string& transactionId,
                   sip::UserAuthInfo::Mode mode);

    sip::DialogUsageManager& mDumRef;
    Dispatcher& mDispatcher;
    const AclSet& mAcl;
    SettingsSource mSettings;
    AuthTrust mTrust;
    std::function<bool(const std::string&)> mServed;
    BlockList mBlockList;
    std::uint64_t mRefusedLookups = 0;
    bool mDispatcherWakeDue = false;   // look-ups posted quietly in the running batch
};

} // namespace VantPBX
