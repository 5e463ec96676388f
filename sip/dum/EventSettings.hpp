#pragma once
#include <cstddef>
#include <cstdint>

namespace sip {

/// Bounds of the event usages (subscriptions, publications, pager messages); beyond
/// them a new request is answered 503 with Retry-After (a further fork's NOTIFY 481)
/// and nothing held is dropped.
struct EventSettings {
    std::size_t maxSubscriptionsPerAor = 200;      // server subscriptions per document key
    std::size_t maxSubscriptionsPerDialog = 200;   // server subscriptions one dialog holds (new ids, REFERs)
    std::size_t maxPublicationsPerAor = 50;        // stored publications per document key
    std::size_t maxSubscriptionForks = 8;          // subscriptions one SUBSCRIBE makes, its forks' included
    std::size_t maxPagerQueue = 100;               // MESSAGEs queued behind the one in flight
    std::size_t maxMessageBodyBytes = 16384;       // larger MESSAGE bodies get 413
    std::uint32_t defaultSubscriptionExpires = 3600;   // for packages whose handler sets none
    std::uint32_t retryAfterSeconds = 5;
    std::uint32_t unansweredRequestMs = 32000;     // 64*T1: a request its handler left open gets 408
    std::uint32_t firstRetryMs = 1000;             // failed subscription: spacing doubles from here
    std::uint32_t maxRetryMs = 60000;
    /// The answer to a SUBSCRIBE without an Event header: 489 with Allow-Events, or 400
    /// for a server that treats the header as required (RFC 6665 section 8.2.1).
    int missingEventStatus = 489;
};

} // namespace sip
