/*
 * Enciphers SIP datagrams and media packets and reads them back. The sender draws a prefix length
 * P, fills the prefix with random hex characters, notes P in byte 1 and enciphers under the key
 * that P selects; the receiver takes P from byte 1, derives the same key and relies on the padding
 * to tell whether deciphering worked. Both forms share encipher and decipher, which set the key of
 * the one AES object on each call.
 */
#include "sipua/vers/VersCipher.hpp"

#include <cstring>
#include <vector>

namespace Vantrel {

namespace {

constexpr std::size_t kBlock = Aes::kBlockSize;

/// The inverse of an odd factor modulo 256 (Newton's iteration doubles the correct bits).
std::uint8_t inverseMod256(std::uint8_t factor)
{
    // An odd factor is its own inverse modulo 8, so x starts with 3 correct bits and the rounds
    // bring 6, 12 and 24, past the 8 needed. For 0x35 (53), x runs 53, 221, 29, 29, and 53 * 29 =
    // 1537 = 6 * 256 + 1.
    unsigned x = factor;
    for (int i = 0; i < 3; ++i)
        x = (x * (2u - factor * x)) & 0xffu;
    return static_cast<std::uint8_t>(x);
}

} // namespace

VersMaterial VersMaterial::builtIn()
{
    return VersMaterial{
        {0x56, 0x61, 0x6e, 0x74, 0x72, 0x65, 0x6c, 0x20, 0x56, 0x45, 0x52, 0x53, 0x20, 0x6b, 0x65, 0x79,
         0x20, 0x62, 0x61, 0x73, 0x65, 0x20, 0x76, 0x61, 0x6c, 0x75, 0x65, 0x20, 0x32, 0x30, 0x32, 0x36},
        {0x49, 0x56, 0x20, 0x6f, 0x66, 0x20, 0x74, 0x68, 0x65, 0x20, 0x56, 0x45, 0x52, 0x53, 0x2e, 0x2e},
        0x35,
        0x9b};
}

VersCipher::VersCipher(const VersMaterial& material)
    : mMaterial(material), mPrefixInverse(inverseMod256(material.prefixFactor)),
      mLengthInverse(inverseMod256(material.lengthFactor)), mRandom(std::random_device{}())
{
}

Aes::Key VersCipher::keyFor(unsigned prefix) const
{
    Aes::Key key = mMaterial.keyBase;
    for (auto& byte : key)
        byte = static_cast<std::uint8_t>(byte + prefix);
    return key;
}

void VersCipher::randomHex(std::uint8_t* out, std::size_t count)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::uint8_t>(kDigits[mRandom() % 16]);
}

std::size_t VersCipher::encipher(unsigned prefix, const std::uint8_t* in, std::size_t length, std::uint8_t* out,
                                 std::size_t room)
{
    // A multiple of 16 gains a whole block, so there is at least one pad byte for decipher to
    // read: 15 bytes become 16, while 16 and 30 both become 32.
    const std::size_t padded = (length / kBlock + 1) * kBlock;
    if (padded > room || mAes.setEncryptKey(keyFor(prefix)) != AesResult::Ok)
        return 0;
    std::memcpy(out, in, length);
    std::memset(out + length, static_cast<int>(padded - length), padded - length);
    Aes::Block chain = mMaterial.iv;
    return mAes.cryptCbc(AesDirection::Encrypt, padded, chain, out, out) == AesResult::Ok ? padded : 0;
}

std::size_t VersCipher::decipher(unsigned prefix, const std::uint8_t* in, std::size_t length, std::uint8_t* out)
{
    if (length == 0 || length % kBlock != 0 || mAes.setDecryptKey(keyFor(prefix)) != AesResult::Ok)
        return 0;
    Aes::Block chain = mMaterial.iv;
    if (mAes.cryptCbc(AesDirection::Decrypt, length, chain, in, out) != AesResult::Ok)
        return 0;
    const std::size_t pad = out[length - 1];
    if (pad == 0 || pad > kBlock || pad > length)
        return 0;
    // Every pad byte must repeat the pad length: a 30-byte head fills 32 bytes, so the last two
    // must both be 2.
    for (std::size_t i = length - pad; i < length; ++i)
        if (out[i] != pad)
            return 0;  // a wrong key or a changed block
    return length - pad;
}

