#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace Vantrel::e2e {

/// Debian's nginx as a child process serving `root` on a free 127.0.0.1 port,
/// plain HTTP, or HTTPS with the given certificate and key. Its configuration,
/// logs and temporary files live in `folder`. A start that loses the port to
/// another process in the moment between choosing and binding it tries a new one.
/// Thread: the test's main thread.
class NginxTestServer {
public:
    NginxTestServer(std::filesystem::path folder, std::filesystem::path root, std::string certificate = {},
                    std::string key = {});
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
    pid_t mPid = -1;
    std::uint16_t mPort = 0;
};

} // namespace Vantrel::e2e
