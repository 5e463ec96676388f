/*
 * Builds a throwaway installation on disk and runs the real scheduler binary against it, with
 * shell stubs in place of the other services. The InstalledTree constructor lays out the folders,
 * certificate and "system.ini"; startServices and startScheduler then bring processes up, and the
 * destructor takes them down before deleting the folders. Stubs report through root/services.log,
 * which serviceEvents reads back, while RPC calls go over a TLS channel from client(). The free
 * functions inspect PostgreSQL and Redis from outside, each on its own connection. Several helpers
 * use gtest assertions, so they must run inside a test.
 */
#include "scheduler/tests/SchedulerHarness.hpp"

#include "VtTestPaths.hpp"
#include "common/log/Logger.hpp"
#include "common/util/testing/FreePort.hpp"
#include "rpc/support/TlsCredentials.hpp"
#include "rpc/testing/TestCertificate.hpp"
#include "scheduler/ServiceControl.hpp"

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include <fstream>
#include <sstream>
#include <thread>

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; spawnScheduler copies the list for its child.
extern char** environ;

namespace Vantrel::scheduler::test {

namespace {

// A variable that is set but empty counts as unset: VT_TEST_ROOT="" still gives "/tmp".
std::string env(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// The stub runs from bin/, so its log path resolves to root/services.log. A shell runs a trap only
// after its foreground command ends, but a signal interrupts "wait" at once; sleeping in the
// background therefore lets "stop NAME" be logged without waiting out the second.
constexpr const char* kStub = R"(#!/bin/sh
name=$(basename "$0")
log="$(dirname "$0")/../services.log"
echo "start $name" >> "$log"
trap 'echo "stop $name" >> "$log"; exit 0' TERM
while :; do sleep 1 & wait $!; done
)";

// The empty trap makes the shell ignore SIGTERM, and its sleep children inherit that. No "stop"
// line is written for this service, so a test sees its start alone.
constexpr const char* kStubbornStub = R"(#!/bin/sh
name=$(basename "$0")
log="$(dirname "$0")/../services.log"
echo "start $name" >> "$log"
trap '' TERM
while :; do sleep 1; done
)";

} // namespace

// Missing parent folders are made first, and an existing file is replaced whole. Binary mode keeps
// the bytes as given.
void writeFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool waitListening(int port, std::chrono::milliseconds limit)
{
    return waitFor(
        [port] {
            // Each try takes a new socket, since the state of one whose connect failed is
            // unspecified.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            return open;
        },
        limit);
}

// mPort is set only after bind, listen and getsockname have all succeeded, so a nonzero port()
// means the port is really held. With port 0 the kernel picks the number at bind, and getsockname
// is what reveals it.
HeldPort::HeldPort(int port)
{
    mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof address;
    if (mFd >= 0 && ::bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(mFd, 4) == 0 && ::getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        mPort = ntohs(address.sin_port);
    }
}

HeldPort::~HeldPort()
{
    // A socket whose bind or listen failed is still open here, so the test is on mFd and not on
    // mPort.
    if (mFd >= 0) {
        ::close(mFd);
    }
}

// Two maps compare equal when the tables hold the same rows, whatever their physical order, which
// makes this fit for before-and-after checks. All tables are read in one read-only transaction.
std::map<std::string, std::string> tableChecksums(const std::string& connection)
{
    pqxx::connection db(connection);
    pqxx::read_transaction tx(db);
    std::map<std::string, std::string> out;
    for (const auto& row : tx.exec("SELECT table_name FROM information_schema.tables WHERE table_schema = 'public' "
                                   "AND table_type = 'BASE TABLE' ORDER BY 1")) {
        const std::string table = row[0].c_str();
        // The value is "count:md5". Over no rows string_agg yields NULL, and NULL would swallow
        // the whole concatenation, so coalesce turns it into '': an empty table gives "0:".
        const auto sum = tx.exec("SELECT count(*) || ':' || coalesce(md5(string_agg(t::text, '|' ORDER BY t::text)), "
                                 "'') FROM " + tx.quote_name(table) + " t");
        out[table] = sum[0][0].c_str();
    }
    return out;
}

