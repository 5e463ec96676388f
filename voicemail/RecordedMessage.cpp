#include "voicemail/RecordedMessage.hpp"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace Vantrel::voicemail {

namespace {

constexpr std::uint64_t kChunkHead = 8;
constexpr std::uint64_t kRiffHead = 12;

std::uint32_t le32(const char* bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

} // namespace

bool isCompleteWave(const std::string& path)
{
    std::error_code error;
    const std::uint64_t size = std::filesystem::file_size(path, error);
    if (error || size < kRiffHead + kChunkHead) {
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    char head[kRiffHead];
    if (!file.read(head, sizeof head) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0 ||
        le32(head + 4) + kChunkHead != size) {
        return false;
    }
    // The chunks up to the data chunk ("fmt " and any other).
    std::uint64_t offset = kRiffHead;
    while (offset + kChunkHead <= size) {
        char chunk[kChunkHead];
        if (!file.seekg(static_cast<std::streamoff>(offset)) || !file.read(chunk, sizeof chunk)) {
            return false;
        }
        const std::uint64_t length = le32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            return offset + kChunkHead + length == size;
        }
        offset += kChunkHead + length + (length & 1);
    }
    return false;
}

} // namespace Vantrel::voicemail
