/*
 * Builds the folder tree, configuration and client that manager tests work with, and replaces real
 * downloads by a recorder. prepare() has to succeed first, because stub() reads the certificate it
 * makes. The recorder and DownloadHold share mHeld, mDownloads and mMutex, so a test can stop
 * downloads, queue up work and let it go on.
 */
#include "callqueue/tests/CallQueueWorld.hpp"

#include "callqueue/tests/TestFiles.hpp"
#include "rpc/support/TlsCredentials.hpp"

#include <fstream>

namespace Vantrel::callqueue::test {

CallQueueWorld::CallQueueWorld() = default;

bool CallQueueWorld::prepare(std::string& error)
{
    std::filesystem::create_directories(prompts());
    std::filesystem::create_directories(mFolder.path() / "data/log");
    return rpc::testkit::makeTestCertificate(bin(), "localhost", error);
}

void CallQueueWorld::writeSystemIni(int port) const
{
    std::ofstream out(bin() / "system.ini");
    out << "[PBX]\npbxipv4=\npbxipv6=\n";
    // Port 0 is still written; only a negative one leaves out the section.
    if (port >= 0) {
        out << "[CALLQUEUE]\nRpcPort=" << port << "\n";
    }
}

void CallQueueWorld::writeConfig() const
{
    writeText(configFile(), R"({"sipServer":"127.0.0.1","sipPort":5060,"sipTransport":"udp","stunServer":"",)"
                            R"("stunPort":0,"pbxConnectStr":"0.0.0.0:1","domains":{"t1":"t1.example"},)"
                            R"("callQueues":{"t1":[]}})");
}

ManagerOptions CallQueueWorld::options()
{
    ManagerOptions options;
    options.configFile = configFile();
    options.iniPath = (bin() / "system.ini").string();
    options.certificateFolder = bin().string();
    options.promptFolder = prompts().string() + "/";
    options.hostAddresses = std::vector<rpc::PeerAddress>{};
    // Captures this world, so the world must outlive the manager using these options.
    options.download = [this](const std::string& url, const std::string& path) {
        std::unique_lock lock(mMutex);
        // Waiting gives up mMutex, so downloads() and the end of a hold can get in meanwhile.
        // Record and file are then written under one lock: a download that downloads() reports
        // already has its file.
        mReleased.wait(lock, [this] { return !mHeld; });
        mDownloads.push_back({url, path});
        writeText(path, url);
        return 0;
    };
    return options;
}

std::vector<Download> CallQueueWorld::downloads()
{
    std::lock_guard lock(mMutex);
    return mDownloads;
}

CallQueueWorld::DownloadHold::DownloadHold(CallQueueWorld& world) : mWorld(world)
{
    std::lock_guard lock(mWorld.mMutex);
    // A flag and not a count: the end of one hold releases every download, so use one at a time.
    mWorld.mHeld = true;
}

CallQueueWorld::DownloadHold::~DownloadHold()
{
    {
        std::lock_guard lock(mWorld.mMutex);
        mWorld.mHeld = false;
    }
    // The lock is dropped first, so a woken download can take it at once.
    mWorld.mReleased.notify_all();
}

std::unique_ptr<CallQueueServerRPC::Stub> CallQueueWorld::stub(int port) const
{
    std::shared_ptr<grpc::Channel> channel;
    if (rpc::TlsCredentials::clientChannel("127.0.0.1:" + std::to_string(port), bin() / "server.crt", "localhost",
                                           channel) != rpc::RpcCode::Ok) {
        // Null means the channel could not be set up, so callers check the pointer.
        return nullptr;
    }
    return CallQueueServerRPC::NewStub(channel);
}

std::string createData(const std::string& number)
{
    // The number goes into the JSON unescaped and must not contain quotes or backslashes.
    return R"({"queue_number":")" + number +
           R"(","name":"Sales","polling_strategy":"RING_SIMULTANEOUSLY","ring_time":20,"max_callers":5,)"
           R"("music_on_hold":"hold.wav","members":["101","102"],"no_answer_action":"END_CALL",)"
           R"("max_wait_time":60,"ring_group_number":"700","enable_intro_prompt":true,)"
           R"("intro_prompt_file":"intro.wav"})";
}

} // namespace Vantrel::callqueue::test
