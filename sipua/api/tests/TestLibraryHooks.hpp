#pragma once
// What the test build of the exported functions' library adds for its host test: the
// factory that stands in for the call manager, and events made inside the library.
#include "sipua/api/VantrelExports.hpp"

#include <cstddef>

namespace Vantrel {
class CallManagerInstance;
}

extern "C" {
using VantrelTestFactory = Vantrel::CallManagerInstance* (*)();
/// Every later Vantrel_initialize takes its instance from `factory` (null: none).
VANTREL_EXPORT void VantrelTest_installCallManagerFactory(VantrelTestFactory factory);
/// An event made by the library's own event code, as the call manager makes them.
VANTREL_EXPORT Vantrel::ICallbackParameters* VantrelTest_createStatusEvent(int userId, int sessionId, int type,
                                                                           const char* text, int code);
/// How many event objects of the library exist now.
VANTREL_EXPORT std::size_t VantrelTest_liveEvents();
}
