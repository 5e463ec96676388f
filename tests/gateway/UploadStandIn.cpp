/*
 * Plays the upload server inside the test process: handlers registered in the constructor fill a
 * list under a mutex, which the test copies out or empties.
 */
#include "tests/gateway/UploadStandIn.hpp"

#include "restgateway/netlib/Request.hpp"
#include "restgateway/netlib/Session.hpp"
#include "restgateway/testing/TestHttpClient.hpp"

namespace Vantrel::e2e {

UploadStandIn::UploadStandIn()
{
    mServer.addRoute("/upload/csv", "POST", [this](std::shared_ptr<netlib::Session> s) {
        const auto req = s->request();
        Upload upload{"/upload/csv", req->getHeader("Authorization", ""), req->body(), {}};
        {
            std::lock_guard lock(mMutex);
            // Numbered under the same lock as the push, so parallel uploads get different paths:
            // with two stored, the next is "/stored/3.csv". After clear() numbering restarts at 1.
            upload.answeredPath = "/stored/" + std::to_string(mUploads.size() + 1) + ".csv";
            mUploads.push_back(upload);
        }
        // Answered only after recording, so a client holding its reply finds the upload in
        // uploads().
        s->close(200, R"({"path":")" + upload.answeredPath + R"("})");
    });
    mServer.addRoute("/upload/empty-path", "POST",
                     [](std::shared_ptr<netlib::Session> s) { s->close(200, R"({"path":""})"); });
    if (mServer.start(test::loopbackServerSettings()) == netlib::ServerResult::Ok)
        mPort = static_cast<std::uint16_t>(mServer.server().httpPort());
}

UploadStandIn::~UploadStandIn()
{
    // The handler uses mMutex and mUploads, which are destroyed before mServer because they are
    // declared after it, so the server is stopped while both still exist.
    mServer.stop();
}

std::vector<UploadStandIn::Upload> UploadStandIn::uploads()
{
    std::lock_guard lock(mMutex);
    return mUploads;
}

void UploadStandIn::clear()
{
    std::lock_guard lock(mMutex);
    mUploads.clear();
}

} // namespace Vantrel::e2e
