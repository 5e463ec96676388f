#include "sipua/vers/VersCipher.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

// Datagrams and media packets from the network through the "VERS" decipherers: whatever
// comes, nothing is read or written out of bounds, and what deciphers fits its buffer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Vantrel::VersCipher cipher;
    std::uint8_t out[4096];
    const std::size_t plain = cipher.decryptPacket(data, size, out, sizeof out);
    if (plain > sizeof out || (plain > 0 && plain >= size))
        __builtin_trap();
    std::string message;
    (void)cipher.decryptDatagram(std::string_view(reinterpret_cast<const char*>(data), size), message);
    return 0;
}
