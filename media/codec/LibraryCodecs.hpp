#pragma once

#include "media/codec/AudioCodec.hpp"

#include <memory>

namespace Vantrel::media {

// Codecs carried by Debian libraries; each returns nullptr when the library refuses to
// make its state.
[[nodiscard]] std::unique_ptr<AudioEncoder> makeG722Encoder();
[[nodiscard]] std::unique_ptr<AudioDecoder> makeG722Decoder();
[[nodiscard]] std::unique_ptr<AudioEncoder> makeGsmEncoder();
[[nodiscard]] std::unique_ptr<AudioDecoder> makeGsmDecoder();
[[nodiscard]] std::unique_ptr<AudioEncoder> makeG729Encoder(bool vad);
[[nodiscard]] std::unique_ptr<AudioDecoder> makeG729Decoder();
[[nodiscard]] std::unique_ptr<AudioEncoder> makeSpeexEncoder(bool wideband);
[[nodiscard]] std::unique_ptr<AudioDecoder> makeSpeexDecoder(bool wideband);
[[nodiscard]] std::unique_ptr<AudioEncoder> makeOpusEncoder(int bitrate);
[[nodiscard]] std::unique_ptr<AudioDecoder> makeOpusDecoder();

} // namespace Vantrel::media
