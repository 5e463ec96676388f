#pragma once
#include "sipua/vers/VersCipher.hpp"

#include "sip/transport/TransportHooks.hpp"

#include <atomic>
#include <cstdint>

namespace Vantrel {

/// The "VERS" transport's datagram hook: every datagram of an encrypted UDP transport is
/// enciphered before it leaves and deciphered before the stack parses it; one that does
/// not decipher (plain SIP and keep-alives included) is dropped and counted, never parsed.
/// Thread: the hook runs on the stack thread only (the cipher's generator and AES state
/// are its own); the counters are read from any thread.
class ExEncryption {
public:
    explicit ExEncryption(const VersMaterial& material = VersMaterial::builtIn()) : mCipher(material) {}

    [[nodiscard]] bool encrypt(std::string_view plain, std::string& out);
    [[nodiscard]] bool decrypt(std::string_view received, std::string& out);
    /// The hook for the stack's transports; this object must outlive them.
    [[nodiscard]] sip::DatagramCipher hook();

    [[nodiscard]] std::uint64_t undecipherable() const noexcept { return mUndecipherable.load(); }
    [[nodiscard]] std::uint64_t unencipherable() const noexcept { return mUnencipherable.load(); }

private:
    VersCipher mCipher;
    std::atomic<std::uint64_t> mUndecipherable{0};
    std::atomic<std::uint64_t> mUnencipherable{0};
};

}  // namespace Vantrel
