#pragma once

#include "dataaccess/records/ExtensionRecord.hpp"

#include <string>

namespace Vantrel {

/// How a mail greets the extension's owner: "<first> <last>", the first name alone, or the
/// number when both names are empty. Thread: any.
[[nodiscard]] inline std::string addresseeName(const ExtensionRecord& extension)
{
    std::string name = extension.profile.firstName;
    if (!extension.profile.lastName.empty())
        name += " " + extension.profile.lastName;
    return name.empty() ? extension.number : name;
}

} // namespace Vantrel
