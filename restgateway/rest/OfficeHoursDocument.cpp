#include "restgateway/rest/OfficeHoursDocument.hpp"

#include "restgateway/RestReply.hpp"
#include "restgateway/Validators.hpp"

namespace Vantrel::OfficeHoursDocument {

bool read(const SessionPtr& session, const rapidjson::Value& part, OfficeHours& hours)
{
    OfficeHoursTexts days;
    std::size_t i = 0;
    for (const auto& [name, text] : kMembers) {
        if (!readJsonStringFrom(session, part, name, hours.*text, true))
            return false;
        days[i++] = hours.*text;
    }
    if (!isValidOfficeHours(days)) {
        refuse(session, RestError::ParameterIncorrect);
        return false;
    }
    return true;
}

} // namespace Vantrel::OfficeHoursDocument
