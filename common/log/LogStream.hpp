#pragma once

#include "common/log/FixedBuffer.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace Vantrel {

/// The text of one log line, at most 4000 bytes. A piece that does not fit is left out
/// whole, never cut; a later, shorter piece may still fit. Integers need 32 free bytes.
/// Thread: one log statement on one thread.
class LogStream {
public:
    static constexpr std::size_t kLineSize = 4000;

    LogStream() : mBuffer(kLineSize) {}

    LogStream& operator<<(const char* text)
    {
        if (text != nullptr) {
            mBuffer.append(text, std::strlen(text));
        }
        return *this;
    }
    LogStream& operator<<(const std::string& text) { return *this << std::string_view(text); }
    LogStream& operator<<(std::string_view text)
    {
        mBuffer.append(text.data(), text.size());
        return *this;
    }
    LogStream& operator<<(char c)
    {
        mBuffer.append(&c, 1);
        return *this;
    }
    LogStream& operator<<(bool value) { return *this << (value ? "true" : "false"); }
    template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
    LogStream& operator<<(T value)
    {
        if constexpr (std::is_signed_v<T>) {
            appendInteger(static_cast<long long>(value));
        } else {
            appendUnsigned(static_cast<unsigned long long>(value));
        }
        return *this;
    }
    LogStream& operator<<(double value);

    void append(const char* data, std::size_t length) { mBuffer.append(data, length); }
    [[nodiscard]] const FixedBuffer& buffer() const { return mBuffer; }
    void reset() { mBuffer.reset(); }

private:
    static constexpr std::size_t kMaxNumericSize = 32;
    void appendInteger(long long value);
    void appendUnsigned(unsigned long long value);

    FixedBuffer mBuffer;
};

} // namespace Vantrel
