#pragma once

#include "common/dbpool/testing/PgTestDatabase.hpp"
#include "common/util/testing/FileText.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "platform/Supervisor.hpp"
#include "rpc/proto/scheduler.grpc.pb.h"
#include "scheduler/Backup.hpp"
#include "scheduler/SchedulerConfig.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel::scheduler::test {

namespace fs = std::filesystem;

using Vantrel::test::readFile;
void writeFile(const fs::path& path, const std::string& text);

using Vantrel::test::waitFor;

/// Waits until a TCP connection to 127.0.0.1:port succeeds.
bool waitListening(int port, std::chrono::milliseconds limit);

/// A TCP socket listening on 127.0.0.1:`port` (0: one the kernel picks) without
/// SO_REUSEPORT, so that no one else can listen there while it lives. port() is 0 when
/// the port could not be taken.
/// Thread: the test's main thread.
class HeldPort {
public:
    explicit HeldPort(int port = 0);
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    [[nodiscard]] int port() const { return mPort; }

private:
    int mFd = -1;
    int mPort = 0;
};

/// md5 of the ordered text of every row, per base table of the public schema.
std::map<std::string, std::string> tableChecksums(const std::string& connection);
bool databaseExists(const vt::testing::PgServer& server, const std::string& name);
void execute(const std::string& connection, const std::string& sql);
std::string queryOne(const std::string& connection, const std::string& sql);

/// The log lines written from now on, kept in memory.
class LogCapture {
public:
    LogCapture();
    [[nodiscard]] std::string text() const;

private:
    std::shared_ptr<std::string> mText;
    std::shared_ptr<std::mutex> mMutex;
};

/// The Redis database index the trees' caches use (other suites use others).
inline constexpr int kRedisDb = 11;

/// The redis-cli answer to a command on database kRedisDb of the test's Redis.
std::string redisCommand(int port, const std::vector<std::string>& args);

/// A temporary installed tree (bin/, data/, run/) of the exchange: the scheduler and
/// vantctl, a test certificate, "system.ini" for the test's database, configuration
/// files and data folders with a few files, and stub programs named after the
/// services (VantPBX, VantAdminServer, ...) that append "start NAME" and "stop NAME"
/// to services.log. The stubs run under our supervisor with run/ as its folder.
/// Thread: the test's main thread.
class InstalledTree {
public:
    InstalledTree(const vt::testing::PgServer& server, const std::string& dbName);
    ~InstalledTree();

    /// Starts the seven stubs; `stubborn` (when set) ignores SIGTERM and is given a
    /// stop timeout of one second.
    void startServices(const std::string& stubborn = "");
    [[nodiscard]] std::vector<std::string> serviceEvents() const;
    [[nodiscard]] bool allServicesRunning();
    [[nodiscard]] platform::ServiceManager& services() { return *mServices; }

    /// Settings as the program reads them from the tree's "system.ini".
    [[nodiscard]] SchedulerConfig config() const;
    /// A backup of the tree as config() gives it into folder/archive, with the default
    /// dump tools.
    [[nodiscard]] Vantrel::maintain::BackupParams backupParams(const fs::path& folder, const std::string& archive,
                                                               const BackupParts& parts) const;
    void setSystemIni(const std::string& extraScheduler);

    /// Starts the scheduler program with the arguments, and "NAME=value" entries added to
    /// its environment, and waits until it answers Ping.
    void startScheduler(const std::vector<std::string>& args = {"--service"},
                        const std::vector<std::string>& environment = {});
    /// Starts it as startScheduler does, without waiting for anything.
    void spawnScheduler(const std::vector<std::string>& args, const std::vector<std::string>& environment = {});
    /// Whether the program started last still runs (one that ended is reaped).
    [[nodiscard]] bool schedulerRunning();
    /// The text of the program's log files ("data/log/scheduler*").
    [[nodiscard]] std::string schedulerLog() const;
    /// SIGTERM and its exit code (-1 when a signal ended it or it was not running).
    int stopScheduler();
    [[nodiscard]] std::unique_ptr<SchedulerRPC::Stub> client() const;
    [[nodiscard]] int rpcPort() const { return mRpcPort; }

    fs::path root;
    fs::path bin;
    fs::path data;
    fs::path run;
    int redisPort = 0;

private:
    vt::testing::PgServer mServer;
    std::string mDbName;
    std::unique_ptr<platform::SupervisorManager> mServices;
    int mRpcPort = 0;
    pid_t mScheduler = -1;
};

/// SchedulerRPC calls as the gateway makes them, through `stub`: the reply (the call
/// itself must go through). `everyPart` asks for every part of the installation, else
/// the phone system's core alone.
CommonServer::ServerRep requestBackup(SchedulerRPC::Stub& stub, const std::string& name, bool everyPart = false);
CommonServer::ServerRep requestRestore(SchedulerRPC::Stub& stub, const std::string& name);
CommonServer::ServerRep requestDelete(SchedulerRPC::Stub& stub, const std::string& name);

/// The stop and start orders of a restore, as service keys.
std::vector<std::string> stopOrderKeys();
std::vector<std::string> startOrderKeys();

} // namespace Vantrel::scheduler::test
