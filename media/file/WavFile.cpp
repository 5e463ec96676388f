#include "media/file/WavFile.hpp"

#include "media/codec/G711Codec.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Vantrel::media {

namespace {

constexpr int kPcm = 1;
constexpr int kAlaw = 6;
constexpr int kUlaw = 7;
constexpr int kExtensible = 0xfffe;

std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

std::uint16_t le16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

} // namespace

WavResult WavReader::parseHeader(const std::uint8_t* data, std::size_t size, int& format, int& channels, int& rate,
                                 int& bits, std::size_t& dataOffset, std::size_t& dataSize)
{
    // An offset of 0 tells the caller that no data chunk was found.
    dataOffset = 0;
    dataSize = 0;
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return WavResult::NotWave;
    bool haveFormat = false;
    std::size_t offset = 12;
    while (offset + 8 <= size) {
        const std::uint8_t* chunk = data + offset;
        const std::size_t length = le32(chunk + 4);
        const std::size_t body = offset + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (length < 16 || length > size - body)
                return WavResult::NotWave;
            format = le16(data + body);
            channels = le16(data + body + 2);
            rate = static_cast<int>(le32(data + body + 4));
            bits = le16(data + body + 14);
            if (format == kExtensible) {
                if (length < 40)
                    return WavResult::NotWave;
                format = le16(data + body + 24);  // the sub-format GUID starts with the tag
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return WavResult::NotWave;
            dataOffset = body;
            // A header may claim more than the file holds (a recording cut short).
            dataSize = std::min(length, size - body);
            const bool pcm = format == kPcm && bits == 16;
            const bool g711 = (format == kAlaw || format == kUlaw) && bits == 8;
            if (!(pcm || g711) || channels < 1 || channels > 2 || rate < 1000 || rate > 192000)
                return WavResult::UnsupportedFormat;
            return dataSize == 0 ? WavResult::NoData : WavResult::Ok;
        }
        if (length > size - body)
            return WavResult::NotWave;
        offset = body + length + (length & 1);  // chunks are padded to even sizes
    }
    return haveFormat ? WavResult::NoData : WavResult::NotWave;
}

WavReader::~WavReader()
{
    close();
}

void WavReader::close()
{
    if (mFile != nullptr)
        std::fclose(mFile);
    mFile = nullptr;
}

WavResult WavReader::open(const std::string& path)
{
    close();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return WavResult::OpenFailed;
    std::fseek(file, 0, SEEK_END);
    const long end = std::ftell(file);
    const std::size_t fileSize = static_cast<std::size_t>(std::max<long>(end, 0));
    std::size_t dataOffset = 0;
    std::vector<std::uint8_t> head;
    WavResult result = readChunks(file, fileSize, head, dataOffset);
    int format = 0, channels = 0, rate = 0, bits = 0;
    std::size_t headDataOffset = 0, dataSize = 0;
    if (result == WavResult::Ok)
        result = parseHeader(head.data(), head.size(), format, channels, rate, bits, headDataOffset, dataSize);
    // NoData without a data chunk (only a format chunk) has no size field to read back.
    if (result == WavResult::Ok || (result == WavResult::NoData && headDataOffset != 0)) {
        // The data chunk's body is not in the header read: its size comes from the file.
        const std::size_t claimed = le32(head.data() + headDataOffset - 4);
        dataSize = std::min<std::size_t>(claimed, fileSize - dataOffset);
        // A chunk shorter than one frame holds no sample to play, as an empty one.
        const std::size_t frameBytes = static_cast<std::size_t>((format == kPcm ? 2 : 1) * std::max(channels, 1));
        result = dataSize < frameBytes ? WavResult::NoData : WavResult::Ok;
    }
    if (result != WavResult::Ok) {
        std::fclose(file);
        return result;
    }
    mFile = file;
    mFormat = format;
    mChannels = channels;
    mRate = rate;
    mBytesPerSample = format == kPcm ? 2 : 1;
    mDataOffset = static_cast<long>(dataOffset);
    mFrames = dataSize / static_cast<std::size_t>(mBytesPerSample * channels);
    mPosition = 0;
    std::fseek(mFile, mDataOffset, SEEK_SET);
    return WavResult::Ok;
}

WavResult WavReader::readChunks(std::FILE* file, std::size_t fileSize, std::vector<std::uint8_t>& head,
                                std::size_t& dataOffset)
{
    // The chunks are walked in the file, not in a window read at once: an unknown chunk
    // before the data (a long LIST, a JUNK pad) may be of any size. `head` gets what the
    // header parser needs: the RIFF header, the last format chunk and the data chunk's
    // header, without its body.
    constexpr std::size_t kMaxFormatChunk = 65536;
    constexpr int kMaxChunks = 8192;
    head.assign(12, 0);
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(head.data(), 1, 12, file) != 12)
        return WavResult::NotWave;
    std::vector<std::uint8_t> format;
    std::size_t offset = 12;
    for (int chunks = 0; offset + 8 <= fileSize && chunks < kMaxChunks; ++chunks) {
        std::uint8_t header[8];
        if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0 || std::fread(header, 1, 8, file) != 8)
            return WavResult::NotWave;
        const std::size_t length = le32(header + 4);
        const std::size_t body = offset + 8;
        if (std::memcmp(header, "data", 4) == 0) {
            head.insert(head.end(), format.begin(), format.end());
            head.insert(head.end(), header, header + 8);
            dataOffset = body;
            return WavResult::Ok;
        }
        if (length > fileSize - body)
            return WavResult::NotWave;
        if (std::memcmp(header, "fmt ", 4) == 0) {
            if (length > kMaxFormatChunk)
                return WavResult::NotWave;
            format.assign(header, header + 8);
            format.resize(8 + length);
            if (std::fread(format.data() + 8, 1, length, file) != length)
                return WavResult::NotWave;
        }
        offset = body + length + (length & 1);  // chunks are padded to even sizes
    }
    // No data chunk: the parser tells a lone format chunk from no WAVE at all.
    head.insert(head.end(), format.begin(), format.end());
    return WavResult::Ok;
}

