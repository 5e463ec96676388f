#pragma once

#include "restgateway/RestServer.hpp"
#include "restgateway/RestServerBase.hpp"
#include "restgateway/netlib/Session.hpp"
#include "common/util/testing/WaitFor.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace Vantrel::test {

/// Small handlers that exercise the HTTP layer.
class TestRoutes : public RestServerBase {
public:
    void registerRoutes(RestServer& server) override
    {
        server.addRoute("/api/echo", "POST", [](std::shared_ptr<netlib::Session> s) {
            s->close(200, s->request()->getBody());
        });
        server.addRoute("/api/echo", "get", [](std::shared_ptr<netlib::Session> s) {
            const auto req = s->request();
            s->close(200, "a=" + req->getParameter("a") + ";b=" + req->getParameter("b") +
                              ";c=" + std::to_string(req->hasParameter("c")));
        });
        server.addRoute("/api/echo", "GET", [](std::shared_ptr<netlib::Session> s) { s->close(200, "second"); });
        server.addRoute("/api/json", "GET", [](std::shared_ptr<netlib::Session> s) {
            s->closeWithHeaders(200, R"({"a":1})", {{"Content-Length", "7"}});
        });
        server.addRoute("/api/inject", "GET", [](std::shared_ptr<netlib::Session> s) {
            s->setHeader("X-Session", "1\r\nSet-Cookie: a=1");
            s->closeWithHeaders(200, "x", {{"X-Given", "2\r\nSet-Cookie: b=2"}, {"X-Fine", "3"}});
        });
        server.addRoute("/api/twice", "GET", [](std::shared_ptr<netlib::Session> s) {
            s->close(200, "first");
            s->close(500, "second");
        });
        server.addRoute("/api/throw", "GET", [](std::shared_ptr<netlib::Session>) {
            throw std::runtime_error("handler failure");
        });
        server.addRoute("/api/silent", "GET", [this](std::shared_ptr<netlib::Session> s) {
            {
                std::lock_guard<std::mutex> lock(mMutex);
                mHeld.push_back(std::move(s));
            }
            processWakeup().notify();
        });
        // Works until the test lets it go, then answers.
        server.addRoute("/api/busy", "GET", [this](std::shared_ptr<netlib::Session> s) {
            std::unique_lock<std::mutex> lock(mMutex);
            ++mBusyEntered;
            processWakeup().notify();
            mBusyReleased.wait(lock, [this] { return mBusyGo; });
            lock.unlock();
            s->close(200, "done");
        });
    }

    [[nodiscard]] int busyEntered()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mBusyEntered;
    }
    void releaseBusy()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mBusyGo = true;
        }
        mBusyReleased.notify_all();
    }

    /// Sessions /api/silent holds unanswered.
    [[nodiscard]] std::size_t heldCount()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mHeld.size();
    }

private:
    std::mutex mMutex;
    std::vector<std::shared_ptr<netlib::Session>> mHeld;
    std::condition_variable mBusyReleased;
    int mBusyEntered = 0;
    bool mBusyGo = false;
};

} // namespace Vantrel::test
