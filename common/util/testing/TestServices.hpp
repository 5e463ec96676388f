#pragma once

#include <string>

namespace Vantrel::test {

/// The servers the test command started on loopback, stopped and started again through
/// its service script (VT_TESTSVC): "pg-stop", "pg-start", "pg-restart", "redis-stop",
/// "redis-start". False when the script is not given (the test then fails rather than
/// skips: the test command always gives it) or the action failed.
[[nodiscard]] bool controlTestService(const std::string& action);

/// Stops a server for its lifetime and starts it again at its end, whatever failed on
/// the way. Thread: the test's.
class TestServiceStopped {
public:
    /// `server`: "redis" or "pg".
    explicit TestServiceStopped(std::string server);
    ~TestServiceStopped();
    TestServiceStopped(const TestServiceStopped&) = delete;
    TestServiceStopped& operator=(const TestServiceStopped&) = delete;

    [[nodiscard]] bool stopped() const { return mStopped; }
    /// Starts the server before the end; true when it runs again.
    bool restart();

private:
    std::string mServer;
    bool mStopped = false;
};

} // namespace Vantrel::test
