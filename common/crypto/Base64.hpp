#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Vantrel {

/// Text encodings of bytes. Base64 of RFC 4648 (standard alphabet, "=" padding, no line breaks).
/// Thread: any thread; no state.
[[nodiscard]] std::string base64Encode(std::string_view bytes);

/// Strict decoding: the whole text must be canonical Base64 (length a multiple of 4,
/// only alphabet characters, "=" only as the final one or two characters).
/// Anything else gives no value.
[[nodiscard]] std::optional<std::string> base64DecodeStrict(std::string_view text);

/// Lenient decoding for texts sent by peers: stops at "=" or at the first character
/// outside the alphabet and decodes what came before (a trailing partial group of one
/// character is dropped).
[[nodiscard]] std::string base64DecodeLenient(std::string_view text);

/// Lower-case hexadecimal, two digits per byte.
[[nodiscard]] std::string hexEncode(std::string_view bytes);

}  // namespace Vantrel
