#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rediscpp {

/// A Redis command under construction, kept in the protocol's own form: each
/// argument is appended as a RESP bulk string ("$<length>\r\n<bytes>\r\n"), so
/// sending it needs only the array header in front. Arguments travel with
/// explicit lengths, so they may be empty or hold any byte.
/// Thread: owned by the thread that builds and sends it.
class Command {
public:
    explicit Command(std::string_view name);

    Command& arg(const char* text);
    Command& arg(const std::string& text);
    Command& arg(std::string_view text);
    Command& arg(std::uint16_t value);
    Command& arg(std::int32_t value);
    Command& arg(std::uint32_t value);
    Command& arg(std::int64_t value);
    Command& arg(std::uint64_t value);
    Command& arg(bool value);
    /// Fixed point with six digits after the point (0.5 gives "0.500000").
    Command& arg(double value);

    /// Appends every argument of `more` (its name included), already encoded:
    /// a fixed run of arguments is built once and appended as one block.
    Command& append(const Command& more);

    /// Room for `bytes` more bytes of encoded arguments, so that a long command
    /// is built without growing its buffer step by step.
    Command& reserve(std::size_t bytes);

    /// Number of arguments, the command name included.
    [[nodiscard]] std::size_t size() const { return mCount; }
    /// Appends the whole command in the wire form (RESP array of bulk strings).
    void encodeTo(std::string& out) const;

    /// The argument texts in order (the name first) and their byte lengths,
    /// decoded from the wire form; for inspection, not for the sending path.
    [[nodiscard]] std::vector<std::string> args() const;
    [[nodiscard]] std::vector<std::size_t> lengths() const;

private:
    template <class T>
    Command& argNumber(T value);

    std::string mBody;
    std::size_t mCount = 0;
};

} // namespace rediscpp
