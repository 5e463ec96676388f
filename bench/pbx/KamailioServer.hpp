#pragma once

#include "tests/pbx/PeerProcess.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Vantrel::bench {

/// Kamailio from Debian as the server measured beside the PBX: registrar with digest
/// (the users in an htable), usrloc in memory, stateful proxy with record-routing, on a
/// free UDP port of 127.0.0.1, all its processes pinned to `cpus`. Started on another port
/// when the one picked was taken meanwhile; stopped when dropped.
/// Thread: the benchmark's main thread.
class KamailioServer {
public:
    KamailioServer(const std::filesystem::path& folder, const std::string& cpus, int children,
                   const std::vector<std::pair<std::string, std::string>>& users);
    ~KamailioServer();
    KamailioServer(const KamailioServer&) = delete;
    KamailioServer& operator=(const KamailioServer&) = delete;

    [[nodiscard]] bool ready() const { return mMainPid > 0; }
    /// The main process; its workers are its children.
    [[nodiscard]] pid_t mainPid() const { return mMainPid; }
    [[nodiscard]] std::uint16_t port() const { return mPort; }
    [[nodiscard]] std::string log() const;

private:
    std::unique_ptr<e2e::PeerProcess> mProcess;
    std::uint16_t mPort = 0;
    pid_t mMainPid = -1;
};

} // namespace Vantrel::bench
