#include "restgateway/rest/ExtensionLimitLock.hpp"

namespace Vantrel {

std::mutex& extensionLimitLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace Vantrel
