#include "media/codec/TelephoneEvent.hpp"

namespace Vantrel::media {

bool TelephoneEvent::parse(const std::uint8_t* payload, std::size_t size, TelephoneEvent& out)
{
    if (payload == nullptr || size < kSize)
        return false;
    out.event = payload[0];
    out.end = (payload[1] & 0x80) != 0;
    out.volume = payload[1] & 0x3f;
    out.duration = static_cast<std::uint16_t>((payload[2] << 8) | payload[3]);
    return true;
}

std::size_t TelephoneEvent::write(std::uint8_t* out, std::size_t room) const
{
    if (room < kSize)
        return 0;
    out[0] = event;
    out[1] = static_cast<std::uint8_t>((end ? 0x80 : 0) | (volume & 0x3f));
    out[2] = static_cast<std::uint8_t>(duration >> 8);
    out[3] = static_cast<std::uint8_t>(duration);
    return kSize;
}

int dtmfEventOf(char character)
{
    if (character >= '0' && character <= '9')
        return character - '0';
    switch (character) {
    case '*': return 10;
    case '#': return 11;
    case 'A': case 'a': return 12;
    case 'B': case 'b': return 13;
    case 'C': case 'c': return 14;
    case 'D': case 'd': return 15;
    case 'F': case 'f': return 16;
    default: return -1;
    }
}

} // namespace Vantrel::media
