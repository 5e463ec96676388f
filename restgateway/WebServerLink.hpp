#pragma once

#include "common/http/HttpClient.hpp"
#include "restgateway/JsonReaders.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Vantrel {

/// Where the local web server that stores uploaded and exported files listens.
struct WebServerConfig {
    std::string host = "127.0.0.1";
    std::uint16_t port = 8887;
    bool https = false;
    HttpTransferOptions transfer;
    /// Largest greeting file a REST handler fetches from the web server.
    std::size_t maxGreetingBytes = 10 * 1024 * 1024;
    /// Also put the caller's token into the query of an export upload, for web
    /// servers that read it only there (it then reaches their access logs).
    bool exportTokenInQuery = false;
};

/// Transfers between the gateway and the local web server on behalf of REST
/// handlers. The URL is always the configured server plus a path that the
/// client gave; the path must start with "/" and may hold no "@", "\", CR, LF
/// or other control characters, so a client can never point the gateway at
/// another host. Thread: any thread; the object is read-only after construction.
class WebServerLink {
public:
    explicit WebServerLink(WebServerConfig config) : mConfig(std::move(config)) {}

    /// The URL for `path`, or nothing when the path is refused.
    [[nodiscard]] std::optional<std::string> buildUrl(const std::string& path) const;

    /// Uploads `localFile` to `path` with the caller's token in an
    /// "Authorization: Bearer" header (and in the query's "access_token" only
    /// when the configuration asks for it) and answers the exchange: 200 {"path": ...} when the web server answered a
    /// JSON object with a non-empty text "path", else 400 1050001.
    void uploadExportFile(const SessionPtr& session, const std::string& path, const std::string& localFile,
                          const std::string& accessToken) const;
    /// Fetches `path` into `localFile`; false on any failure (the file is then untouched).
    [[nodiscard]] bool downloadWebFile(const std::string& path, const std::string& localFile) const;
    /// Fetches a greeting file at `path` into `localFile`: a 2xx answer of at most
    /// `maxGreetingBytes`, else false (the file is then untouched).
    [[nodiscard]] bool downloadGreeting(const std::string& path, const std::string& localFile) const;
    /// Fetches `path` into `out`; false on any failure.
    [[nodiscard]] bool downloadWebText(const std::string& path, std::string& out) const;

    [[nodiscard]] const WebServerConfig& config() const { return mConfig; }

    /// The process-wide link the program configured at start-up (a link to
    /// the defaults until then). Any thread.
    [[nodiscard]] static std::shared_ptr<const WebServerLink> instance();
    static void configureInstance(WebServerConfig config);

private:
    WebServerConfig mConfig;
};

} // namespace Vantrel
