/*
 * Works out the address, port and transport a request came from, either from its topmost Via or
 * from the transport's own tuple. Both ways write the address in lower case and without brackets,
 * so that one peer has one text to compare.
 */
#include "pbx/auth/RequestSource.hpp"

#include "sip/util/Text.hpp"

#include <charconv>

namespace VantPBX {

RequestSource RequestSource::of(const sip::SipMessage& request)
{
    RequestSource source;
    const sip::Via* via = request.topVia();
    if (via == nullptr)
        return source;
    const std::string_view received = via->params.get("received");
    std::string_view host = received.empty() ? std::string_view(via->host) : received;
    // "[::1]" becomes "::1", the form the tuple's address prints in.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    source.ip = sip::toLower(host);
    source.port = via->port != 0 ? via->port : 0;
    const std::string_view rport = via->params.get("rport");
    if (!rport.empty()) {
        std::uint16_t port = 0;
        const auto [end, error] = std::from_chars(rport.data(), rport.data() + rport.size(), port);
        // The whole text must be a number that fits 16 bits: "5060x" or "70000" leaves the sent-by
        // port in place.
        if (error == std::errc() && end == rport.data() + rport.size())
            source.port = port;
    }
    source.transport = via->transport;
    for (char& c : source.transport)
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return source;
}

RequestSource RequestSource::of(const sip::SipMessage& request, const sip::Tuple& received)
{
    if (received.port == 0 || received.address.is_unspecified())
        return of(request);
    RequestSource source;
    // An IPv4 peer seen through an IPv6 socket is unwrapped, or it would not match its plain IPv4
    // text.
    const auto address = received.address.is_v6() && received.address.to_v6().is_v4_mapped()
                             ? boost::asio::ip::address(received.address.to_v6().to_v4())
                             : received.address;
    source.ip = sip::toLower(address.to_string());
    source.port = received.port;
    source.transport = std::string(sip::transportName(received.transport));
    return source;
}

} // namespace VantPBX