bool databaseExists(const vt::testing::PgServer& server, const std::string& name)
{
    // Connects to the "postgres" database, because a connection to the one asked about would fail
    // when it does not exist.
    pqxx::connection db(server.connectionString("postgres"));
    pqxx::nontransaction tx(db);
    return !tx.exec_params("SELECT 1 FROM pg_database WHERE datname = $1", name).empty();
}

// Runs inside a transaction, so statements PostgreSQL refuses there, such as CREATE DATABASE,
// cannot go through here. Errors surface as pqxx exceptions.
void execute(const std::string& connection, const std::string& sql)
{
    pqxx::connection db(connection);
    pqxx::work tx(db);
    tx.exec(sql);
    // Without the commit the transaction would roll back when tx is destroyed.
    tx.commit();
}

std::string queryOne(const std::string& connection, const std::string& sql)
{
    pqxx::connection db(connection);
    pqxx::nontransaction tx(db);
    const auto result = tx.exec(sql);
    // No row, a NULL and an empty string all come back as "", so a caller that must tell them
    // apart has to do so in the SQL.
    return result.empty() || result[0][0].is_null() ? "" : result[0][0].c_str();
}

LogCapture::LogCapture() : mText(std::make_shared<std::string>()), mMutex(std::make_shared<std::mutex>())
{
    // Changes the process-wide logger, replacing its level and output function. Nothing here puts
    // the old ones back, so the capture goes on after this object is gone.
    auto& param = LoggerInstance::instance().param();
    param.level = static_cast<int>(LogLevel::Info);
    auto text = mText;
    auto mutex = mMutex;
    // The lambda owns shared copies of the text and the mutex instead of pointing at this object,
    // so a line logged after the capture's destruction still has somewhere to go. The lock covers
    // threads that log while text() copies.
    param.outputFunction = [text, mutex](const char* line, std::size_t length, bool) {
        std::lock_guard lock(*mutex);
        text->append(line, length);
    };
}

std::string LogCapture::text() const
{
    std::lock_guard lock(*mMutex);
    return *mText;
}

