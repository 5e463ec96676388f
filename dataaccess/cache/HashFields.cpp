#include "dataaccess/cache/HashFields.hpp"

#include "common/redis/Exceptions.hpp"

namespace Vantrel {

void HashFields::appendPairs(rediscpp::Command& command) const
{
    for (const auto& field : mFields) {
        command.arg(std::uint32_t{field.ordinal});
        field.put(command, field.member, field.digits);
    }
}

void HashFields::appendNames(rediscpp::Command& command) const
{
    for (const auto& field : mFields)
        command.arg(std::uint32_t{field.ordinal});
}

void HashFields::assign(const rediscpp::Reply& array) const
{
    for (std::size_t i = 0; i < mFields.size(); ++i) {
        if (!mFields[i].take)
            throw rediscpp::Failure();
        mFields[i].take(array.element(i), mFields[i].member);
    }
}

} // namespace Vantrel
