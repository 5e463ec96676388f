#pragma once

#include <cstdint>
#include <string>

namespace netlib {

/// Settings of the HTTPS listener. The protocol flags can only switch versions
/// off: the listener never offers anything older than TLS 1.2 nor compression.
/// Thread: built at start-up, read-only afterwards.
class SSLSettings {
public:
    SSLSettings() = default;
    virtual ~SSLSettings() = default;

    void setPort(std::uint16_t port) { mPort = port; }
    [[nodiscard]] std::uint16_t getPort() const { return mPort; }

    /// File names are stored with every "file://" removed.
    void setCertificate(const std::string& file);
    void setPrivateKey(const std::string& file);
    void setCertificateChain(const std::string& file);
    void setTemporaryDiffieHellman(const std::string& file);
    void setPassphrase(const std::string& passphrase) { mPassphrase = passphrase; }
    void setTlsv12Enabled(bool on) { mTlsv12Enabled = on; }
    void setTlsv13Enabled(bool on) { mTlsv13Enabled = on; }

    [[nodiscard]] const std::string& getCertificate() const { return mCertificate; }
    [[nodiscard]] const std::string& getPrivateKey() const { return mPrivateKey; }
    [[nodiscard]] const std::string& getCertificateChain() const { return mCertificateChain; }
    [[nodiscard]] const std::string& getTemporaryDiffieHellman() const { return mTemporaryDiffieHellman; }
    [[nodiscard]] const std::string& getPassphrase() const { return mPassphrase; }
    [[nodiscard]] bool getTlsv12Enabled() const { return mTlsv12Enabled; }
    [[nodiscard]] bool getTlsv13Enabled() const { return mTlsv13Enabled; }

    static std::string stripFileScheme(std::string name);

private:
    std::uint16_t mPort = 443;
    bool mTlsv12Enabled = true;
    bool mTlsv13Enabled = true;
    std::string mPassphrase;
    std::string mPrivateKey;
    std::string mCertificate;
    std::string mCertificateChain;
    std::string mTemporaryDiffieHellman;
};

} // namespace netlib
