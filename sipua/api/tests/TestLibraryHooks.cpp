/*
 * Holds one process-wide factory pointer, set by the exported install hook and called by
 * makeCallManager for a new instance.
 */
#include "sipua/api/tests/TestLibraryHooks.hpp"

#include "sipua/api/CallManagerFactory.hpp"
#include "sipua/events/CallbackEventPool.hpp"

#include <atomic>

namespace {
std::atomic<VantrelTestFactory> gFactory{nullptr};
Vantrel::CallbackEventPool gPool;
} // namespace

namespace Vantrel {

std::unique_ptr<CallManagerInstance> makeCallManager()
{
    // Read once, so the null test and the call use the same pointer even if another thread
    // installs a different factory in between.
    const VantrelTestFactory factory = gFactory;
    // The returned pointer becomes owned here and is later deleted, so a factory must not hand out
    // the same object twice.
    return std::unique_ptr<CallManagerInstance>(factory == nullptr ? nullptr : factory());
}

} // namespace Vantrel

extern "C" {

void VantrelTest_installCallManagerFactory(VantrelTestFactory factory)
{
    gFactory = factory;
}

Vantrel::ICallbackParameters* VantrelTest_createStatusEvent(int userId, int sessionId, int type, const char* text,
                                                           int code)
{
    return gPool.createStatusEvent(userId, sessionId, type, text, code);
}

std::size_t VantrelTest_liveEvents()
{
    return Vantrel::CallbackParameters::liveCount();
}
}
