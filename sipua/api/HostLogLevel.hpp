#pragma once
#include "common/log/Logger.hpp"

#include <optional>

namespace Vantrel {

/// The log level a host's `Vantrel_writeLog` level stands for: 1 error, 2 warning,
/// 3 information, 4 debug, 5 critical; any other level writes nothing.
[[nodiscard]] constexpr std::optional<LogLevel> hostLogLevel(int level) noexcept
{
    switch (level) {
    case 1:
        return LogLevel::Error;
    case 2:
        return LogLevel::Warn;
    case 3:
        return LogLevel::Info;
    case 4:
        return LogLevel::Debug;
    case 5:
        return LogLevel::Fatal;
    default:
        return std::nullopt;
    }
}

} // namespace Vantrel
