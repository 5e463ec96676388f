#pragma once

#include "common/util/testing/ServiceProgramProcess.hpp"
#include "rpc/testing/TestCertificate.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace Vantrel::e2e {

class GatewayWorld;

/// The text of every file in `folder` (a program's "data/log"), joined; empty when there is none.
[[nodiscard]] std::string joinedFiles(const std::filesystem::path& folder);
/// The last `lines` lines of `text` (all of it when it has fewer), for failure messages.
[[nodiscard]] std::string lastLines(const std::string& text, std::size_t lines);

/// An application server program run from a folder of its own beside the world, with
/// the run's service identity (the gateway trusts it over TLS) and a free RPC port; the
/// test writes its system.ini. Stopped, when still running, by the destructor.
/// Thread: the test's main thread.
class ServerProgram {
public:
    ServerProgram(GatewayWorld& world, const std::string& folderPrefix, const std::string& program,
                  const std::string& installedName);
    ~ServerProgram();
    ServerProgram(const ServerProgram&) = delete;
    ServerProgram& operator=(const ServerProgram&) = delete;

    /// Writes `text` as "bin/system.ini".
    void writeSystemIni(const std::string& text) const;
    /// Starts it and waits until it listens on port(); false with the reason in `why`.
    [[nodiscard]] bool start(std::string& why);
    [[nodiscard]] int stop() { return mProcess->stop(); }
    [[nodiscard]] std::uint16_t port() const { return mPort; }
    /// The folder that holds "bin/" and "data/".
    [[nodiscard]] const std::filesystem::path& folder() const { return mFolder.path(); }
    [[nodiscard]] std::filesystem::path bin() const { return mFolder.path() / "bin"; }
    [[nodiscard]] std::string console() const { return mProcess->consoleOutput(); }
    /// Its log files, joined.
    [[nodiscard]] std::string log() const { return joinedFiles(folder() / "data" / "log"); }

private:
    rpc::testkit::TempFolder mFolder;
    std::string mName;
    std::uint16_t mPort = 0;
    std::unique_ptr<test::ServiceProgramProcess> mProcess;
};

} // namespace Vantrel::e2e
