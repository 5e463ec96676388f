#pragma once

#include <cstddef>
#include <cstdint>

namespace Vantrel::media {

/// One RFC 4733 section 2.3 named-event payload.
struct TelephoneEvent {
    static constexpr std::size_t kSize = 4;
    std::uint8_t event = 0;      ///< 0-9, 10 '*', 11 '#', 12-15 A-D, 16 flash
    bool end = false;
    std::uint8_t volume = 10;    ///< in -dBm0, 0 to 63
    std::uint16_t duration = 0;  ///< in RTP timestamp units

    /// False for a payload shorter than 4 bytes (further blocks of a redundant payload
    /// are ignored).
    [[nodiscard]] static bool parse(const std::uint8_t* payload, std::size_t size, TelephoneEvent& out);
    /// Writes the 4 bytes; 0 when room is smaller.
    std::size_t write(std::uint8_t* out, std::size_t room) const;
};

/// The event of a DTMF character ('0'-'9', '*', '#', 'A'-'D' either case, 'F' flash),
/// or -1 for any other.
[[nodiscard]] int dtmfEventOf(char character);

} // namespace Vantrel::media
