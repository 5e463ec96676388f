#pragma once

#include "callqueue/CallQueueManager.hpp"
#include "rpc/testing/TestCertificate.hpp"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel::callqueue::test {

/// An installed tree for one test: "bin/" with a TLS identity for "localhost", its
/// system.ini and configuration file, and "data/callqueue/" for the prompt files.
/// Thread: the test's main thread; the download record and the hold are guarded by mMutex.
class CallQueueWorld {
public:
    CallQueueWorld();

    /// False, with the reason, when the certificate cannot be made.
    [[nodiscard]] bool prepare(std::string& error);
    [[nodiscard]] std::filesystem::path bin() const { return mFolder.path() / "bin"; }
    [[nodiscard]] std::filesystem::path prompts() const { return mFolder.path() / "data/callqueue"; }
    [[nodiscard]] std::string configFile() const { return (bin() / "VantCallQueuesServerConfig.json").string(); }

    /// system.ini with CALLQUEUE.RpcPort (left out when `port` is negative).
    void writeSystemIni(int port) const;
    /// A configuration with a SIP server, tenant "t1" and no queue.
    void writeConfig() const;

    /// Options for a manager working in this tree; downloads are recorded and write the URL.
    [[nodiscard]] ManagerOptions options();
    [[nodiscard]] std::vector<Download> downloads();

    /// While one lives, every download waits, and with it the manager's job thread: the
    /// jobs appended meanwhile stay queued behind it, in order.
    class DownloadHold {
    public:
        explicit DownloadHold(CallQueueWorld& world);
        ~DownloadHold();
        DownloadHold(const DownloadHold&) = delete;
        DownloadHold& operator=(const DownloadHold&) = delete;

    private:
        CallQueueWorld& mWorld;
    };

    /// A client trusting the tree's certificate, for 127.0.0.1:`port`.
    [[nodiscard]] std::unique_ptr<CallQueueServerRPC::Stub> stub(int port) const;

private:
    rpc::testkit::TempFolder mFolder{"cqworld"};
    std::mutex mMutex;
    std::vector<Download> mDownloads; // guarded by mMutex
    bool mHeld = false;               // guarded by mMutex
    std::condition_variable mReleased;
};

/// A valid create object for queue `number`.
[[nodiscard]] std::string createData(const std::string& number);

} // namespace Vantrel::callqueue::test
