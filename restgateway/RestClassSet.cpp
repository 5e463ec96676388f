#include "restgateway/RestClassSet.hpp"

namespace Vantrel {

void RestClassSet::registerAll(RestServer& server)
{
    for (auto& object : mClasses)
        object->registerRoutes(server);
}

} // namespace Vantrel
