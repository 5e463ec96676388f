#include "voiceprompts/WaveReader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "voiceprompts/RateConverter.hpp"

namespace Vantrel::voiceprompts {
namespace {

// Room for the header and the chunks an editor adds around the samples.
constexpr std::uint64_t kMaxFileBytes = WaveReader::kMaxSampleBytes + (1u << 20);

std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool isTag(const std::uint8_t* p, const char* tag) {
    return std::memcmp(p, tag, 4) == 0;
}

struct Format {
    std::uint16_t format = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t byteRate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
};

// The header rules of the format chunk and the data size together.
WaveResult checkHeader(const Format& f, std::uint32_t riffSize, std::uint32_t dataSize) {
    const std::uint64_t bytesPerSample = f.bitsPerSample / 8;
    if (bytesPerSample < 1) {
        return WaveResult::BadHeader;
    }
    if (riffSize < static_cast<std::uint64_t>(dataSize) + 36) {
        return WaveResult::BadHeader;
    }
    const std::uint64_t frameBytes = f.channels * bytesPerSample;
    const std::uint64_t byteRate = frameBytes * f.sampleRate;
    if (f.channels < 1 || f.sampleRate == 0 || byteRate > 0xFFFFFFFFu ||
        f.byteRate != byteRate || f.blockAlign != frameBytes) {
        return WaveResult::BadHeader;
    }
    const bool pcm = f.format == 1 && (bytesPerSample == 1 || bytesPerSample == 2);
    const bool companded = (f.format == 6 || f.format == 7) && bytesPerSample == 1;
    if (!pcm && !companded) {
        return WaveResult::BadHeader;
    }
    const std::uint64_t sampleCount = dataSize / bytesPerSample;
    if (sampleCount > (0xFFFFFFFFull - 36) / bytesPerSample || sampleCount % f.channels != 0) {
        return WaveResult::BadHeader;
    }
    if (f.format != 1 || bytesPerSample != 2) {
        return WaveResult::UnsupportedFormat;
    }
    return WaveResult::Ok;
}

}  // namespace

std::string_view toString(WaveResult result) {
    switch (result) {
        case WaveResult::Ok: return "Ok";
        case WaveResult::Unreadable: return "Unreadable";
        case WaveResult::BadHeader: return "BadHeader";
        case WaveResult::UnsupportedFormat: return "UnsupportedFormat";
        case WaveResult::TooLarge: return "TooLarge";
        case WaveResult::ConversionFailed: return "ConversionFailed";
    }
    return "Unknown";
}

WaveResult WaveReader::decode(std::span<const std::uint8_t> file, WaveAudio& out) {
    const std::uint8_t* p = file.data();
    const std::uint64_t size = file.size();
    if (size < 12) {
        return WaveResult::Unreadable;
    }
    if (!isTag(p, "RIFF") || !isTag(p + 8, "WAVE")) {
        return WaveResult::BadHeader;
    }
    const std::uint32_t riffSize = le32(p + 4);

    Format format;
    bool haveFormat = false;
    std::uint64_t pos = 12;
    for (;;) {
        if (pos + 8 > size) {
            return haveFormat ? WaveResult::BadHeader : WaveResult::Unreadable;
        }
        const std::uint8_t* chunk = p + pos;
        const std::uint32_t length = le32(chunk + 4);
        const std::uint64_t body = pos + 8;
        if (isTag(chunk, "fmt ")) {
            if (haveFormat || (length != 16 && length != 18)) {
                return WaveResult::BadHeader;
            }
            if (body + length > size) {
                return WaveResult::Unreadable;
            }
            const std::uint8_t* f = p + body;
            if (length == 18 && le16(f + 16) != 0) {
                return WaveResult::BadHeader;
            }
            format = {le16(f), le16(f + 2), le32(f + 4), le32(f + 8), le16(f + 12), le16(f + 14)};
            haveFormat = true;
        } else if (isTag(chunk, "data")) {
            if (!haveFormat) {
                return WaveResult::BadHeader;
            }
            if (const WaveResult checked = checkHeader(format, riffSize, length);
                checked != WaveResult::Ok) {
                return checked;
            }
            // Whole frames only: a file cut inside the samples keeps what it holds.
            const std::uint64_t present = std::min<std::uint64_t>(length, size - body);
            if (present > kMaxSampleBytes) {
                return WaveResult::TooLarge;
            }
            const std::size_t channels = format.channels;
            const std::size_t frames = present / (2 * channels);
            const std::uint8_t* samples = p + body;
            out.sampleRate = format.sampleRate;
            out.samples.resize(frames);
            for (std::size_t i = 0; i < frames; ++i) {
                std::int64_t sum = 0;
                for (std::size_t c = 0; c < channels; ++c) {
                    sum += static_cast<std::int16_t>(le16(samples + 2 * (i * channels + c)));
                }
                out.samples[i] = static_cast<std::int16_t>(sum / static_cast<std::int64_t>(channels));
            }
            return WaveResult::Ok;
        }
        // Odd-sized chunks are followed by one pad byte.
        pos = body + length + (length & 1u);
    }
}

WaveResult WaveReader::load(std::span<const std::uint8_t> file, PcmClip& out) {
    WaveAudio audio;
    if (const WaveResult decoded = decode(file, audio); decoded != WaveResult::Ok) {
        return decoded;
    }
    return RateConverter::toNarrowband(audio.samples, audio.sampleRate, out)
               ? WaveResult::Ok
               : WaveResult::ConversionFailed;
}

WaveResult WaveReader::loadFile(const char* path, PcmClip& out) {
    if (path == nullptr) {
        return WaveResult::Unreadable;
    }
    // O_NONBLOCK: a FIFO at the path is refused below instead of holding the caller
    // until some writer opens it; reads of a regular file are not affected.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return WaveResult::Unreadable;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return WaveResult::Unreadable;
    }
    if (static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes) {
        ::close(fd);
        return WaveResult::TooLarge;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ::close(fd);
            return WaveResult::Unreadable;
        }
        if (n == 0) {
            break;  // the file shrank since fstat: take what is there
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    return load(bytes, out);
}

}  // namespace Vantrel::voiceprompts
