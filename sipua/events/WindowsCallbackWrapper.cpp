#include "sipua/events/WindowsCallbackWrapper.hpp"

#include <memory>

namespace Vantrel {

void WindowsCallbackWrapper::dispatch(ICallbackParameters* event)
{
    if (mHost == nullptr) {
        std::unique_ptr<ICallbackParameters> owned(event);
        return;
    }
    mHost->onEvent(event);
}

} // namespace Vantrel
