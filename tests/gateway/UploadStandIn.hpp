#pragma once

#include "restgateway/RestServer.hpp"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel::e2e {

/// The web application behind nginx that takes exported files: the gateway's
/// own HTTP server on a loopback port with two routes. POST "/upload/csv"
/// records the request and answers {"path":"/stored/<n>.csv"}; POST
/// "/upload/empty-path" answers {"path":""}. nginx passes "/upload/" here.
/// Thread: the server's workers record; the test reads under the lock.
class UploadStandIn {
public:
    struct Upload {
        std::string target;
        std::string authorization;
        std::string body;
        std::string answeredPath;
    };

    UploadStandIn();
    ~UploadStandIn();
    UploadStandIn(const UploadStandIn&) = delete;
    UploadStandIn& operator=(const UploadStandIn&) = delete;

    /// 0 when the server did not start.
    [[nodiscard]] std::uint16_t port() const { return mPort; }
    [[nodiscard]] std::vector<Upload> uploads();
    void clear();

private:
    RestServer mServer;
    std::uint16_t mPort = 0;
    std::mutex mMutex;
    std::vector<Upload> mUploads;
};

} // namespace Vantrel::e2e
