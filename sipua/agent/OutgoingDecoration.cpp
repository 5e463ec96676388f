#include "sipua/agent/OutgoingDecoration.hpp"

namespace Vantrel {

void installOutgoingDecoration(sip::TransportHooks& hooks, const SipMessageDumFeature& feature,
                               SipMessageDecorator& decorator)
{
    hooks.decorator = [&feature, &decorator](sip::SipMessage& message, const sip::Tuple& source,
                                             const sip::Tuple& destination) {
        feature.process(message);
        decorator.decorateMessage(message, source, destination);
    };
}

}  // namespace Vantrel
