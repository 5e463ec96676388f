#pragma once

#include "common/dbpool/testing/PgTestDatabase.hpp"
#include "common/redis/Connection.hpp"
#include "common/util/testing/ServiceProgramProcess.hpp"
#include "tests/pbx/PbxProcess.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Vantrel::bench {

/// The PBX side of the call-core load: a private database with tenant "bench" (domain
/// bench.test) and its users as extensions with stored passwords, 127.0.0.2 (the calling
/// phones) in `acl`, the real relay (VantMediaServer) as the built-in server and VantPBX,
/// both child processes pinned to `cpus`. Thread: the benchmark's main thread.
class PbxWorld {
public:
    static constexpr const char* kTenant = "bench";
    static constexpr const char* kDomain = "bench.test";
    static constexpr const char* kCallerSource = "127.0.0.2";

    PbxWorld(const vt::testing::PgServer& pg, const rediscpp::Endpoint& redis, const std::filesystem::path& folder);
    ~PbxWorld();
    PbxWorld(const PbxWorld&) = delete;
    PbxWorld& operator=(const PbxWorld&) = delete;

    /// Stores the tenant, its users (number, password) and the transport; empty on
    /// success, else why not.
    std::string store(const std::vector<std::pair<std::string, std::string>>& users);
    /// Starts the relay with `relayPorts` media ports, then the PBX, and pins both; empty
    /// on success, else why not.
    std::string start(const std::string& cpus, unsigned relayPorts);

    [[nodiscard]] std::uint16_t sipPort() const { return mSipPort; }
    [[nodiscard]] pid_t pbxPid() const { return mPbx ? mPbx->pid() : -1; }
    [[nodiscard]] pid_t relayPid() const { return mRelay ? mRelay->pid() : -1; }
    /// The relay's media ports [first, last].
    [[nodiscard]] std::pair<unsigned, unsigned> relayRange() const { return {mRelayLow, mRelayHigh}; }
    /// Of `numbers`, how many have their extension record in Redis (-1 when it cannot be
    /// read): the PBX reads the records of every phone that binds into it, off the call
    /// path, and a call to a phone whose records are not there yet reads them itself.
    [[nodiscard]] long cachedExtensions(const std::vector<std::string>& numbers) const;
    /// Waits (at most `limit`) until a sample of `users` (fifty spread over them and the last)
    /// has its records in Redis, then prints how long the PBX took: loads are measured as in
    /// an exchange whose phones registered a while before, not beside the PBX's reads for
    /// phones that have just bound. False when the records were not all there in time.
    bool waitRoutingRead(const std::vector<std::pair<std::string, std::string>>& users,
                         std::chrono::seconds limit) const;
    /// Call records of the tenant written so far (-1 when the database cannot be read).
    [[nodiscard]] long long callRecords() const;
    [[nodiscard]] std::string consoles() const;

private:
    vt::testing::PgTestDatabase mDb;
    rediscpp::Endpoint mRedis;
    std::filesystem::path mBin;
    std::uint16_t mSipPort = 0;
    unsigned mRelayLow = 0;
    unsigned mRelayHigh = 0;
    std::unique_ptr<test::ServiceProgramProcess> mRelay;
    std::unique_ptr<e2e::PbxProcess> mPbx;
};

} // namespace Vantrel::bench
