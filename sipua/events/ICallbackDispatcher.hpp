#pragma once
#include "sipua/events/ICallbackParameters.hpp"

namespace Vantrel {

/// The delivery path of the instance's events, as producers see it.
class ICallbackDispatcher {
public:
    virtual ~ICallbackDispatcher() = default;
    /// Starts the delivery thread; nothing happens when it runs already or was stopped.
    virtual void start() = 0;
    /// Queues the event, which the dispatcher then owns (delivered, or destroyed when the
    /// queue is full or stopped).
    virtual void post(ICallbackParameters* event) = 0;
};

} // namespace Vantrel
