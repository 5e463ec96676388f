// VantVMServer as the gateway's end-to-end tests run it: beside the world, on the world's
// database, Redis index and stored-password key.
#pragma once

#include "tests/gateway/GatewayWorld.hpp"
#include "tests/gateway/ServerProgram.hpp"

#include <filesystem>
#include <sstream>

namespace Vantrel::e2e {

/// The voicemail server in a folder of its own; it serves calls once the sentence library
/// lies in its program folder (`addPrompts`), as the installed system has it.
/// Thread: the test's main thread.
class VoicemailProgram : public ServerProgram {
public:
    explicit VoicemailProgram(GatewayWorld& world, const std::string& folderPrefix = "gateway-vm")
        : ServerProgram(world, folderPrefix, VT_VOICEMAIL_PROGRAM, "VantVMServer")
    {
        const auto& db = world.dbSettings();
        const auto& redis = world.redis();
        std::ostringstream ini;
        ini << "[PBX]\nDbHost=" << db.hostAddress << "\nDbPort=" << db.port << "\nDbPass=" << db.password
            << "\nDbName=" << db.database << "\nRedisPort=" << redis.port << "\nRedisDb=" << world.redisDb()
            << "\nRedisPassword=" << redis.password << "\n[VOICEMAIL]\nRpcPort=" << port()
            << "\n[DEVELOPMENT]\nENABLE_DUMP=false\nAUTO_UPLOAD=false\n";
        writeSystemIni(ini.str());
        // The stored voicemail passwords are read from the database: the run's key opens them.
        std::filesystem::copy_file(world.bin() / "password.key", bin() / "password.key");
    }
    /// Copies the English sentence library from `folder` beside the program.
    void addPrompts(const std::filesystem::path& folder) const
    {
        std::filesystem::copy_file(folder / "englishvoice.so", bin() / "englishvoice.so",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    /// "../data/voicemail/" as the program sees it.
    [[nodiscard]] std::filesystem::path store() const { return folder() / "data" / "voicemail"; }
};

} // namespace Vantrel::e2e
