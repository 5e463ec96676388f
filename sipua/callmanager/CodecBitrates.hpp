#pragma once

#include <optional>

namespace Vantrel {

/// The bit rate (bit/s) a host may set for a codec, from its payload type and the rate it
/// names in kbit/s; none for a pair the codec cannot run at. The narrow-band codecs name
/// their modes by a rounded figure (AMR 12 is 12200 bit/s), the others by the rate itself.
[[nodiscard]] std::optional<int> audioCodecBitrate(int payloadType, int kbps);

} // namespace Vantrel