std::string redisCommand(int port, const std::vector<std::string>& args)
{
    // redis-cli takes the test command's password from its environment, never the command line.
    const std::string password = env("VT_REDIS_PASSWORD", "");
    // Clearing the variable keeps a password from the surrounding environment from being sent to a
    // server that has none.
    if (password.empty()) {
        ::unsetenv("REDISCLI_AUTH");
    } else {
        ::setenv("REDISCLI_AUTH", password.c_str(), 1);
    }
    std::string command = "redis-cli --no-auth-warning -h 127.0.0.1 -p " + std::to_string(port) + " -n " + std::to_string(kRedisDb);
    for (const auto& arg : args) {
        // popen hands the line to a shell; the quotes keep an argument with spaces as one word.
        command += " '" + arg + "'";
    }
    // Only standard output is read. A pipe that could not be opened gives "", the same as an empty
    // answer.
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    // Strips the line ends at the tail alone, so "OK\n" becomes "OK" while a reply of several
    // lines keeps its inner breaks.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// The expectation covers the RPC itself; a refusal by the service arrives inside the reply, which
// the caller must check. If the call fails, the test is marked failed and an unfilled reply is
// returned.
CommonServer::ServerRep requestBackup(SchedulerRPC::Stub& stub, const std::string& name, bool everyPart)
{
    grpc::ClientContext context;
    BackupReq request;
    request.set_backupfilename(name);
    request.set_includephonesystemcore(true);
    request.set_includesystemprompts(everyPart);
    request.set_includevoicemails(everyPart);
    request.set_includerecordings(everyPart);
    request.set_includecallhistoryrecords(everyPart);
    request.set_includephoneprovisionandfirmwarefiles(everyPart);
    CommonServer::ServerRep reply;
    EXPECT_TRUE(stub.Backup(&context, request, &reply).ok());
    return reply;
}

CommonServer::ServerRep requestRestore(SchedulerRPC::Stub& stub, const std::string& name)
{
    grpc::ClientContext context;
    RestoreReq request;
    request.set_backupfilename(name);
    CommonServer::ServerRep reply;
    EXPECT_TRUE(stub.Restore(&context, request, &reply).ok());
    return reply;
}

CommonServer::ServerRep requestDelete(SchedulerRPC::Stub& stub, const std::string& name)
{
    grpc::ClientContext context;
    DeleteBackupFileReq request;
    request.set_backupfilename(name);
    CommonServer::ServerRep reply;
    EXPECT_TRUE(stub.DeleteBackupFile(&context, request, &reply).ok());
    return reply;
}

std::vector<std::string> stopOrderKeys()
{
    std::vector<std::string> out;
    for (const auto& service : maintain::restoreStopOrder()) {
        out.emplace_back(service.key);
    }
    return out;
}

std::vector<std::string> startOrderKeys()
{
    std::vector<std::string> out;
    for (const auto& service : maintain::restoreStartOrder()) {
        out.emplace_back(service.key);
    }
    return out;
}

// Needs VT_BINARY_DIR to hold the built scheduler and vantctl: copy_file throws when a source is
// missing, and the destructor does not run for a half-built tree.
InstalledTree::InstalledTree(const vt::testing::PgServer& server, const std::string& dbName)
    : mServer(server), mDbName(dbName)
{
    // The process id separates test processes running side by side, and the random number
    // separates trees within one process.
    root = fs::path(env("VT_TEST_ROOT", "/tmp")) / ("sched-" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(std::rand()));
    // A folder of the same name may remain from an earlier process, and copy_file would throw on
    // files already in it.
    fs::remove_all(root);
    bin = root / "bin";
    data = root / "data";
    run = root / "run";
    fs::create_directories(bin);
    fs::create_directories(run);
    redisPort = std::atoi(env("VT_REDIS_PORT", "0").c_str());
    std::string error;
    if (!rpc::testkit::makeTestCertificate(bin, "localhost", error)) {
        ADD_FAILURE() << error;
    }
    fs::remove(bin / "openssl.log");
    fs::copy_file(fs::path(VT_BINARY_DIR) / "scheduler" / "scheduler", bin / "scheduler");
    fs::copy_file(fs::path(VT_BINARY_DIR) / "platform" / "vantctl", bin / "vantctl");
    // Also picks the RPC port that startScheduler and client() use later.
    setSystemIni("");
    writeFile(bin / "password.key", std::string(48, 'k'));
    writeFile(bin / "VantCallQueuesServerConfig.json", R"({"queues":[]})");
    writeFile(bin / "VantConferenceServerConfig.json", R"({"rooms":[]})");
    writeFile(bin / "englishvoice.so", "english prompts");
    writeFile(bin / "mandarinvoice.so", "mandarin prompts");
    writeFile(data / "callqueue" / "admin" / "intro.wav", "RIFF intro");
    writeFile(data / "mcu" / "welcome.wav", "RIFF welcome");
    writeFile(data / "media" / "hold.wav", "RIFF hold");
    writeFile(data / "voicemail" / "admin" / "100" / "msg1.wav", "RIFF message one");
    writeFile(data / "voicemail" / "admin" / "101" / "msg2.wav", "RIFF message two");
    fs::create_directories(data / "log");
    // The supervisor works in the tree's own run/ folder, the one spawnScheduler passes to the
    // scheduler as VANTREL_RUN_DIR, so both address the same services.
    platform::SupervisorOptions options;
    options.runDirectory = run.string();
    options.binDirectory = bin.string();
    options.supervisorProgram = (bin / "vantctl").string();
    mServices = std::make_unique<platform::SupervisorManager>(options);
}

InstalledTree::~InstalledTree()
{
    // Processes end before the folders go, since they run from bin/ and write below root. Stop
    // results are ignored because a test may never have started the services.
    stopScheduler();
    for (const auto& key : stopOrderKeys()) {
        (void)mServices->stop(key);
    }
    std::error_code error;
    // The error_code overload does not throw on a failed removal, which in a destructor would end
    // the program.
    fs::remove_all(root, error);
}

// Rewrites the whole file, so extra lines from an earlier call are dropped. `extraScheduler` lands
// at the end, inside [SCHEDULER], and should be whole "Key=value" lines.
void InstalledTree::setSystemIni(const std::string& extraScheduler)
{
    // The port is chosen once per tree; later rewrites keep it, so client() still reaches a
    // scheduler that is already running.
    if (mRpcPort == 0) {
        mRpcPort = Vantrel::test::freeTcpPort();
    }
    std::ostringstream ini;
    ini << "[PBX]\nDbHost=" << mServer.host << "\nDbPort=" << mServer.port << "\nDbPass=" << mServer.password
        << "\nDbName=" << mDbName << "\nDbUser=" << mServer.user << "\nRedisPort=" << redisPort << "\nRedisDb=" << kRedisDb << "\nRedisPassword=" << env("VT_REDIS_PASSWORD", "")
        << "\npbxipv4=127.0.0.1\n[SCHEDULER]\nRpcPort=" << mRpcPort << "\nRpcHost=127.0.0.1\n" << extraScheduler;
    writeFile(bin / "system.ini", ini.str());
    // The file holds the database and Redis passwords, hence access for the owner only.
    fs::permissions(bin / "system.ini", fs::perms::owner_read | fs::perms::owner_write);
}

SchedulerConfig InstalledTree::config() const
{
    SchedulerConfig config;
    std::string error;
    // A failed load is recorded but does not stop the test, which goes on with whatever config
    // holds.
    EXPECT_EQ(loadSchedulerConfig(bin, config, error), ConfigResult::Ok) << error;
    return config;
}

Vantrel::maintain::BackupParams InstalledTree::backupParams(const fs::path& folder, const std::string& archive,
                                                            const BackupParts& parts) const
{
    // Reads "system.ini" anew at each call, so a change made by setSystemIni shows in the next
    // parameters.
    const auto settings = config();
    Vantrel::maintain::BackupParams params;
    params.db = settings.db;
    params.binFolder = settings.binFolder;
    params.dataFolder = settings.dataFolder;
    params.workRoot = settings.workRoot;
    params.backupFolder = folder;
    params.archiveName = archive;
    params.parts = parts;
    return params;
}

// The assertions return from this function only, so a test that must not go on checks
// HasFatalFailure afterwards.
void InstalledTree::startServices(const std::string& stubborn)
{
    for (const auto& key : startOrderKeys()) {
        const auto program = bin / key;
        writeFile(program, key == stubborn ? kStubbornStub : kStub);
        // writeFile creates a plain file; without the execute bits the stub could not be started.
        fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        platform::ServiceConfig config = platform::defaultServiceConfig(key, bin.string());
        config.outputFile = (data / "log" / (key + ".out")).string();
        if (key == stubborn) {
            config.stopTimeout = std::chrono::milliseconds(1000);
        }
        ASSERT_EQ(mServices->install(config), platform::ServiceResult::Ok) << key;
        ASSERT_EQ(mServices->start(key, {}), platform::ServiceResult::Ok) << key;
    }
    // start() returning Ok does not show that the script has reached its first line, so this waits
    // for the "start" lines. The count must match exactly, which assumes an empty services.log:
    // call this once per tree.
    ASSERT_TRUE(waitFor([this] { return serviceEvents().size() == startOrderKeys().size(); },
                        std::chrono::seconds(20)));
}

std::vector<std::string> InstalledTree::serviceEvents() const
{
    std::istringstream in(readFile(root / "services.log"));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        out.push_back(line);
    }
    return out;
}

