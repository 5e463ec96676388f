/*
 * Builds an installed tree in a temporary folder, with a certificate, a private database and a
 * filled ServerConfig, and hands out clients for a server run on it. prepare() comes first: it
 * fills mConfig, from which writeSystemIni() takes its values, and puts the certificate into bin/
 * that stub() reads. A later change of mConfig reaches system.ini when writeSystemIni() is called
 * again.
 */
#include "voicemail/tests/VoicemailHarness.hpp"

#include "common/redis/testing/RedisTestEnv.hpp"
#include "rpc/support/TlsCredentials.hpp"

#include <fstream>

namespace Vantrel::voicemail::test {

namespace fs = std::filesystem;

VoicemailWorld::VoicemailWorld(int redisDatabase) : mRedisDatabase(redisDatabase) {}
VoicemailWorld::~VoicemailWorld() = default;

// After false, mDatabase is still null, so database() must not be used then.
bool VoicemailWorld::prepare(std::string& error)
{
    const auto pg = vt::testing::PgServer::fromEnvironment();
    const auto redis = vt::test::redisEndpoint(mRedisDatabase);
    if (!pg || !redis) {
        error = "PostgreSQL and Redis of the test command are required (VT_PG_PORT, VT_REDIS_PORT)";
        return false;
    }
    if (!rpc::testkit::makeTestCertificate(bin(), "localhost", error)) {
        return false;
    }
    fs::create_directories(voicemail());
    mDatabase = std::make_unique<vt::testing::PgTestDatabase>(*pg, "vm");
    mConfig.rpcHost = "127.0.0.1";
    // Port 0 lets the system pick a free port; the running server has to be asked which one it
    // got.
    mConfig.rpcPort = 0;
    mConfig.dbName = mDatabase->name();
    mConfig.dbHost = pg->host;
    mConfig.dbPort = pg->port;
    mConfig.dbUser = pg->user;
    mConfig.dbPassword = pg->password;
    mConfig.redisPort = redis->port;
    mConfig.redisDb = redis->database;
    mConfig.redisPassword = redis->password;
    mConfig.enableDump = false;
    mConfig.iniPath = (bin() / "system.ini").string();
    mConfig.certificateFolder = bin().string();
    mConfig.voicemailRoot = voicemail().string() + "/";
    mConfig.logBase = (root() / "data/log/vantvm").string();
    mConfig.dumpFolder = (root() / "data/dump/").string();
    writeSystemIni(0);
    return true;
}

void VoicemailWorld::writeSystemIni(int rpcPort, const std::string& without) const
{
    struct Key {
        const char* section;
        const char* key;
        std::string value;
    };
    // Keys of one section must stay next to each other, since the loop below writes a header
    // whenever the section changes.
    const Key keys[] = {{"PBX", "DbHost", mConfig.dbHost},
                        {"PBX", "DbPort", std::to_string(mConfig.dbPort)},
                        {"PBX", "DbPass", mConfig.dbPassword},
                        {"PBX", "DbName", mConfig.dbName},
                        {"PBX", "RedisPort", std::to_string(mConfig.redisPort)},
                        {"PBX", "RedisDb", std::to_string(mConfig.redisDb)},
                        {"PBX", "RedisPassword", mConfig.redisPassword},
                        {"PBX", "pbxipv4", mConfig.pbxIpv4},
                        {"VOICEMAIL", "RpcPort", std::to_string(rpcPort)},
                        {"DEVELOPMENT", "ENABLE_DUMP", "false"},
                        {"DEVELOPMENT", "AUTO_UPLOAD", "false"}};
    // Opening the file empties it, so each call replaces the whole content.
    std::ofstream out(bin() / "system.ini");
    std::string section;
    for (const auto& key : keys) {
        if (section != key.section) {
            section = key.section;
            out << "[" << section << "]\n";
        }
        // With "PBX.DbHost" the DbHost line is missing, while the [PBX] header and the other keys
        // stay.
        if (without != section + "." + key.key) {
            out << key.key << "=" << key.value << "\n";
        }
    }
}

std::unique_ptr<VoiceMailRPC::Stub> VoicemailWorld::stub(int port) const
{
    std::shared_ptr<grpc::Channel> channel;
    // The connection goes to an IP address, but the certificate is issued for "localhost", so that
    // name is passed for the check.
    if (rpc::TlsCredentials::clientChannel("127.0.0.1:" + std::to_string(port), bin() / "server.crt", "localhost",
                                           channel) != rpc::RpcCode::Ok) {
        return nullptr;
    }
    return VoiceMailRPC::NewStub(channel);
}

} // namespace Vantrel::voicemail::test
