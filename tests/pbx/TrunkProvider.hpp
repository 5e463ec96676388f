#pragma once

// kamailio from Debian as the provider a trunk registers with: a registrar with digest
// (users in an htable) and a proxy to the registered contacts, written into a test's
// folder on a free UDP port. It logs "PROVIDER-REGISTER user=U expires=E ua=A" for every
// REGISTER whose digest passed (expires=0 for an un-REGISTER) and "PROVIDER-REFUSED user=U"
// for a wrong one.
#include "tests/pbx/PeerProcess.hpp"

#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "VtTestPaths.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Vantrel::e2e {

/// kamailio as a trunk provider: users (name, password) in its htable, challenges of
/// `realm` ("$td": the host the request names); started on a free UDP port of 127.0.0.1,
/// tried again on another when the port was taken meanwhile. Stopped when it goes.
/// Thread: the test's main thread.
class TrunkProvider {
public:
    TrunkProvider(const std::filesystem::path& folder, const std::vector<std::pair<std::string, std::string>>& users,
                  const std::string& realm = "$td")
    {
        using namespace std::chrono_literals;
        std::string lines;
        for (const auto& [user, password] : users)
            lines += "    $sht(users=>" + user + ") = \"" + password + "\";\n";
        std::ifstream in(std::string(VT_SOURCE_DIR) + "/tests/pbx/data/trunk_provider.cfg");
        std::stringstream text;
        text << in.rdbuf();
        for (int attempt = 0; attempt < 5 && !mReady; ++attempt) {
            port = Vantrel::test::freeUdpPorts(1).at(0);
            std::string cfg = text.str();
            replaceAll(cfg, "@PORT@", std::to_string(port));
            replaceAll(cfg, "@USERS@", lines);
            replaceAll(cfg, "@REALM@", realm);
            const std::filesystem::path run = folder / ("provider" + std::to_string(attempt));
            std::filesystem::create_directories(run);
            std::ofstream(run / "provider.cfg") << cfg;
            mProcess = std::make_unique<PeerProcess>(
                std::vector<std::string>{"/usr/sbin/kamailio", "-f", (run / "provider.cfg").string(), "-DD", "-E",
                                         "-Y", run.string(), "-w", run.string(), "-m", "32", "-M", "4"},
                (run / "provider.log").string());
            mReady = mProcess->started() &&
                     Vantrel::test::waitFor([&] { return saw("PROVIDER-READY") || !mProcess->running(); }, 30s) &&
                     saw("PROVIDER-READY");
        }
    }
    ~TrunkProvider()
    {
        if (mProcess)
            mProcess->stop();
    }
    TrunkProvider(const TrunkProvider&) = delete;
    TrunkProvider& operator=(const TrunkProvider&) = delete;

    [[nodiscard]] bool ready() const { return mReady; }
    [[nodiscard]] std::string log() const { return mProcess ? mProcess->output() : std::string(); }
    [[nodiscard]] bool saw(const std::string& text) const { return log().find(text) != std::string::npos; }
    /// The provider's address as a SIP host and port.
    [[nodiscard]] std::string address() const { return "127.0.0.1:" + std::to_string(port); }

    std::uint16_t port = 0;

    static void replaceAll(std::string& text, const std::string& from, const std::string& to)
    {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }

private:
    std::unique_ptr<PeerProcess> mProcess;
    bool mReady = false;
};

} // namespace Vantrel::e2e