bool InstalledTree::allServicesRunning()
{
    for (const auto& key : startOrderKeys()) {
        platform::ServiceInfo info;
        // A failed query counts as not running.
        if (mServices->query(key, info) != platform::ServiceResult::Ok || info.state != platform::ServiceState::Running) {
            return false;
        }
    }
    return true;
}

void InstalledTree::startScheduler(const std::vector<std::string>& args, const std::vector<std::string>& environment)
{
    spawnScheduler(args, environment);
    // A fatal assertion in spawnScheduler returns only from that function, so the pid is checked
    // again here.
    ASSERT_GT(mScheduler, 0);
    // A channel that failed to connect backs off for seconds; wait for the port first.
    ASSERT_TRUE(waitListening(mRpcPort, std::chrono::seconds(20))) << "the scheduler does not listen";
    auto stub = client();
    ASSERT_TRUE(waitFor(
        [&] {
            // A ClientContext serves a single call, so each try makes its own. The 500 ms deadline
            // keeps one stuck call from using up the 20 seconds.
            grpc::ClientContext context;
            context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(500));
            CommonServer::PingReq request;
            CommonServer::PingRep reply;
            return stub->Ping(&context, request, &reply).ok() && reply.isstarted();
        },
        std::chrono::seconds(20)))
        << "the scheduler does not answer";
}

