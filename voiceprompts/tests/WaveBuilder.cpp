#include "voiceprompts/tests/WaveBuilder.hpp"

#include <fstream>
#include <string>

namespace Vantrel::voiceprompts::test {
namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

void putTag(std::vector<std::uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(tag[i]));
    }
}

}  // namespace

WaveBuilder& WaveBuilder::samples(const std::vector<std::int16_t>& values) {
    data.clear();
    for (const std::int16_t v : values) {
        put16(data, static_cast<std::uint16_t>(v));
    }
    return *this;
}

std::vector<std::uint8_t> WaveBuilder::build() const {
    const std::uint32_t bytesPerSample = bitsPerSample / 8;
    std::vector<std::uint8_t> extra;
    if (!chunkBeforeData.empty()) {
        putTag(extra, chunkBeforeData.c_str());
        put32(extra, 5);
        for (const char c : std::string("INFOx", 6)) {  // odd size plus its pad byte
            extra.push_back(static_cast<std::uint8_t>(c));
        }
    }
    std::vector<std::uint8_t> out;
    putTag(out, "RIFF");
    put32(out, static_cast<std::uint32_t>(4 + 8 + fmtSize + extra.size() + 8 + data.size()));
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, fmtSize);
    put16(out, format);
    put16(out, channels);
    put32(out, sampleRate);
    put32(out, static_cast<std::uint32_t>(sampleRate * channels * bytesPerSample + byteRateDelta));
    put16(out, channels * bytesPerSample);
    put16(out, bitsPerSample);
    if (fmtSize == 18) {
        put16(out, extensionSize);
    }
    out.insert(out.end(), extra.begin(), extra.end());
    putTag(out, "data");
    put32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

bool WaveBuilder::writeTo(const std::string& path) const {
    const std::vector<std::uint8_t> bytes = build();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

std::vector<std::int16_t> rampSamples(std::size_t count) {
    std::vector<std::int16_t> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = static_cast<std::int16_t>((i * 37) % 20000 - 10000);
    }
    return values;
}

}  // namespace Vantrel::voiceprompts::test
