#include "common/redis/Command.hpp"

#include "common/redis/TextNumbers.hpp"

#include <utility>

namespace rediscpp {

Command::Command(std::string name) { arg(std::move(name)); }

Command& Command::arg(const char* text) { return arg(std::string(text != nullptr ? text : "")); }

Command& Command::arg(std::string text)
{
    mLengths.push_back(text.size());
    mArgs.push_back(std::move(text));
    return *this;
}

Command& Command::arg(std::string_view text) { return arg(std::string(text)); }
Command& Command::arg(std::uint16_t value) { return arg(std::to_string(value)); }
Command& Command::arg(std::int32_t value) { return arg(std::to_string(value)); }
Command& Command::arg(std::uint32_t value) { return arg(std::to_string(value)); }
Command& Command::arg(std::int64_t value) { return arg(std::to_string(value)); }
Command& Command::arg(std::uint64_t value) { return arg(std::to_string(value)); }
Command& Command::arg(bool value) { return arg(std::string(value ? "1" : "0")); }
Command& Command::arg(double value) { return arg(formatFixed(value, 6)); }

} // namespace rediscpp
