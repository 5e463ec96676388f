#pragma once
#include "sipua/events/ICallbackParameters.hpp"

namespace Vantrel {

/// What a host implements to receive the library's events. `onEvent` runs on the
/// library's delivery thread, one event at a time in posting order; it may keep the event
/// for its own thread, and must hand it back with `Vantrel_releaseCallbackEvent` exactly
/// once. It should return soon: the library queues at most 500 events behind it.
class AbstractCallbackDispatcher {
public:
    virtual ~AbstractCallbackDispatcher() = default;
    virtual void onEvent(ICallbackParameters* event) = 0;
};

} // namespace Vantrel
