#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rediscpp {

/// A Redis command under construction: argument texts in order (the command
/// name first) beside their byte lengths. Arguments travel with explicit
/// lengths, so they may be empty or hold any byte.
/// Thread: owned by the thread that builds and sends it.
class Command {
public:
    explicit Command(std::string name);

    Command& arg(const char* text);
    Command& arg(std::string text);
    Command& arg(std::string_view text);
    Command& arg(std::uint16_t value);
    Command& arg(std::int32_t value);
    Command& arg(std::uint32_t value);
    Command& arg(std::int64_t value);
    Command& arg(std::uint64_t value);
    Command& arg(bool value);
    /// Fixed point with six digits after the point (0.5 gives "0.500000").
    Command& arg(double value);

    [[nodiscard]] const std::vector<std::string>& args() const { return mArgs; }
    [[nodiscard]] const std::vector<std::size_t>& lengths() const { return mLengths; }

private:
    std::vector<std::string> mArgs;
    std::vector<std::size_t> mLengths;
};

} // namespace rediscpp
