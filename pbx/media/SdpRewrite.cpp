/*
 * Reads the media of an SDP and swaps their addresses and ports for those of relay allocations
 * held by a call leg. replaceSdp runs in three passes: it checks the connection addresses, then
 * finds or takes an allocation for each active medium, then writes the relay's sockets into the
 * SDP. The leg's container keeps the allocations between rewrites, keyed by media name in lower
 * case, so a later SDP of the same leg meets the same ports. repointRelay works on what an earlier
 * rewrite stored there and takes nothing new.
 */
#include "pbx/media/SdpRewrite.hpp"

#include "common/log/Logger.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <strings.h>
#include <vector>

namespace VantPBX {
namespace {

bool hasAttribute(const std::vector<sip::SdpContents::Attribute>& attributes, std::string_view name)
{
    return std::any_of(attributes.begin(), attributes.end(), [&](const auto& a) {
        // The sizes must match first: strncasecmp alone would accept a longer name that merely
        // begins with the one sought, and a string_view need not end in a null.
        return a.name.size() == name.size() && ::strncasecmp(a.name.data(), name.data(), name.size()) == 0;
    });
}

bool hasAttribute(const sip::SdpContents& sdp, const sip::SdpContents::Media& medium, std::string_view name)
{
    return hasAttribute(medium.attributes, name) || hasAttribute(sdp.attributes, name);
}

std::string lower(std::string text)
{
    // The unsigned char parameter matters, because std::tolower is undefined for the negative
    // values a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A connection address may carry "/ttl[/count]" for multicast (RFC 4566 section 5.7).
std::string bareAddress(const std::string& address) { return address.substr(0, address.find('/')); }

// The medium's own first connection wins over the session's. An empty result means that neither
// level names an address, which replaceSdp turns into a 400 for an active medium.
std::string connectionAddress(const sip::SdpContents& sdp, const sip::SdpContents::Media& medium)
{
    if (!medium.connections.empty()) {
        return bareAddress(medium.connections.front().address);
    }
    return sdp.connection ? bareAddress(sdp.connection->address) : std::string{};
}

bool isIpv4(const std::string& address)
{
    in_addr v4{};
    return ::inet_pton(AF_INET, address.c_str(), &v4) == 1;
}

bool isUnspecified(const std::string& address) { return address.empty() || address == "0.0.0.0" || address == "::"; }

} // namespace

bool isMediumInactive(const sip::SdpContents& sdp, const sip::SdpContents::Media& medium)
{
    return medium.port == 0 || hasAttribute(sdp, medium, "inactive");
}

// One held audio stream is enough, even if another audio stream is active. Other media types are
// not looked at, so an SDP without audio is never a hold.
bool isHoldSdp(const sip::SdpContents& sdp)
{
    for (const auto& medium : sdp.media) {
        if (lower(medium.type) != "audio") {
            continue;
        }
        if (medium.port == 0 || hasAttribute(sdp, medium, "sendonly") || hasAttribute(sdp, medium, "inactive") ||
            connectionAddress(sdp, medium) == "0.0.0.0") {
            return true;
        }
    }
    return false;
}

// Keeps the SDP's order and does not check addresses, so an active medium without a connection is
// listed with an empty one.
std::vector<std::pair<std::string, RelaySocket>> activeMedia(const sip::SdpContents& sdp)
{
    std::vector<std::pair<std::string, RelaySocket>> media;
    for (const auto& medium : sdp.media) {
        if (!isMediumInactive(sdp, medium)) {
            media.emplace_back(lower(medium.type), RelaySocket{connectionAddress(sdp, medium), medium.port});
        }
    }
    return media;
}

void repointRelay(const RelayLeg& leg, RelayAllocator& allocator, const std::string& key, const RelaySocket& remote)
{
    if (!leg.allocations || isUnspecified(remote.address) || remote.port == 0) {
        return;
    }
    if (const RTPRelayAllocation* entry = leg.allocations->find(key)) {
        // The flag goes in unchanged, since the port to repoint is the one this leg was given.
        // First packets in replaceSdp use the opposite port.
        allocator.repointPeer(entry->callNumber, entry->allocationId, entry->firstPort, remote.address, remote.port);
    }
}

bool allocateRelay(RelayLeg& leg, RelayAllocator& allocator, const std::string& key, const RelaySocket& remote,
                   RTPRelayAllocation& entry)
{
    AllocateReply reply;
    // The remote's address family chooses which of the relay's public addresses is asked for.
    const auto result = allocator.allocate(isIpv4(remote.address), leg.callNumber, key, leg.relayKind, reply);
    // StockLow passes as given, which is also what a second leg sharing the allocation receives.
    // On refusal the entry stays untouched.
    if (!isGiven(result)) {
        VT_LOG_DEBUG << "allocateRelay: call " << leg.callNumber << " " << key << ": " << toString(result);
        return false;
    }
    entry.key = key;
    entry.allocationId = reply.allocationId;
    entry.callNumber = leg.callNumber;
    // A relay without a public address of its own is announced at the local address the call's
    // request arrived on.
    entry.relay.address = isUnspecified(reply.address) ? leg.localAddress : reply.address;
    entry.relay.port = reply.port;
    entry.remote = remote;
    entry.firstPort = reply.firstPort;
    return true;
}

int replaceSdp(RelayLeg& leg, RelayAllocator& allocator, sip::SdpContents& sdp)
{
    // Check every medium before touching anything, so that a 400 leaves the SDP whole.
    for (const auto& medium : sdp.media) {
        if (!isMediumInactive(sdp, medium) && connectionAddress(sdp, medium).empty()) {
            return 400;
        }
    }
    // Addresses are read in this pass and written in the next, because the last pass overwrites
    // the session's connection, and a later medium relying on it would otherwise take the relay
    // for its remote.
    for (auto& medium : sdp.media) {
        if (isMediumInactive(sdp, medium)) {
            continue;
        }
        const RelaySocket remote{connectionAddress(sdp, medium), medium.port};
        if (!leg.allocations) {
            leg.allocations = std::make_shared<RtpRelayAllocationsContainer>(allocator);
        }
        // Container keys are lower case, and the last pass looks entries up by this same field.
        medium.type = lower(medium.type);
        RTPRelayAllocation* entry = leg.allocations->find(medium.type);
        // A medium already held keeps its allocation and port when the leg sends a new SDP; only
        // its remote is updated.
        if (entry == nullptr) {
            RTPRelayAllocation fresh;
            // The container's own allocator is used, so the share is later released to the source
            // it came from.
            if (!allocateRelay(leg, leg.allocations->allocator(), medium.type, remote, fresh)) {
                VT_LOG_WARN << "replaceSdp: no available ports, we will don't modify the SDP.";
                // Success is reported although nothing was relayed, so the call can go on with the
                // party's own addresses and ports.
                return 0;
            }
            leg.allocations->store(std::move(fresh));
            entry = leg.allocations->find(medium.type);
        }
        entry->remote = remote;
        if (leg.routeClass != kInternalRouteClass) {
            // From the port this leg's party sends to (the other leg's): that port's peer
            // is this party, so the other side's media reaches it at once and its NAT
            // opens for the relay's reply. The leg's own port faces the other party.
            allocator.sendFirstPacket(entry->callNumber, entry->allocationId, !entry->firstPort, remote.address,
                                      remote.port);
        }
    }
    for (auto& medium : sdp.media) {
        if (isMediumInactive(sdp, medium)) {
            continue;
        }
        // The lookup cannot come back null: the pass above stored an entry for every active medium
        // or returned early.
        const RTPRelayAllocation* entry = leg.allocations->find(medium.type);
        const std::string addrType = isIpv4(entry->relay.address) ? "IP4" : "IP6";
        sdp.connection = sip::SdpContents::Connection{"IN", addrType, entry->relay.address};
        // Only a medium that had its own connection gets one again, cut down to a single line; the
        // others inherit the session's, set just above.
        if (!medium.connections.empty()) {
            medium.connections.assign(1, sip::SdpContents::Connection{"IN", addrType, entry->relay.address});
        }
        medium.port = entry->relay.port;
        medium.removeAttribute("rtcp");
    }
    return 0;
}

} // namespace VantPBX
