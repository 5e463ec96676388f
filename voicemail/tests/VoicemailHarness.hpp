#pragma once

#include "common/dbpool/testing/PgTestDatabase.hpp"
#include "rpc/proto/voicemail.grpc.pb.h"
#include "rpc/testing/TestCertificate.hpp"
#include "voicemail/ServerConfig.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace Vantrel::voicemail::test {

/// An installed tree for one test: "bin/" with a TLS identity for "localhost" and
/// "data/voicemail/", a private copy of the schema database on the test command's
/// PostgreSQL and its Redis (index 10, see the tests' CMakeLists.txt). Both servers are required: without them
/// prepare() fails, it never skips.
/// Thread: the test's main thread.
class VoicemailWorld {
public:
    explicit VoicemailWorld(int redisDatabase = 10);
    ~VoicemailWorld();

    /// False, with the reason, when a server or the certificate is missing.
    [[nodiscard]] bool prepare(std::string& error);

    /// The server's settings for this tree: RPC on 127.0.0.1 port 0, dumps off.
    [[nodiscard]] const ServerConfig& config() const { return mConfig; }
    [[nodiscard]] ServerConfig& config() { return mConfig; }
    [[nodiscard]] const std::filesystem::path& root() const { return mFolder.path(); }
    [[nodiscard]] std::filesystem::path bin() const { return root() / "bin"; }
    [[nodiscard]] std::filesystem::path voicemail() const { return root() / "data/voicemail"; }
    [[nodiscard]] const vt::testing::PgTestDatabase& database() const { return *mDatabase; }

    /// The system.ini the program reads, with these keys, and `without` (a "SECTION.Key")
    /// left out.
    void writeSystemIni(int rpcPort, const std::string& without = "") const;

    /// A client trusting the tree's certificate, for 127.0.0.1:`port`.
    [[nodiscard]] std::unique_ptr<VoiceMailRPC::Stub> stub(int port) const;

private:
    rpc::testkit::TempFolder mFolder{"vmworld"};
    std::unique_ptr<vt::testing::PgTestDatabase> mDatabase;
    ServerConfig mConfig;
    int mRedisDatabase;
};

} // namespace Vantrel::voicemail::test
