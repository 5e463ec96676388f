#include "sipua/accounts/UdpStunProbe.hpp"

#include "sip/transport/UdpTransport.hpp"

namespace Vantrel {

UdpStunProbe::UdpStunProbe(sip::UdpTransport& transport, OnStackThread onStackThread)
    : mTransport(transport), mOnStackThread(std::move(onStackThread))
{
}

bool UdpStunProbe::sendBindingRequest(const sip::Tuple& server)
{
    sip::TransportResult result = sip::TransportResult::NoTransport;
    mOnStackThread([&] { result = mTransport.sendStunRequest(server); });
    return result == sip::TransportResult::Ok;
}

std::optional<sip::Tuple> UdpStunProbe::mappedAddress() const
{
    return mTransport.mappedAddress();
}

}  // namespace Vantrel
