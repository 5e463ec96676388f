#include "restgateway/RestClassSet.hpp"
#include "restgateway/rest/AccountRestServerBase.hpp"
#include "restgateway/rest/ExtensionRestServerBase.hpp"

namespace Vantrel {

// One line per REST class, in start-up order.
void buildRestClasses(RestClassSet& classes)
{
    classes.add<AccountRestServerBase>();
    classes.add<ExtensionRestServerBase>();
}

} // namespace Vantrel
