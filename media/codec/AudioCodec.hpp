#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Vantrel::media {

/// The library's audio codec ids (the numbers hosts pass to their codec lists).
namespace CodecId {
inline constexpr int kPcmu = 0;
inline constexpr int kGsm = 3;
inline constexpr int kPcma = 8;
inline constexpr int kG722 = 9;
inline constexpr int kG729 = 18;
inline constexpr int kIlbc = 97;
inline constexpr int kAmr = 98;
inline constexpr int kAmrWb = 99;
inline constexpr int kSpeex = 100;
inline constexpr int kTelephoneEvent = 101;
inline constexpr int kSpeexWb = 102;
inline constexpr int kIsac = 103;
inline constexpr int kIsacSwb = 104;
inline constexpr int kOpus = 105;
inline constexpr int kG7221 = 121;
inline constexpr int kRed = 127;
/// L16 at 16 kHz: the engine's own loopback test; no host names it.
inline constexpr int kL16 = 1000;
} // namespace CodecId

/// One row of the codec table: what the codec is on the wire and in PCM.
struct CodecSpec {
    int id;
    const char* name;
    int payloadType;    ///< fixed for static ids, -1 when negotiated
    int pcmRate;        ///< the PCM rate the codec works at
    int rtpClock;       ///< the RTP timestamp clock (8000 for G.722, RFC 3551 section 4.5.2)
    int packetSamples;  ///< default packet, in PCM samples (20 ms unless the table says)
    int bitrate;
    bool supported;     ///< false: no Debian library carries it
};

/// The row of a codec id, or nullptr for ids the table lacks.
[[nodiscard]] const CodecSpec* findCodec(int id);

/// Settings an encoder or decoder is made with.
struct CodecOptions {
    int bitrate = 0;            ///< 0: the table's
    bool octetAligned = false;  ///< AMR, AMR-WB: RFC 4867 packing
    bool vad = false;
};

/// Turns one packet of PCM into one RTP payload. Thread: one stream's sending thread.
class AudioEncoder {
public:
    virtual ~AudioEncoder() = default;
    /// PCM samples of one codec frame; a packet is a whole number of them.
    [[nodiscard]] virtual std::size_t frameSamples() const = 0;
    /// Encodes `samples` (a whole number of frames) into `out`; the payload's size, or -1.
    [[nodiscard]] virtual int encode(const std::int16_t* pcm, std::size_t samples, std::uint8_t* out,
                                     std::size_t room) = 0;
};

/// Turns one RTP payload into PCM at the codec's rate. Thread: one stream's playout thread.
class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;
    /// Decodes one payload; the number of samples written, or -1 for a payload that does
    /// not decode (dropped and counted by the caller).
    [[nodiscard]] virtual int decode(const std::uint8_t* payload, std::size_t size, std::int16_t* pcm,
                                     std::size_t room) = 0;
    /// Fills `samples` for a lost packet: the codec's own concealment where it has one,
    /// else a fading repeat of the last output. Returns the samples written.
    virtual int conceal(std::int16_t* pcm, std::size_t samples);
    /// The codec's own loss concealment is used (false: the fallback above).
    [[nodiscard]] virtual bool hasConcealment() const { return false; }

protected:
    /// For the fallback concealment: remembers the tail of each decoded frame.
    void keepLast(const std::int16_t* pcm, std::size_t samples);

private:
    std::int16_t mLast[960] = {};
    std::size_t mLastSamples = 0;
    int mConcealed = 0;
};

[[nodiscard]] std::unique_ptr<AudioEncoder> createEncoder(const CodecSpec& spec, const CodecOptions& options = {});
[[nodiscard]] std::unique_ptr<AudioDecoder> createDecoder(const CodecSpec& spec, const CodecOptions& options = {});

} // namespace Vantrel::media
