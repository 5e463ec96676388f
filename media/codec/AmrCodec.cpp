#include "media/codec/AmrCodec.hpp"

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <opencore-amrwb/dec_if.h>
#include <vo-amrwbenc/enc_if.h>

#include <cstring>

namespace Vantrel::media {

namespace {

// RFC 4867 section 3.6 (AMR, table 1a of 3GPP TS 26.101) and 26.201 for AMR-WB.
constexpr int kNbBits[16] = {95, 103, 118, 134, 148, 159, 204, 244, 39, -1, -1, -1, -1, -1, -1, 0};
constexpr int kWbBits[16] = {132, 177, 253, 285, 317, 365, 397, 461, 477, 40, -1, -1, -1, -1, 0, 0};
constexpr int kNbRates[] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
constexpr int kWbRates[] = {6600, 8850, 12650, 14250, 15850, 18250, 19850, 23050, 23850};
constexpr std::uint8_t kNoData = 15;

/// MSB-first bit reader that never reads past its end.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size) : mData(data), mBits(size * 8) {}
    bool read(unsigned count, unsigned& value)
    {
        if (mPosition + count > mBits)
            return false;
        value = 0;
        for (unsigned i = 0; i < count; ++i, ++mPosition)
            value = (value << 1) | ((mData[mPosition / 8] >> (7 - mPosition % 8)) & 1u);
        return true;
    }

private:
    const std::uint8_t* mData;
    std::size_t mBits;
    std::size_t mPosition = 0;
};

class BitWriter {
public:
    BitWriter(std::uint8_t* data, std::size_t size) : mData(data), mBits(size * 8) { std::memset(data, 0, size); }
    bool write(unsigned count, unsigned value)
    {
        if (mPosition + count > mBits)
            return false;
        for (unsigned i = 0; i < count; ++i, ++mPosition)
            if ((value >> (count - 1 - i)) & 1u)
                mData[mPosition / 8] |= static_cast<std::uint8_t>(0x80u >> (mPosition % 8));
        return true;
    }
    [[nodiscard]] std::size_t bytes() const { return (mPosition + 7) / 8; }

private:
    std::uint8_t* mData;
    std::size_t mBits;
    std::size_t mPosition = 0;
};

} // namespace

int amrFrameBits(bool wideband, unsigned ft)
{
    return ft < 16 ? (wideband ? kWbBits[ft] : kNbBits[ft]) : -1;
}

bool amrUnpack(bool wideband, bool octetAligned, const std::uint8_t* payload, std::size_t size, AmrFrames& out)
{
    out.count = 0;
    BitReader reader(payload, size);
    unsigned cmr = 0;
    if (!reader.read(4, cmr))
        return false;
    out.cmr = static_cast<std::uint8_t>(cmr);
    unsigned skip = 0;
    if (octetAligned && !reader.read(4, skip))
        return false;
    // Table of contents: F (another entry follows), FT, Q; octet-aligned pads each to a byte.
    std::array<std::uint8_t, AmrFrames::kMaxFrames> types{};
    std::array<std::uint8_t, AmrFrames::kMaxFrames> quality{};
    for (bool more = true; more;) {
        if (out.count == AmrFrames::kMaxFrames)
            return false;
        unsigned f = 0, ft = 0, q = 0;
        if (!reader.read(1, f) || !reader.read(4, ft) || !reader.read(1, q))
            return false;
        if (octetAligned && !reader.read(2, skip))
            return false;
        if (amrFrameBits(wideband, ft) < 0)
            return false;
        types[out.count] = static_cast<std::uint8_t>(ft);
        quality[out.count] = static_cast<std::uint8_t>(q);
        ++out.count;
        more = f != 0;
    }
    for (std::size_t i = 0; i < out.count; ++i) {
        const int bits = amrFrameBits(wideband, types[i]);
        auto& frame = out.frames[i];
        frame.fill(0);
        frame[0] = static_cast<std::uint8_t>((types[i] << 3) | (quality[i] << 2));
        BitWriter writer(frame.data() + 1, frame.size() - 1);
        for (int b = 0; b < bits; ++b) {
            unsigned bit = 0;
            if (!reader.read(1, bit))
                return false;  // shorter than its table of contents
            (void)writer.write(1, bit);
        }
        if (octetAligned && bits % 8 != 0 && !reader.read(8 - static_cast<unsigned>(bits % 8), skip))
            return false;
        out.sizes[i] = static_cast<std::uint8_t>(1 + (bits + 7) / 8);
    }
    return out.count > 0;
}

std::size_t amrPack(bool wideband, bool octetAligned, const AmrFrames& frames, std::uint8_t* out, std::size_t room)
{
    if (frames.count == 0 || frames.count > AmrFrames::kMaxFrames)
        return 0;
    BitWriter writer(out, room);
    bool ok = writer.write(4, frames.cmr);
    if (octetAligned)
        ok = ok && writer.write(4, 0);
    for (std::size_t i = 0; i < frames.count; ++i) {
        const unsigned ft = (frames.frames[i][0] >> 3) & 0x0f;
        const unsigned q = (frames.frames[i][0] >> 2) & 1u;
        ok = ok && writer.write(1, i + 1 < frames.count ? 1 : 0) && writer.write(4, ft) && writer.write(1, q);
        if (octetAligned)
            ok = ok && writer.write(2, 0);
    }
    for (std::size_t i = 0; i < frames.count && ok; ++i) {
        const unsigned ft = (frames.frames[i][0] >> 3) & 0x0f;
        const int bits = amrFrameBits(wideband, ft);
        if (bits < 0)
            return 0;
        BitReader reader(frames.frames[i].data() + 1, frames.sizes[i] > 0 ? frames.sizes[i] - 1u : 0u);
        for (int b = 0; b < bits && ok; ++b) {
            unsigned bit = 0;
            ok = reader.read(1, bit) && writer.write(1, bit);
        }
        if (octetAligned && bits % 8 != 0)
            ok = ok && writer.write(8 - static_cast<unsigned>(bits % 8), 0);
    }
    return ok ? writer.bytes() : 0;
}

