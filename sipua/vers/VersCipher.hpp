#pragma once

#include "common/crypto/Aes.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace Vantrel {

/// The secrets every end of the "VERS" transport shares: the 32-byte key base, the 16-byte
/// initialisation vector, and the two odd factors that hide the prefix length and the
/// cipher length in a media packet's prefix. Deployment settings; the defaults below are
/// the built-in values, so ends that set nothing still talk to each other.
struct VersMaterial {
    Aes::Key keyBase;
    Aes::Block iv;
    std::uint8_t prefixFactor;
    std::uint8_t lengthFactor;

    [[nodiscard]] static VersMaterial builtIn();
    /// Both factors odd: only then do they have an inverse modulo 256.
    [[nodiscard]] bool valid() const { return (prefixFactor & 1u) != 0 && (lengthFactor & 1u) != 0; }
};

/// The "VERS" cipher, for the encrypted SIP datagrams and the private encryption of the
/// media packets that go with them: a random prefix of P characters, then AES-256-CBC under
/// the key base with P added to each byte, padded with 1 to 16 bytes of the pad length.
/// Datagram: P 4-9, byte 1 holds 2P, the whole message enciphered (max 4096 bytes).
/// Media packet: P 4-29, byte 1 holds P times the prefix factor and byte 2 the cipher length
/// E times the length factor (read back with their inverses modulo 256), the first
/// min(L, 30) bytes enciphered (E 16 or 32), the rest of the packet after them in clear.
/// Thread: one thread at a time per object (its random generator and AES contexts).
/// Results: the output length, or 0 for a packet or datagram that cannot be made or read.
class VersCipher {
public:
    static constexpr std::size_t kMaxDatagramPlain = 4096;
    static constexpr std::size_t kMediaClearHead = 30;
    /// Most bytes private encryption adds to a media packet.
    static constexpr std::size_t kMaxMediaOverhead = 29 + 32 - 16;

    explicit VersCipher(const VersMaterial& material = VersMaterial::builtIn());

    [[nodiscard]] const VersMaterial& material() const { return mMaterial; }
    /// The key of a prefix length: every byte of the base plus P, modulo 256.
    [[nodiscard]] Aes::Key keyFor(unsigned prefix) const;

    [[nodiscard]] std::size_t encryptPacket(const std::uint8_t* in, std::size_t length, std::uint8_t* out,
                                            std::size_t room);
    [[nodiscard]] std::size_t decryptPacket(const std::uint8_t* in, std::size_t length, std::uint8_t* out,
                                            std::size_t room);

    /// The SIP datagram forms (the transport's cipher hook calls these); false drops it.
    [[nodiscard]] bool encryptDatagram(std::string_view plain, std::string& out);
    [[nodiscard]] bool decryptDatagram(std::string_view received, std::string& out);

    /// Draws the next prefix length from the given range (tests pin it with a seed).
    void seed(std::uint32_t value) { mRandom.seed(value); }

private:
    void randomHex(std::uint8_t* out, std::size_t count);
    /// Pads and enciphers `length` bytes; the cipher-text length, or 0.
    std::size_t encipher(unsigned prefix, const std::uint8_t* in, std::size_t length, std::uint8_t* out,
                         std::size_t room);
    /// Deciphers and strips the padding; the plain length, or 0 for a bad one.
    std::size_t decipher(unsigned prefix, const std::uint8_t* in, std::size_t length, std::uint8_t* out);

    VersMaterial mMaterial;
    std::uint8_t mPrefixInverse;
    std::uint8_t mLengthInverse;
    std::mt19937 mRandom;
    Aes mAes;
};

} // namespace Vantrel
