#include "restgateway/RestClassSet.hpp"

namespace Vantrel {

void RestClassSet::registerAll(RestServer& server)
{
    for (auto& object : mClasses)
        object->registerRoutes(server);
}

void RestClassSet::stopAll()
{
    for (auto it = mClasses.rbegin(); it != mClasses.rend(); ++it)
        (*it)->stop();
}

} // namespace Vantrel
