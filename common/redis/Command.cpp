#include "common/redis/Command.hpp"

#include "common/redis/TextNumbers.hpp"

#include <charconv>

namespace rediscpp {
namespace {

template <class T>
std::string_view decimal(char (&buffer)[24], T value)
{
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

/// Reads the decimal length at `text[pos]` up to its "\r\n"; moves `pos` past it.
std::size_t readLength(const std::string& text, std::size_t& pos)
{
    std::size_t value = 0;
    const auto result = std::from_chars(text.data() + pos, text.data() + text.size(), value);
    pos = static_cast<std::size_t>(result.ptr - text.data()) + 2;
    return value;
}

} // namespace

Command::Command(std::string_view name) { arg(name); }

Command& Command::arg(const char* text) { return arg(std::string_view(text != nullptr ? text : "")); }

Command& Command::arg(const std::string& text) { return arg(std::string_view(text)); }

Command& Command::arg(std::string_view text)
{
    char buffer[24];
    mBody += '$';
    mBody += decimal(buffer, text.size());
    mBody += "\r\n";
    mBody += text;
    mBody += "\r\n";
    ++mCount;
    return *this;
}

template <class T>
Command& Command::argNumber(T value)
{
    char buffer[24];
    return arg(decimal(buffer, value));
}

Command& Command::arg(std::uint16_t value) { return argNumber(value); }
Command& Command::arg(std::int32_t value) { return argNumber(value); }
Command& Command::arg(std::uint32_t value) { return argNumber(value); }
Command& Command::arg(std::int64_t value) { return argNumber(value); }
Command& Command::arg(std::uint64_t value) { return argNumber(value); }

Command& Command::arg(bool value) { return arg(std::string_view(value ? "1" : "0")); }

Command& Command::arg(double value) { return arg(formatFixed(value, 6)); }

Command& Command::append(const Command& more)
{
    mBody += more.mBody;
    mCount += more.mCount;
    return *this;
}

Command& Command::reserve(std::size_t bytes)
{
    mBody.reserve(mBody.size() + bytes);
    return *this;
}

void Command::encodeTo(std::string& out) const
{
    char buffer[24];
    out += '*';
    out += decimal(buffer, mCount);
    out += "\r\n";
    out += mBody;
}

std::vector<std::string> Command::args() const
{
    std::vector<std::string> out;
    out.reserve(mCount);
    for (std::size_t pos = 0; pos < mBody.size();) {
        ++pos; // '$'
        const std::size_t length = readLength(mBody, pos);
        out.emplace_back(mBody, pos, length);
        pos += length + 2;
    }
    return out;
}

std::vector<std::size_t> Command::lengths() const
{
    std::vector<std::size_t> out;
    for (const auto& text : args())
        out.push_back(text.size());
    return out;
}

} // namespace rediscpp
