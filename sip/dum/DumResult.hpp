#pragma once
#include <string_view>

namespace sip {

/// Codes of the dialog layer's public operations.
enum class [[nodiscard]] DumResult : int {
    Ok = 0,
    QueueFull = 1,       // the command was not queued
    WrongState = 2,      // e.g. accept() before an answer was provided
    NotFound = 3,        // the usage is gone
    ShuttingDown = 4,
};
[[nodiscard]] std::string_view toString(DumResult result) noexcept;

} // namespace sip
