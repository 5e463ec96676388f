#include "mediaserver/TransportTuple.hpp"

#include <ostream>

namespace Vantrel {

bool sameAddress(const boost::asio::ip::address& a, const boost::asio::ip::address& b) {
    if (a.is_v4() != b.is_v4()) {
        return false;
    }
    if (a.is_v4()) {
        return a.to_v4() == b.to_v4();
    }
    const auto a6 = a.to_v6();
    const auto b6 = b.to_v6();
    return a6.to_bytes() == b6.to_bytes() && a6.scope_id() == b6.scope_id();
}

bool TransportTuple::sameEndpoint(const boost::asio::ip::address& address, std::uint32_t port) const {
    return mPort == port && sameAddress(mAddress, address);
}

bool operator==(const TransportTuple& a, const TransportTuple& b) {
    return a.mTransport == b.mTransport && a.mPort == b.mPort && sameAddress(a.mAddress, b.mAddress);
}

bool operator<(const TransportTuple& a, const TransportTuple& b) {
    if (a.mTransport != b.mTransport) {
        return a.mTransport < b.mTransport;
    }
    if (a.mAddress.is_v4() != b.mAddress.is_v4()) {
        return a.mAddress.is_v4();
    }
    if (a.mAddress.is_v4()) {
        const auto av = a.mAddress.to_v4().to_uint();
        const auto bv = b.mAddress.to_v4().to_uint();
        if (av != bv) {
            return av < bv;
        }
    } else {
        const auto a6 = a.mAddress.to_v6();
        const auto b6 = b.mAddress.to_v6();
        const auto ab = a6.to_bytes();
        const auto bb = b6.to_bytes();
        if (ab != bb) {
            return ab < bb;
        }
        if (a6.scope_id() != b6.scope_id()) {
            return a6.scope_id() < b6.scope_id();
        }
    }
    return a.mPort < b.mPort;
}

std::ostream& operator<<(std::ostream& out, const TransportTuple& tuple) {
    switch (tuple.transport()) {
    case TransportType::None: out << "[None "; break;
    case TransportType::UDP: out << "[UDP "; break;
    case TransportType::TCP: out << "[TCP "; break;
    case TransportType::TLS: out << "[TLS "; break;
    }
    boost::system::error_code ec;
    const std::string text = tuple.address().to_string(ec);
    out << (ec ? std::string("?") : text) << ':' << tuple.port() << ']';
    return out;
}

} // namespace Vantrel
