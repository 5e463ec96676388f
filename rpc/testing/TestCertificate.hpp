#pragma once

#include <filesystem>
#include <string>

namespace Vantrel::rpc::testkit {

/// Makes a self-signed TLS identity (P-256 key) for tests with the openssl tool: writes
/// "server.crt" and "server.key" into `folder` (created when missing), the
/// certificate naming `hostName` as its subject CN and DNS subjectAltName.
/// Returns false, with the tool's output in `error`, when openssl fails.
[[nodiscard]] bool makeTestCertificate(const std::filesystem::path& folder, const std::string& hostName,
                                       std::string& error);

/// A test certificate authority made with the openssl tool: writes "<name>.pem" (the
/// self-signed CA certificate, CN `name`) and "<name>.key" into `folder` (created when
/// missing). Returns false, with the tool's output in `error`, when openssl fails.
[[nodiscard]] bool makeTestAuthority(const std::filesystem::path& folder, const std::string& name,
                                     std::string& error);

/// A P-256 certificate signed by the authority "<authority>.pem"/"<authority>.key" of
/// `folder`: writes "<name>.pem" and "<name>.key", CN `name`, with `subjectAltName` as
/// openssl writes it ("DNS:localhost,IP:127.0.0.1"). Returns false, with the reason in
/// `error`, when a name holds other characters or openssl fails.
[[nodiscard]] bool makeSignedCertificate(const std::filesystem::path& folder, const std::string& authority,
                                         const std::string& name, const std::string& subjectAltName,
                                         std::string& error);

/// A fresh, empty folder under VT_TEST_ROOT (or the system's temporary
/// folder), removed with its contents when the object goes away.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return mPath; }

private:
    std::filesystem::path mPath;
};

} // namespace Vantrel::rpc::testkit
