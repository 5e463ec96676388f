#pragma once
#include "sipua/accounts/StunProbe.hpp"

#include <functional>

namespace sip {
class UdpTransport;
}

namespace Vantrel {

/// The STUN probe of a UDP transport of the SIP stack. The transport belongs to the stack
/// thread, so the request is sent through `onStackThread`, which runs the work there and
/// returns when it has run.
/// Thread: any thread; the transport must outlive the probe.
class UdpStunProbe final : public StunProbe {
public:
    using OnStackThread = std::function<void(const std::function<void()>&)>;
    UdpStunProbe(sip::UdpTransport& transport, OnStackThread onStackThread);

    [[nodiscard]] bool isDatagram() const override { return true; }
    [[nodiscard]] bool sendBindingRequest(const sip::Tuple& server) override;
    [[nodiscard]] std::optional<sip::Tuple> mappedAddress() const override;

private:
    sip::UdpTransport& mTransport;
    OnStackThread mOnStackThread;
};

}  // namespace Vantrel
