#include "common/util/Guid.hpp"

#include <uuid/uuid.h>

namespace Vantrel {

std::string newGuidString()
{
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return std::string(text, 36);
}

}  // namespace Vantrel
