#pragma once

#include <string>
#include <string_view>

namespace Vantrel::callqueue {

/// A caller's or ring group's SIP address as the queue reads it from the library's
/// events and from its settings: "[sip:|sips:]user[:password]@host[:port]", bare or in
/// angle brackets, its URI parameters and headers dropped. Without a scheme it is SIP.
struct QueueAddress {
    std::string scheme;  // "sip" or "sips", lower case
    std::string user;
    std::string host;    // an IPv6 address keeps its brackets
    std::string port;    // empty when the text gives none

    /// "user@host": how the wait list names a caller.
    [[nodiscard]] std::string userAtHost() const;
    /// The whole address, scheme and port included.
    [[nodiscard]] std::string uri() const;
    /// What a call is placed to: the whole address, but a SIP one without its scheme,
    /// which the library adds.
    [[nodiscard]] std::string dialTarget() const;
    /// What a REFER to this address names. A SIP user alone, which the library completes
    /// with the account's own domain; a SIPS address whole, since a bare "sips:user"
    /// would be read as a host.
    [[nodiscard]] std::string referTarget() const;
};

/// Reads `text` into `out`: false (out unspecified) for any other scheme (tel:, ...), no
/// user or host, or a port that is not a number from 1 to 65535.
/// Thread: any thread.
[[nodiscard]] bool parseQueueAddress(std::string_view text, QueueAddress& out);

} // namespace Vantrel::callqueue