std::size_t WavReader::read(std::int16_t* out, std::size_t samples)
{
    if (mFile == nullptr)
        return 0;
    const std::size_t frames = std::min(samples, mFrames - mPosition);
    std::uint8_t raw[4096];
    const std::size_t frameBytes = static_cast<std::size_t>(mBytesPerSample * mChannels);
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t chunk = std::min(frames - done, sizeof raw / frameBytes);
        if (std::fread(raw, frameBytes, chunk, mFile) != chunk)
            break;
        for (std::size_t i = 0; i < chunk; ++i) {
            int sum = 0;
            for (int c = 0; c < mChannels; ++c) {
                const std::uint8_t* p = raw + i * frameBytes + static_cast<std::size_t>(c * mBytesPerSample);
                sum += mFormat == kPcm ? static_cast<std::int16_t>(le16(p))
                       : mFormat == kAlaw ? alawToLinear(*p)
                                          : ulawToLinear(*p);
            }
            out[done + i] = static_cast<std::int16_t>(sum / mChannels);
        }
        done += chunk;
    }
    mPosition += done;
    return done;
}

bool WavReader::rewind()
{
    if (mFile == nullptr)
        return false;
    mPosition = 0;
    return std::fseek(mFile, mDataOffset, SEEK_SET) == 0;
}

std::uint32_t WavReader::durationMs() const
{
    return mRate > 0 ? static_cast<std::uint32_t>(mFrames * 1000 / static_cast<std::size_t>(mRate)) : 0;
}

WavWriter::~WavWriter()
{
    (void)close();
}

WavResult WavWriter::open(const std::string& path, int rate, int channels)
{
    (void)close();
    if (rate <= 0 || channels < 1 || channels > 2)
        return WavResult::UnsupportedFormat;
    mFile = std::fopen(path.c_str(), "wb");
    if (mFile == nullptr)
        return WavResult::OpenFailed;
    mRate = rate;
    mChannels = channels;
    mSamples = 0;
    mSamplesInHeader = 0;
    if (!writeHeader()) {
        std::fclose(mFile);
        mFile = nullptr;
        return WavResult::WriteFailed;
    }
    return WavResult::Ok;
}

bool WavWriter::writeHeader()
{
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(mSamples * 2);
    std::uint8_t header[44];
    std::memcpy(header, "RIFF", 4);
    put32(header + 4, 36 + dataBytes);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 16);
    put16(header + 20, kPcm);
    put16(header + 22, static_cast<std::uint16_t>(mChannels));
    put32(header + 24, static_cast<std::uint32_t>(mRate));
    put32(header + 28, static_cast<std::uint32_t>(mRate * mChannels * 2));
    put16(header + 32, static_cast<std::uint16_t>(mChannels * 2));
    put16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    put32(header + 40, dataBytes);
    const bool ok = std::fseek(mFile, 0, SEEK_SET) == 0 && std::fwrite(header, 1, sizeof header, mFile) == sizeof header
                    && std::fseek(mFile, 0, SEEK_END) == 0;
    mSamplesInHeader = mSamples;
    return ok;
}

WavResult WavWriter::write(const std::int16_t* samples, std::size_t count)
{
    if (mFile == nullptr)
        return WavResult::WriteFailed;
    std::uint8_t bytes[2048];
    std::size_t done = 0;
    while (done < count) {
        const std::size_t chunk = std::min(count - done, sizeof bytes / 2);
        for (std::size_t i = 0; i < chunk; ++i)
            put16(bytes + 2 * i, static_cast<std::uint16_t>(samples[done + i]));
        if (std::fwrite(bytes, 2, chunk, mFile) != chunk)
            return WavResult::WriteFailed;
        done += chunk;
    }
    mSamples += count;
    // Once a second the header takes the sizes so far: a recording whose process ends
    // without close stays a readable file, short of the last second at most.
    if (mSamples - mSamplesInHeader >= static_cast<std::size_t>(mRate * mChannels) && !writeHeader())
        return WavResult::WriteFailed;
    return WavResult::Ok;
}

WavResult WavWriter::close()
{
    if (mFile == nullptr)
        return WavResult::Ok;
    bool ok = writeHeader();
    ok = std::fclose(mFile) == 0 && ok;
    mFile = nullptr;
    return ok ? WavResult::Ok : WavResult::WriteFailed;
}

} // namespace Vantrel::media
