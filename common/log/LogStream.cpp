#include "common/log/LogStream.hpp"

#include <algorithm>
#include <cstdio>

namespace Vantrel {

namespace {

std::size_t writeDigits(char* out, unsigned long long value)
{
    char* end = out;
    do {
        *end++ = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    std::reverse(out, end);
    return static_cast<std::size_t>(end - out);
}

} // namespace

void LogStream::appendUnsigned(unsigned long long value)
{
    if (mBuffer.available() >= kMaxNumericSize) {
        mBuffer.add(writeDigits(mBuffer.current(), value));
    }
}

void LogStream::appendInteger(long long value)
{
    if (mBuffer.available() < kMaxNumericSize) {
        return;
    }
    if (value < 0) {
        *mBuffer.current() = '-';
        mBuffer.add(1);
        // Negating in unsigned arithmetic keeps the most negative value exact.
        mBuffer.add(writeDigits(mBuffer.current(), 0ULL - static_cast<unsigned long long>(value)));
        return;
    }
    mBuffer.add(writeDigits(mBuffer.current(), static_cast<unsigned long long>(value)));
}

LogStream& LogStream::operator<<(double value)
{
    if (mBuffer.available() >= kMaxNumericSize) {
        const int length = std::snprintf(mBuffer.current(), kMaxNumericSize, "%.12g", value);
        if (length > 0 && static_cast<std::size_t>(length) < kMaxNumericSize) {
            mBuffer.add(static_cast<std::size_t>(length));
        }
    }
    return *this;
}

} // namespace Vantrel
