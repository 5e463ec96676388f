#include "media/file/AmrFile.hpp"

#include "media/codec/AmrCodec.hpp"

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <opencore-amrwb/dec_if.h>
#include <vo-amrwbenc/enc_if.h>

#include <algorithm>
#include <cstring>

namespace Vantrel::media {

namespace {
constexpr char kNbMagic[] = "#!AMR\n";
constexpr char kWbMagic[] = "#!AMR-WB\n";
constexpr int kNbMode = 7;  // 12.2 kbit/s
constexpr int kWbMode = 6;  // 19.85 kbit/s: there is no 20 kbit/s mode
} // namespace

AmrFileReader::~AmrFileReader()
{
    close();
}

void AmrFileReader::close()
{
    if (mFile != nullptr)
        std::fclose(mFile);
    mFile = nullptr;
    if (mDecoder != nullptr) {
        if (mWideband)
            D_IF_exit(mDecoder);
        else
            Decoder_Interface_exit(mDecoder);
    }
    mDecoder = nullptr;
    mFrames = 0;
}

bool AmrFileReader::open(const std::string& path)
{
    close();
    mFile = std::fopen(path.c_str(), "rb");
    if (mFile == nullptr)
        return false;
    char magic[9] = {};
    const std::size_t got = std::fread(magic, 1, sizeof magic, mFile);
    if (got >= 9 && std::memcmp(magic, kWbMagic, 9) == 0) {
        mWideband = true;
        mDataOffset = 9;
    } else if (got >= 6 && std::memcmp(magic, kNbMagic, 6) == 0) {
        mWideband = false;
        mDataOffset = 6;
    } else {
        close();
        return false;
    }
    mDecoder = mWideband ? D_IF_init() : Decoder_Interface_init();
    if (mDecoder == nullptr || std::fseek(mFile, mDataOffset, SEEK_SET) != 0) {
        close();
        return false;
    }
    mFrames = countFrames();
    if (std::fseek(mFile, mDataOffset, SEEK_SET) != 0) {
        close();
        return false;
    }
    mFrameFill = mFramePosition = 0;
    // At least one whole frame, or it is not a file we can play.
    if (!decodeFrame()) {
        close();
        return false;
    }
    return true;
}

std::size_t AmrFileReader::countFrames()
{
    // RFC 4867 section 5.3: each frame is its header byte and the speech bits its frame
    // type gives; the same rule as decodeFrame, so the count is what playback reaches.
    std::size_t frames = 0;
    std::size_t remaining = 0;  // bytes still to come of the frame begun
    bool inFrame = false;
    std::uint8_t block[4096];
    for (;;) {
        const std::size_t got = std::fread(block, 1, sizeof block, mFile);
        if (got == 0)
            return frames;
        for (std::size_t at = 0; at < got;) {
            if (!inFrame) {
                const int bits = amrFrameBits(mWideband, (block[at] >> 3) & 0x0f);
                if (bits < 0)
                    return frames;
                ++at;
                remaining = static_cast<std::size_t>((bits + 7) / 8);
                inFrame = true;
            }
            const std::size_t take = std::min(remaining, got - at);
            at += take;
            remaining -= take;
            if (remaining == 0) {
                ++frames;
                inFrame = false;
            }
        }
    }
}

bool AmrFileReader::decodeFrame()
{
    std::uint8_t frame[AmrFrames::kMaxFrameBytes] = {};
    if (std::fread(frame, 1, 1, mFile) != 1)
        return false;
    const int bits = amrFrameBits(mWideband, (frame[0] >> 3) & 0x0f);
    if (bits < 0)
        return false;
    const std::size_t bytes = static_cast<std::size_t>((bits + 7) / 8);
    if (bytes > 0 && std::fread(frame + 1, 1, bytes, mFile) != bytes)
        return false;
    if (mWideband)
        D_IF_decode(mDecoder, frame, mFrame, 0);
    else
        Decoder_Interface_Decode(mDecoder, frame, mFrame, 0);
    mFrameFill = mWideband ? 320 : 160;
    mFramePosition = 0;
    return true;
}

std::size_t AmrFileReader::read(std::int16_t* out, std::size_t samples)
{
    std::size_t done = 0;
    while (mFile != nullptr && done < samples) {
        if (mFramePosition == mFrameFill && !decodeFrame())
            break;
        const std::size_t n = std::min(samples - done, mFrameFill - mFramePosition);
        std::memcpy(out + done, mFrame + mFramePosition, n * sizeof(std::int16_t));
        mFramePosition += n;
        done += n;
    }
    return done;
}

bool AmrFileReader::rewind()
{
    if (mFile == nullptr)
        return false;
    mFrameFill = mFramePosition = 0;
    return std::fseek(mFile, mDataOffset, SEEK_SET) == 0;
}

AmrFileWriter::~AmrFileWriter()
{
    close();
}

bool AmrFileWriter::open(const std::string& path, bool wideband)
{
    close();
    mWideband = wideband;
    mFile = std::fopen(path.c_str(), "wb");
    if (mFile == nullptr)
        return false;
    mEncoder = wideband ? E_IF_init() : Encoder_Interface_init(0);
    const char* magic = wideband ? kWbMagic : kNbMagic;
    if (mEncoder == nullptr || std::fwrite(magic, 1, std::strlen(magic), mFile) != std::strlen(magic)) {
        close();
        return false;
    }
    mFill = 0;
    return true;
}

bool AmrFileWriter::write(const std::int16_t* samples, std::size_t count)
{
    if (mFile == nullptr)
        return false;
    const std::size_t frame = mWideband ? 320 : 160;
    for (std::size_t i = 0; i < count; ++i) {
        mFrame[mFill++] = samples[i];
        if (mFill < frame)
            continue;
        mFill = 0;
        std::uint8_t out[AmrFrames::kMaxFrameBytes + 8];
        const int bytes = mWideband ? E_IF_encode(mEncoder, kWbMode, mFrame, out, 0)
                                    : Encoder_Interface_Encode(mEncoder, static_cast<Mode>(kNbMode), mFrame, out, 0);
        if (bytes <= 0 || std::fwrite(out, 1, static_cast<std::size_t>(bytes), mFile) != static_cast<std::size_t>(bytes))
            return false;
    }
    return true;
}

void AmrFileWriter::close()
{
    if (mFile != nullptr)
        std::fclose(mFile);
    mFile = nullptr;
    if (mEncoder != nullptr) {
        if (mWideband)
            E_IF_exit(mEncoder);
        else
            Encoder_Interface_exit(mEncoder);
    }
    mEncoder = nullptr;
}

} // namespace Vantrel::media
