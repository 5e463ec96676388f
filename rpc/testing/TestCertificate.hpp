#pragma once

#include "common/util/testing/TempDir.hpp"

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

/// common/util/testing's TempDir with its path as a std::filesystem::path; throws
/// std::runtime_error when the folder cannot be made.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix);
    [[nodiscard]] const std::filesystem::path& path() const { return mPath; }

private:
    Vantrel::test::TempDir mFolder;
    std::filesystem::path mPath;
};

} // namespace Vantrel::rpc::testkit
