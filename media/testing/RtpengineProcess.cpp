#include "media/testing/RtpengineProcess.hpp"

#include "common/util/testing/FreePort.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>

namespace Vantrel::media::testing {

RtpengineProcess::RtpengineProcess(std::string logPath) : mLogPath(std::move(logPath)) {}

bool RtpengineProcess::start()
{
    using namespace std::chrono_literals;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto ng = Vantrel::test::freeUdpPorts(1);
        // Two calls of two sides, RTP and RTCP each, with room to spare; leased while
        // rtpengine runs, as it binds them call by call.
        mMediaPorts = Vantrel::test::leaseUdpPortBlockAboveEphemeral(40);
        const std::uint16_t media = mMediaPorts.first();
        if (ng.empty() || media == 0) {
            mFailure = "no free ports";
            continue;
        }
        mProcess.reset();
        mProcess = std::make_unique<Vantrel::test::ChildProcess>(
            std::vector<std::string>{"rtpengine", "--config-file=none", "--foreground", "--log-stderr", "--log-level=5",
                                     "--table=-1", "--num-threads=2", "--interface=127.0.0.1",
                                     "--listen-ng=127.0.0.1:" + std::to_string(ng[0]),
                                     "--port-min=" + std::to_string(media), "--port-max=" + std::to_string(media + 39),
                                     "--timeout=60", "--delete-delay=0"},
            mLogPath);
        if (!mProcess->started()) {
            mFailure = "rtpengine is not installed (rtpengine-daemon)";
            return false;
        }
        mNg = std::make_unique<NgClient>("127.0.0.1", ng[0]);
        if (mNg->open() && mNg->waitReady(10s))
            return true;
        if (mProcess->wait(1s) == std::optional<int>(127)) {
            mFailure = "rtpengine is not installed (rtpengine-daemon)";
            return false;
        }
        std::ifstream in(mLogPath);
        mFailure = "rtpengine did not answer on its ng port:\n"
                   + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        mProcess->terminate();
        (void)mProcess->wait(5s);
    }
    return false;
}

} // namespace Vantrel::media::testing
