#include "sipua/api/CallManagerFactory.hpp"

namespace Vantrel {

// The call manager is not part of this build yet: `Vantrel_initialize` refuses with
// -60001 until its factory replaces this one.
std::unique_ptr<CallManagerInstance> makeCallManager()
{
    return nullptr;
}

} // namespace Vantrel
