#include "sipua/agent/VantDialogSetFactory.hpp"

#include "sip/transport/Tuple.hpp"

#include <functional>
#include <string>

namespace Vantrel {
namespace {

// Scheme, user, host and port: no parameters, no headers.
sip::Uri aorUri(const sip::Uri& uri)
{
    sip::Uri aor;
    aor.scheme = uri.scheme;
    aor.user = uri.user;
    aor.host = uri.host;
    aor.port = uri.port;
    return aor;
}

sip::Uri aorUriFor(const sip::Uri& uri, sip::TransportType transport)
{
    sip::Uri aor = aorUri(uri);
    const bool tls = transport == sip::TransportType::Tls || transport == sip::TransportType::Wss;
    if (aor.port == (tls ? 5061 : 5060))
        aor.port = 0;
    return aor;
}

std::string aorText(const sip::Uri& uri)
{
    return uri.user + "@" + uri.host;
}

sip::TransportType arrivalTransport(const sip::SipMessage& request)
{
    sip::TransportType type = sip::TransportType::Udp;
    if (const sip::Via* via = request.topVia())
        if (!sip::transportTypeOf(via->transport, type))
            type = sip::TransportType::Udp;
    return type;
}

}  // namespace

std::optional<int> VantDialogSetFactory::chooseAccount(const sip::SipMessage& request) const
{
    if (mAccounts.size() == 1) {
        const auto& [id, account] = *mAccounts.begin();
        if (account && account->profile->sipServer.empty())
            return id;
    }
    const sip::Uri& requestUri = request.requestUri();
    const sip::Uri to = request.to().uri;
    const sip::Uri requestAor = aorUri(requestUri);
    const sip::Uri toAor = aorUri(to);
    const sip::TransportType transport = arrivalTransport(request);

    using Test = std::function<bool(const UserInfo&, const sip::Uri& address)>;
    const Test steps[] = {
        [&](const UserInfo&, const sip::Uri& address) { return aorUri(address) == toAor; },
        [&](const UserInfo&, const sip::Uri& address) {
            const sip::Uri own = aorUriFor(address, transport);
            return own == requestUri || own == requestAor;
        },
        [&](const UserInfo& account, const sip::Uri&) {
            for (const sip::NameAddr& contact : account.getRegisteredContacts())
                if (contact.uri == requestUri || aorUri(contact.uri) == requestAor || contact.uri == toAor)
                    return true;
            return false;
        },
        [&](const UserInfo&, const sip::Uri& address) { return aorText(address) == aorText(to); },
        [&](const UserInfo&, const sip::Uri& address) { return aorText(address) == aorText(requestUri); },
    };
    for (const Test& step : steps)
        for (const auto& [id, account] : mAccounts)
            if (account && step(*account, account->profile->address.uri))
                return id;
    if (mAccounts.size() == 1) {
        const auto& [id, account] = *mAccounts.begin();
        const std::string& host = account ? account->profile->address.uri.host : std::string();
        if (account && (host == requestUri.host || host == to.host))
            return id;
    }
    return std::nullopt;
}

std::shared_ptr<sip::AppDialogSet> VantDialogSetFactory::createAppDialogSet(sip::DialogUsageManager& dum,
                                                                            const sip::SipMessage& request)
{
    if (const std::optional<int> id = chooseAccount(request))
        return std::make_shared<UserAppDialogSet>(dum, mAccounts.at(*id), mOwner, *id);
    return std::make_shared<sip::AppDialogSet>(dum);
}

}  // namespace Vantrel