// Overwrites the pid of a program started before, which stopScheduler could then no longer reach;
// stop that one first.
void InstalledTree::spawnScheduler(const std::vector<std::string>& args, const std::vector<std::string>& environment)
{
    const std::string runDir = "VANTREL_RUN_DIR=" + run.string();
    std::vector<std::string> envText;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        envText.emplace_back(*entry);
    }
    envText.push_back(runDir);
    envText.insert(envText.end(), environment.begin(), environment.end());
    // Pointers are taken only once envText is complete: a later push_back could reallocate the
    // vector and move the strings, leaving them dangling. The same goes for words and argv below.
    std::vector<char*> envp;
    for (auto& text : envText) {
        envp.push_back(text.data());
    }
    // posix_spawn finds the end of both arrays by a null pointer.
    envp.push_back(nullptr);
    std::vector<std::string> words{(bin / "scheduler").string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    mScheduler = pid;
}

bool InstalledTree::schedulerRunning()
{
    if (mScheduler <= 0) {
        return false;
    }
    int status = 0;
    // With WNOHANG, 0 means the child exists and has not ended. Any other result clears the pid
    // and drops the exit status, so a later stopScheduler returns -1 even after a clean exit.
    if (::waitpid(mScheduler, &status, WNOHANG) == 0) {
        return true;
    }
    mScheduler = -1;
    return false;
}

std::string InstalledTree::schedulerLog() const
{
    std::string text;
    std::error_code error;
    // With the error_code form a missing folder gives an empty loop, and so "". Files are joined
    // in directory order, which is unspecified.
    for (const auto& entry : fs::directory_iterator(data / "log", error)) {
        if (entry.path().filename().string().rfind("scheduler", 0) == 0) {
            text += readFile(entry.path());
        }
    }
    return text;
}

int InstalledTree::stopScheduler()
{
    int code = -1;
    if (mScheduler > 0) {
        ::kill(mScheduler, SIGTERM);
        int status = 0;
        ::waitpid(mScheduler, &status, 0);
        // An exit with code 3 gives 3; death by a signal gives -1. The wait before it has no time
        // limit, so a scheduler that ignores SIGTERM would hang the test here.
        code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Once reaped, the pid may be reused by another process; clearing it keeps a second call
        // from signalling that one.
        mScheduler = -1;
    }
    return code;
}

std::unique_ptr<SchedulerRPC::Stub> InstalledTree::client() const
{
    std::shared_ptr<grpc::Channel> channel;
    // Connects by address but checks the certificate against "localhost", the name it was made for
    // in the constructor.
    EXPECT_EQ(rpc::TlsCredentials::clientChannel("127.0.0.1:" + std::to_string(mRpcPort), bin / "server.crt",
                                                 "localhost", channel),
              rpc::RpcCode::Ok);
    return SchedulerRPC::NewStub(channel);
}

} // namespace Vantrel::scheduler::test
