#pragma once
#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <string>
#include <string_view>

/// The STUN binding method (RFC 5389) as SIP keep-alives use it (RFC 5626 section 4.4.2).
namespace sip::stun {

/// True when the datagram looks like STUN: two leading zero bits, the magic cookie and
/// a length that matches.
[[nodiscard]] bool isStun(std::string_view datagram) noexcept;
[[nodiscard]] bool isBindingRequest(std::string_view datagram) noexcept;
/// A binding request with a random transaction id (12 bytes given by the caller).
[[nodiscard]] std::string bindingRequest(std::string_view transactionId);
/// The success response to request, carrying XOR-MAPPED-ADDRESS of the source.
[[nodiscard]] std::string bindingResponse(std::string_view request, const boost::asio::ip::address& address,
                                          std::uint16_t port);
/// Reads XOR-MAPPED-ADDRESS (or MAPPED-ADDRESS) from a binding success response.
[[nodiscard]] bool mappedAddress(std::string_view response, boost::asio::ip::address& address, std::uint16_t& port);

} // namespace sip::stun
