#pragma once

#include "pbx/b2bua/CallAdmission.hpp"
#include "sip/dum/AppDialogSet.hpp"
#include "sip/dum/Handle.hpp"
#include "sip/dum/RegistrationStore.hpp"
#include "sip/message/NameAddr.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sip {
class DialogUsageManager;
} // namespace sip

namespace VantPBX {

class B2BSession;

/// The dialog set of a music-on-hold call: the call the PBX makes to the tenant's
/// music-on-hold server for one held side of a call. It neither keeps the call alive
/// nor is it a fork of it. Thread: dialog layer.
class MohLeg final : public sip::AppDialogSet {
public:
    MohLeg(sip::DialogUsageManager& dum, std::weak_ptr<B2BSession> session, bool heldCallerSide)
        : sip::AppDialogSet(dum), mSession(std::move(session)), mHeldCallerSide(heldCallerSide)
    {
    }
    /// The music-on-hold call `session` belongs to; null for any other session.
    [[nodiscard]] static std::shared_ptr<MohLeg> of(const sip::InviteSessionHandle& session);
    [[nodiscard]] std::shared_ptr<B2BSession> session() const { return mSession.lock(); }
    /// The held side is the call's caller (else its answering callee).
    [[nodiscard]] bool heldCallerSide() const noexcept { return mHeldCallerSide; }

private:
    std::weak_ptr<B2BSession> mSession;
    bool mHeldCallerSide;
};

/// Calls the music-on-hold server (user "moh" of the tenant's domain) for a held party:
/// an INVITE without SDP to its registered binding, so that the server makes the offer.
/// The tenant's music-on-hold switch comes from the runner's tenant map, so a hold reads
/// no database. Thread: dialog layer.
class MusicOnHold {
public:
    using TenantOfDomain = std::function<std::optional<CallTenant>(const std::string& domain)>;
    /// Puts a tenant's music-on-hold servers into the order they are tried in.
    using ServerOrder = std::function<void(sip::ContactList& servers)>;

    /// `order` unset: a uniform random order (shuffleServers), so that the held calls
    /// spread over every server of the tenant.
    MusicOnHold(sip::DialogUsageManager& dum, sip::RegistrationStore* registrations, TenantOfDomain tenantOfDomain,
                ServerOrder order = {});

    /// The music-on-hold servers of `domain`'s tenant: the bindings of its user "moh", in the
    /// order to try them in; empty when the tenant has no music on hold (nothing logged) or
    /// no server is registered (a warning).
    [[nodiscard]] sip::ContactList servers(const std::string& callId, const std::string& domain) const;

    /// The new music-on-hold call for the held side of `session`, its INVITE sent with
    /// `heldParty` as From to the first of `servers` it can be sent to; that server and
    /// those before it leave the list. Null when none is left (a warning per unsent INVITE).
    [[nodiscard]] std::shared_ptr<MohLeg> call(const std::shared_ptr<B2BSession>& session, bool heldCallerSide,
                                               const std::string& domain, const sip::NameAddr& heldParty,
                                               sip::ContactList& servers);

private:
    sip::DialogUsageManager& mDum;
    sip::RegistrationStore* mRegistrations;
    TenantOfDomain mTenantOfDomain;
    ServerOrder mOrder;
};

/// Shuffles `servers` uniformly (every order alike likely), from a generator seeded once
/// per thread by the random device.
void shuffleServers(sip::ContactList& servers);

} // namespace VantPBX
