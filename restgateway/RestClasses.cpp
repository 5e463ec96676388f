#include "restgateway/RestClassSet.hpp"

namespace Vantrel {

// One line per REST class, in start-up order, for example:
//     classes.add<AccountRestServerBase>();
void buildRestClasses(RestClassSet& classes)
{
    (void)classes;
}

} // namespace Vantrel
