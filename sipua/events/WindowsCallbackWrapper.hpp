#pragma once
#include "sipua/events/AbstractCallbackDispatcher.hpp"
#include "sipua/events/CallbackDispatcher.hpp"

namespace Vantrel {

/// The dispatcher that `Vantrel_initialize` makes around the host's callback object:
/// each event is one call of the host's `onEvent`. Without a host object an event has no
/// taker and is destroyed.
/// Thread: as CallbackDispatcher; the host object is not owned and must outlive this.
class WindowsCallbackWrapper final : public CallbackDispatcher {
public:
    explicit WindowsCallbackWrapper(AbstractCallbackDispatcher* host) : mHost(host) {}
    ~WindowsCallbackWrapper() override { stop(); }

protected:
    void dispatch(ICallbackParameters* event) override;

private:
    AbstractCallbackDispatcher* const mHost;
};

} // namespace Vantrel
