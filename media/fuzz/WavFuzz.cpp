#include "media/file/WavFile.hpp"

#include <cstddef>
#include <cstdint>

// A stored or uploaded WAV header: the data chunk found must lie inside the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    int format = 0, channels = 0, rate = 0, bits = 0;
    std::size_t offset = 0, length = 0;
    if (Vantrel::media::WavReader::parseHeader(data, size, format, channels, rate, bits, offset, length)
            == Vantrel::media::WavResult::Ok
        && (offset > size || length > size - offset))
        __builtin_trap();
    return 0;
}
