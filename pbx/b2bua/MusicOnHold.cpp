/*
 * Finds a tenant's music-on-hold servers and places a call to one of them for a held party.
 * servers() builds the ordered list of candidates, the caller holds it, and call() uses it up from
 * the front, so that another call() with the same list goes on with the next server. Each new call
 * gets a MohLeg that points back to the held side, and MohLeg::of() finds it again from a session
 * handle.
 */
#include "pbx/b2bua/MusicOnHold.hpp"

#include "common/log/Logger.hpp"
#include "pbx/b2bua/B2BSession.hpp"
#include "pbx/b2bua/InviteOptions.hpp"
#include "pbx/b2bua/ReachableBindings.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/InviteSession.hpp"
#include "sip/dum/RegistrationStore.hpp"

#include <algorithm>
#include <cctype>
#include <random>

namespace VantPBX {

// A handle with no session behind it and a dialog set of another type both come out as null.
std::shared_ptr<MohLeg> MohLeg::of(const sip::InviteSessionHandle& session)
{
    sip::InviteSession* usage = session.get();
    return usage != nullptr ? std::dynamic_pointer_cast<MohLeg>(usage->getAppDialogSet()) : nullptr;
}

namespace {

/// The music-on-hold server's address of record in the tenant of `domain`, if the tenant
/// wants music on hold.
std::optional<sip::NameAddr> serverOf(const MusicOnHold::TenantOfDomain& tenantOfDomain, const std::string& domain)
{
    // The lookup gets a lower-case copy, so the case of the domain in a SIP address does not
    // matter.
    std::string host = domain;
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto tenant = tenantOfDomain ? tenantOfDomain(host) : std::nullopt;
    if (!tenant || !tenant->musicOnHold)
        return std::nullopt;
    sip::NameAddr server;
    server.uri.scheme = "sip";
    server.uri.user = "moh";
    server.uri.host = tenant->domain;
    return server;
}

} // namespace

void shuffleServers(sip::ContactList& servers)
{
    // One generator per thread needs no lock.
    thread_local std::mt19937 generator{std::random_device{}()};
    std::shuffle(servers.begin(), servers.end(), generator);
}

MusicOnHold::MusicOnHold(sip::DialogUsageManager& dum, sip::RegistrationStore* registrations,
                         TenantOfDomain tenantOfDomain, ServerOrder order)
    : mDum(dum), mRegistrations(registrations), mTenantOfDomain(std::move(tenantOfDomain)),
      mOrder(order ? std::move(order) : ServerOrder(shuffleServers))
{
}

sip::ContactList MusicOnHold::servers(const std::string& callId, const std::string& domain) const
{
    const auto server = serverOf(mTenantOfDomain, domain);
    if (!server)
        return {};   // held without music: the tenant wants none
    sip::ContactList bindings =
        mRegistrations != nullptr ? reachableContacts(*mRegistrations, server->uri.aor()) : sip::ContactList{};
    if (bindings.empty()) {
        VT_LOG_WARN << "B2BSession[" << callId << "-MOHCall] attachMOHServer: Can't route to MOH server "
                    << server->uri.toString() << ", result=480";
    }
    // The order function also gets an empty list, so one passed to the constructor must cope with
    // that.
    mOrder(bindings);
    return bindings;
}

std::shared_ptr<MohLeg> MusicOnHold::call(const std::shared_ptr<B2BSession>& session, bool heldCallerSide,
                                          const std::string& domain, const sip::NameAddr& heldParty,
                                          sip::ContactList& servers)
{
    const auto server = serverOf(mTenantOfDomain, domain);
    if (!server)
        return nullptr;
    while (!servers.empty()) {
        const sip::ContactInstanceRecord binding = servers.front();
        // The entry leaves the list before its INVITE is tried, so no server is tried twice;
        // `binding` is a copy because the erase would invalidate a reference. With A, B and C
        // listed and A unsendable, B is called and C stays for later.
        servers.erase(servers.begin());
        auto leg = std::make_shared<MohLeg>(mDum, session, heldCallerSide);
        // The master profile is copied so that the held party's From applies to this call alone.
        auto profile = std::make_shared<sip::UserProfile>(*mDum.getMasterProfile());
        profile->defaultFrom = heldParty;
        sip::SipMessage invite = mDum.makeInviteSession(*server, profile, nullptr, leg);
        // The INVITE is made for the server's address of record; this aims it at the one binding
        // chosen.
        invite.setRequestUri(binding.contact.uri);
        invite.set(sip::HeaderType::MaxForwards, "20");
        without100rel(invite);
        if (binding.reachedOverFlow())
            mDum.setFlow(invite, binding.receivedFrom);
        if (mDum.send(std::move(invite)) != sip::DumResult::Ok) {
            VT_LOG_WARN << "B2BSession[" << session->callId() << "-MOHCall] attachMOHServer: the INVITE to "
                        << binding.contact.uri.toString() << " could not be sent";
            // This leg belongs to the INVITE that failed; the next server gets a new one.
            leg->end();
            continue;
        }
        VT_LOG_INFO << "B2BSession[" << session->callId() << "-MOHCall] attachMOHServer: calling "
                    << binding.contact.uri.toString();
        return leg;
    }
    return nullptr;
}

} // namespace VantPBX
