#include "sipua/api/CallManagerFactory.hpp"
#include "sipua/callmanager/CallManager.hpp"

namespace Vantrel {

std::unique_ptr<CallManagerInstance> makeCallManager()
{
    return std::make_unique<CallManager>();
}

} // namespace Vantrel