int amrModeOf(bool wideband, int bitrate)
{
    const int* rates = wideband ? kWbRates : kNbRates;
    const int count = wideband ? 9 : 8;
    int mode = 0;
    for (int i = 0; i < count; ++i)
        if (rates[i] <= bitrate)
            mode = i;
    return mode;
}

namespace {

/// AMR (opencore-amrnb) or AMR-WB (vo-amrwbenc) encoder: 20 ms frames, RFC 4867 packing.
/// Thread: its stream's.
class AmrEncoder : public AudioEncoder {
public:
    AmrEncoder(bool wideband, bool octetAligned, int bitrate)
        : mWideband(wideband), mOctetAligned(octetAligned),
          mMode(amrModeOf(wideband, bitrate > 0 ? bitrate : (wideband ? 12650 : 12200))),
          mState(wideband ? E_IF_init() : Encoder_Interface_init(0))
    {
    }
    ~AmrEncoder() override
    {
        if (mState == nullptr)
            return;
        if (mWideband)
            E_IF_exit(mState);
        else
            Encoder_Interface_exit(mState);
    }
    [[nodiscard]] bool valid() const { return mState != nullptr; }
    [[nodiscard]] std::size_t frameSamples() const override { return mWideband ? 320 : 160; }
    int encode(const std::int16_t* pcm, std::size_t samples, std::uint8_t* out, std::size_t room) override
    {
        const std::size_t frame = frameSamples();
        if (samples % frame != 0 || samples / frame > AmrFrames::kMaxFrames)
            return -1;
        AmrFrames frames;
        frames.count = samples / frame;
        for (std::size_t f = 0; f < frames.count; ++f) {
            const int bytes = mWideband
                                  ? E_IF_encode(mState, mMode, pcm + f * frame, frames.frames[f].data(), 0)
                                  : Encoder_Interface_Encode(mState, static_cast<Mode>(mMode), pcm + f * frame,
                                                             frames.frames[f].data(), 0);
            if (bytes <= 0 || bytes > static_cast<int>(AmrFrames::kMaxFrameBytes))
                return -1;
            frames.sizes[f] = static_cast<std::uint8_t>(bytes);
        }
        const std::size_t size = amrPack(mWideband, mOctetAligned, frames, out, room);
        return size == 0 ? -1 : static_cast<int>(size);
    }

private:
    bool mWideband;
    bool mOctetAligned;
    int mMode;
    void* mState;
};

class AmrDecoder : public AudioDecoder {
public:
    AmrDecoder(bool wideband, bool octetAligned)
        : mWideband(wideband), mOctetAligned(octetAligned), mState(wideband ? D_IF_init() : Decoder_Interface_init())
    {
    }
    ~AmrDecoder() override
    {
        if (mState == nullptr)
            return;
        if (mWideband)
            D_IF_exit(mState);
        else
            Decoder_Interface_exit(mState);
    }
    [[nodiscard]] bool valid() const { return mState != nullptr; }
    [[nodiscard]] bool hasConcealment() const override { return true; }
    int decode(const std::uint8_t* payload, std::size_t size, std::int16_t* pcm, std::size_t room) override
    {
        AmrFrames frames;
        if (!amrUnpack(mWideband, mOctetAligned, payload, size, frames))
            return -1;
        const std::size_t frame = mWideband ? 320 : 160;
        if (frames.count * frame > room)
            return -1;
        for (std::size_t f = 0; f < frames.count; ++f)
            decodeFrame(frames.frames[f].data(), pcm + f * frame);
        return static_cast<int>(frames.count * frame);
    }
    int conceal(std::int16_t* pcm, std::size_t samples) override
    {
        const std::size_t frame = mWideband ? 320 : 160;
        std::uint8_t noData[AmrFrames::kMaxFrameBytes] = {static_cast<std::uint8_t>(kNoData << 3 | 1 << 2)};
        std::size_t done = 0;
        for (; done + frame <= samples; done += frame)
            decodeFrame(noData, pcm + done);
        for (; done < samples; ++done)
            pcm[done] = 0;
        return static_cast<int>(samples);
    }

private:
    void decodeFrame(const std::uint8_t* frame, std::int16_t* pcm)
    {
        if (mWideband)
            D_IF_decode(mState, frame, pcm, 0);
        else
            Decoder_Interface_Decode(mState, frame, pcm, 0);
    }

    bool mWideband;
    bool mOctetAligned;
    void* mState;
};

} // namespace

std::unique_ptr<AudioEncoder> makeAmrEncoder(bool wideband, bool octetAligned, int bitrate)
{
    auto encoder = std::make_unique<AmrEncoder>(wideband, octetAligned, bitrate);
    return encoder->valid() ? std::move(encoder) : nullptr;
}

std::unique_ptr<AudioDecoder> makeAmrDecoder(bool wideband, bool octetAligned)
{
    auto decoder = std::make_unique<AmrDecoder>(wideband, octetAligned);
    return decoder->valid() ? std::move(decoder) : nullptr;
}

} // namespace Vantrel::media