std::size_t VersCipher::encryptPacket(const std::uint8_t* in, std::size_t length, std::uint8_t* out, std::size_t room)
{
    if (in == nullptr || out == nullptr || length == 0 || !mMaterial.valid())
        return 0;
    unsigned prefix = mRandom() % 30;
    // Draws of 0 to 3 become 4 to 7. A prefix of at least 4 keeps bytes 1 and 2 ahead of the
    // cipher text.
    if (prefix < 4)
        prefix += 4;
    const std::size_t head = std::min(length, kMediaClearHead);
    const std::size_t cipherLength = (head / kBlock + 1) * kBlock;
    const std::size_t total = prefix + cipherLength + length - head;
    if (total > room)
        return 0;
    // The characters go in first because bytes 1 and 2 are then overwritten. The input must not
    // overlap the output, which is already being written here.
    randomHex(out, prefix);
    out[1] = static_cast<std::uint8_t>(prefix * mMaterial.prefixFactor);
    if (encipher(prefix, in, head, out + prefix, cipherLength) != cipherLength)
        return 0;
    out[2] = static_cast<std::uint8_t>(cipherLength * mMaterial.lengthFactor);
    std::memcpy(out + prefix + cipherLength, in + head, length - head);
    return total;
}

std::size_t VersCipher::decryptPacket(const std::uint8_t* in, std::size_t length, std::uint8_t* out, std::size_t room)
{
    if (in == nullptr || out == nullptr || length < 3 || !mMaterial.valid())
        return 0;
    // Multiplying by the inverse undoes the factor modulo 256. With the built-in factor, P 10
    // travels as 530 mod 256 = 18, and 18 * 29 = 522 gives 10 again.
    const unsigned prefix = static_cast<std::uint8_t>(in[1] * mPrefixInverse);
    const std::size_t cipherLength = static_cast<std::uint8_t>(in[2] * mLengthInverse);
    // These bounds make the cipher text fit the 32-byte head below and keep the subtraction for
    // rest from wrapping.
    if (prefix < 4 || prefix > 29 || (cipherLength != 16 && cipherLength != 32) || prefix + cipherLength > length)
        return 0;
    std::uint8_t head[32];
    const std::size_t plain = decipher(prefix, in + prefix, cipherLength, head);
    const std::size_t rest = length - prefix - cipherLength;
    // The sender enciphered 30 bytes whenever clear bytes follow.
    if (plain == 0 || (rest > 0 && plain != kMediaClearHead) || plain > kMediaClearHead || plain + rest > room)
        return 0;
    std::memcpy(out, head, plain);
    std::memcpy(out + plain, in + prefix + cipherLength, rest);
    return plain + rest;
}

bool VersCipher::encryptDatagram(std::string_view plain, std::string& out)
{
    if (plain.empty() || plain.size() > kMaxDatagramPlain)
        return false;
    unsigned prefix = mRandom() % 10;
    if (prefix < 4)
        prefix += 4;
    // This replaces the old content before plain is read, so plain must not be a view into out.
    out.assign(prefix + (plain.size() / kBlock + 1) * kBlock, '\0');
    auto* bytes = reinterpret_cast<std::uint8_t*>(out.data());
    randomHex(bytes, prefix);
    bytes[1] = static_cast<std::uint8_t>(2 * prefix);
    const std::size_t written = encipher(prefix, reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size(),
                                         bytes + prefix, out.size() - prefix);
    return written == out.size() - prefix;
}

bool VersCipher::decryptDatagram(std::string_view received, std::string& out)
{
    // The longest datagram the sender makes is 9 + 4096 + 16 = 4121 bytes.
    if (received.size() < 2 || received.size() > kMaxDatagramPlain + kBlock + 9)
        return false;
    const unsigned prefix = static_cast<std::uint8_t>(received[1]) >> 1;
    if (prefix < 4 || prefix > 9 || received.size() <= prefix)
        return false;
    std::vector<std::uint8_t> plain(received.size() - prefix);
    const std::size_t length =
        decipher(prefix, reinterpret_cast<const std::uint8_t*>(received.data()) + prefix, plain.size(), plain.data());
    if (length == 0)
        return false;
    out.assign(reinterpret_cast<const char*>(plain.data()), length);
    return true;
}

} // namespace Vantrel
