#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <string>

namespace Vantrel {

/// Extra request headers, each entry sent as one "name: value" line in the map's order; a
/// name may repeat (its lines keep the order they were added in).
using HttpHeaders = std::multimap<std::string, std::string>;

/// Transfer settings shared by the HTTP client operations.
struct HttpTransferOptions {
    long timeoutSeconds = 5;        ///< whole transfer
    long connectTimeoutSeconds = 5; ///< connection alone
    std::string caFile;             ///< trust anchors; empty: the system's
    std::size_t maxBodyBytes = 64 * 1024 * 1024; ///< a longer reply fails the transfer
    bool anyStatus = false; ///< a completed exchange is 0 and delivers its body whatever its status
    /// When given, the transfer ends within about 50 ms of the flag being set, with
    /// CURLE_ABORTED_BY_CALLBACK (for a service that stops during a slow transfer).
    const std::atomic<bool>* abandon = nullptr;
};

/// Result of a reply whose status is not 2xx (libcurl's own code for it).
inline constexpr int kHttpStatusFailure = 22;
/// Result of a header that would break the request (CR or LF in it).
inline constexpr int kHttpBadArgument = 43;

/// One blocking HTTP or HTTPS transfer on the caller's thread over libcurl.
/// Results: 0 on a 2xx reply (on any reply with anyStatus); a libcurl code on a transfer
/// failure; kHttpStatusFailure for any other status (the reply is then not delivered);
/// -1 when the local file is missing or cannot be opened, or no handle can be
/// made. A reply body over maxBodyBytes fails with libcurl's write error.
/// Server certificates and host names are always verified; only http
/// and https are allowed. Thread: any thread.

/// POSTs a multipart form: "reqformat" = "plain", then the file as "file".
[[nodiscard]] int httpPostFileForm(const std::string& url, const std::string& filePath, std::string& reply,
                                   const HttpHeaders& headers = {}, const HttpTransferOptions& options = {});
/// GETs the URL and writes the whole body to the file; the file is untouched on failure.
[[nodiscard]] int httpDownloadToFile(const std::string& url, const std::string& filePath, const std::string& user,
                                     const std::string& password, const HttpHeaders& headers = {},
                                     const HttpTransferOptions& options = {});
/// GETs the URL and appends the body to `reply`.
[[nodiscard]] int httpGet(const std::string& url, std::string& reply, const std::string& user,
                          const std::string& password, const HttpHeaders& headers = {},
                          const HttpTransferOptions& options = {});

/// POSTs `body` (libcurl's default form type unless `headers` name a Content-Type) and
/// appends the reply body to `reply`.
[[nodiscard]] int httpPost(const std::string& url, const std::string& body, std::string& reply,
                           const std::string& user, const std::string& password, const HttpHeaders& headers = {},
                           const HttpTransferOptions& options = {});

} // namespace Vantrel
