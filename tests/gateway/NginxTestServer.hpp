#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace Vantrel::e2e {

/// Debian's nginx as a child process serving `root` on a free 127.0.0.1 port,
/// plain HTTP, or HTTPS with the given certificate and key; with an
/// `uploadPort`, requests under "/upload/" go to 127.0.0.1 on that port, as a
/// web front end hands uploads to its application. Its configuration,
/// logs and temporary files live in `folder`. A start that loses the port to
/// another process in the moment between choosing and binding it tries a new one.
/// Thread: the test's main thread.
class NginxTestServer {
public:
    NginxTestServer(std::filesystem::path folder, std::filesystem::path root, std::string certificate = {},
                    std::string key = {}, std::uint16_t uploadPort = 0);
    ~NginxTestServer();
    NginxTestServer(const NginxTestServer&) = delete;
    NginxTestServer& operator=(const NginxTestServer&) = delete;

    [[nodiscard]] bool running() const { return mPid > 0; }
    [[nodiscard]] std::uint16_t port() const { return mPort; }
    [[nodiscard]] bool https() const { return !mCertificate.empty(); }
    [[nodiscard]] const std::filesystem::path& root() const { return mRoot; }
    /// The error log, for failure messages.
    [[nodiscard]] std::string errorLog() const;
    void stop();

private:
    bool startOn(std::uint16_t port);

    std::filesystem::path mFolder;
    std::filesystem::path mRoot;
    std::string mCertificate;
    std::string mKey;
    std::uint16_t mUploadPort = 0;
    pid_t mPid = -1;
    std::uint16_t mPort = 0;
};

} // namespace Vantrel::e2e
