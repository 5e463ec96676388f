#pragma once
#include "sipua/agent/SipMessageDecorator.hpp"
#include "sipua/agent/SipMessageDumFeature.hpp"

#include "sip/transport/TransportHooks.hpp"

namespace Vantrel {

/// Puts the header feature and then the decorator on the stack's send path: the dialog
/// layer has no outgoing-feature hook of its own, and the transport's decorator hook runs
/// once per message after the Contact and the source address are known, which both need.
/// Retransmissions reuse the bytes already decorated. Both objects must outlive the hook
/// (the stack). Thread: before the transports run.
void installOutgoingDecoration(sip::TransportHooks& hooks, const SipMessageDumFeature& feature,
                               SipMessageDecorator& decorator);

}  // namespace Vantrel
