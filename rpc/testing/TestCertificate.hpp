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
