/*
 * Holds the lookups the other operations share: parseTarget turns the host's text into an address,
 * findCall turns a key into a live session, and forgetOutgoing clears what starting a call put in
 * the tables.
 */
#include "sipua/requests/OutgoingRequests.hpp"

#include "sip/dum/ClientInviteSession.hpp"
#include "sip/dum/ServerInviteSession.hpp"

namespace Vantrel {

bool parseTarget(std::string_view text, sip::NameAddr& out)
{
    if (text.empty())
        return false;
    sip::NameAddr parsed;
    // Besides text that does not parse, the wildcard "*" and an address with an empty URI are
    // turned down, as neither names a target. out is written only on success.
    if (!sip::NameAddr::parse(text, parsed) || parsed.star || parsed.uri.toString().empty())
        return false;
    out = std::move(parsed);
    return true;
}

sip::InviteSessionHandle OutgoingRequests::findCall(int key) const
{
    if (const auto in = mAgent.incomingSessions.find(key);
        in != mAgent.incomingSessions.end() && in->second.isValid())
        return in->second;
    const auto [first, last] = mAgent.outgoingSessions.equal_range(key);
    for (auto it = first; it != last; ++it)
        if (it->second.isValid())
            return it->second;
    // An invalid handle means no live call, so callers must check isValid() before using the
    // result.
    return {};
}

void OutgoingRequests::forgetOutgoing(int key)
{
    // Drops all sessions under the key, so iterators from equal_range on it are invalid
    // afterwards.
    mAgent.outgoingSessions.erase(key);
    mAgent.pendingInvites.erase(key);
}

}  // namespace Vantrel
