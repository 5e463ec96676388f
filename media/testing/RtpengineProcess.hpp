#pragma once

#include "common/util/testing/ChildProcess.hpp"
#include "common/util/testing/FreePort.hpp"
#include "media/testing/NgClient.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace Vantrel::media::testing {

/// rtpengine (rtpengine-daemon, userspace) run by a test as the peer that transcodes
/// between our channels: its ng control socket and its media ports on loopback, from
/// ports that were free a moment ago. Another process may take them meanwhile, so a
/// start that does not answer a ping is tried again with new ports.
/// Thread: the test's main thread. Owns the process (ended when the object goes) and the
/// ng client.
class RtpengineProcess {
public:
    /// `logPath` receives rtpengine's log.
    explicit RtpengineProcess(std::string logPath);

    /// False when rtpengine is not installed or never answered (see `failure`).
    [[nodiscard]] bool start();
    [[nodiscard]] NgClient& ng() { return *mNg; }
    [[nodiscard]] const std::string& failure() const { return mFailure; }

private:
    std::string mLogPath;
    Vantrel::test::UdpPortLease mMediaPorts; // outlives the process, which binds within it
    std::unique_ptr<Vantrel::test::ChildProcess> mProcess;
    std::unique_ptr<NgClient> mNg;
    std::string mFailure;
};

} // namespace Vantrel::media::testing
