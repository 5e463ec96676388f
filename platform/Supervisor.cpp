#include "platform/Supervisor.hpp"
#include "platform/OutputCapture.hpp"

#include "platform/SystemInfo.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

namespace Vantrel::platform {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

long long wallClockMs()
{
    return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool writeFileAtomically(const std::string& path, const std::string& text)
{
    const auto temporary = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            return false;
        }
        out << text;
        if (!out.flush()) {
            return false;
        }
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

} // namespace

std::vector<std::pair<std::string, std::string>> keyValueLines(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const auto line = text.substr(start, end - start);
        start = end + 1;
        const auto equals = line.find('=');
        if (equals != std::string::npos) {
            pairs.emplace_back(line.substr(0, equals), line.substr(equals + 1));
        }
    }
    return pairs;
}

namespace {

bool toInteger(const std::string& text, long long& out)
{
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const auto value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') {
        return false;
    }
    out = value;
    return true;
}

std::string formatState(const ServiceInfo& info)
{
    std::string text;
    text += "name=" + info.name + "\n";
    text += std::string("state=") + toString(info.state) + "\n";
    text += "pid=" + std::to_string(info.pid) + "\n";
    text += "supervisor=" + std::to_string(info.supervisorPid) + "\n";
    text += "restarts=" + std::to_string(info.restarts) + "\n";
    text += "last_exit=" + info.lastExit + "\n";
    text += "failed_at_ms=" + std::to_string(info.failedAtMs) + "\n";
    text += "started_at_ms=" + std::to_string(info.startedAtMs) + "\n";
    text += "program=" + info.program + "\n";
    return text;
}

bool parseState(const std::string& text, ServiceInfo& out)
{
    ServiceInfo info;
    bool haveState = false;
    for (const auto& [key, value] : keyValueLines(text)) {
        long long number = 0;
        if (key == "name") {
            info.name = value;
        } else if (key == "state") {
            for (std::uint32_t s = 1; s <= 7; ++s) {
                if (value == toString(static_cast<ServiceState>(s))) {
                    info.state = static_cast<ServiceState>(s);
                    haveState = true;
                }
            }
        } else if (key == "pid" && toInteger(value, number)) {
            info.pid = static_cast<pid_t>(number);
        } else if (key == "supervisor" && toInteger(value, number)) {
            info.supervisorPid = static_cast<pid_t>(number);
        } else if (key == "restarts" && toInteger(value, number)) {
            info.restarts = static_cast<unsigned>(number);
        } else if (key == "last_exit") {
            info.lastExit = value;
        } else if (key == "failed_at_ms" && toInteger(value, number)) {
            info.failedAtMs = number;
        } else if (key == "started_at_ms" && toInteger(value, number)) {
            info.startedAtMs = number;
        } else if (key == "program") {
            info.program = value;
        }
    }
    if (!haveState) {
        return false;
    }
    out = info;
    return true;
}

std::vector<std::string> commandLineOf(pid_t pid)
{
    std::string text;
    std::vector<std::string> words;
    if (!readTextFile("/proc/" + std::to_string(pid) + "/cmdline", text)) {
        return words;
    }
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\0', start);
        words.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return words;
}

/// True when pid is alive and is the supervisor of this service (a recycled pid is not).
bool isSupervisorOf(pid_t pid, const std::string& runDirectory, const std::string& name)
{
    if (pid <= 0 || kill(pid, 0) != 0) {
        return false;
    }
    const auto words = commandLineOf(pid);
    return words.size() >= 4 && words[1] == "supervise" && words[2] == runDirectory && words[3] == name;
}

/// Holds an exclusive lock on <run>/<name>.lock so that two starts or stops of one
/// service from different processes do not overlap.
class ServiceLock {
public:
    explicit ServiceLock(const std::string& path) : mFd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        if (mFd >= 0) {
            while (flock(mFd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~ServiceLock()
    {
        if (mFd >= 0) {
            close(mFd);
        }
    }
    ServiceLock(const ServiceLock&) = delete;
    ServiceLock& operator=(const ServiceLock&) = delete;

private:
    int mFd;
};

std::string describeExit(int status)
{
    if (WIFSIGNALED(status)) {
        return "signal " + std::to_string(WTERMSIG(status));
    }
    return "exit " + std::to_string(WEXITSTATUS(status));
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

const char* toString(ServiceResult result)
{
    switch (result) {
    case ServiceResult::Ok: return "ok";
    case ServiceResult::NoManager: return "service manager unavailable";
    case ServiceResult::NoSuchService: return "no such service";
    case ServiceResult::AlreadyExists: return "service already installed";
    case ServiceResult::QueryFailed: return "status query failed";
    case ServiceResult::StopRefused: return "service did not stop";
    case ServiceResult::DeleteFailed: return "service could not be removed";
    case ServiceResult::StartFailed: return "service failed to start";
    case ServiceResult::NotRunning: return "service is not running";
    case ServiceResult::BadName: return "invalid service name";
    }
    return "unknown";
}

bool isValidServiceName(const std::string& name)
{
    if (name.empty() || name.size() > 128 || name[0] == '.' || name[0] == '-') {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
}

ServiceConfig defaultServiceConfig(const std::string& name, const std::string& binDirectory)
{
    ServiceConfig config;
    config.name = name;
    config.displayName = name;
    config.description = name;
    config.program = binDirectory + "/" + name;
    // The call manager and the media relay run as a service without arguments and were
    // registered with a 60 s restart; every other service program takes "--service".
    if (name == "VantPBX" || name == "VantMediaServer") {
        config.restartDelay = milliseconds(60000);
        config.restartLimit = 3;
        config.restartResetPeriod = milliseconds(1000);
    } else {
        config.args = {"--service"};
    }
    return config;
}

std::string defaultRunDirectory()
{
    const char* fromEnvironment = std::getenv("VANTREL_RUN_DIR");
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') {
        return fromEnvironment;
    }
    return programDirectory() + "/../run";
}

std::string formatServiceConfig(const ServiceConfig& config)
{
    std::string text;
    text += "name=" + config.name + "\n";
    text += "display_name=" + config.displayName + "\n";
    text += "description=" + config.description + "\n";
    text += "program=" + config.program + "\n";
    for (const auto& arg : config.args) {
        text += "arg=" + arg + "\n";
    }
    text += "working_directory=" + config.workingDirectory + "\n";
    text += "output_file=" + config.outputFile + "\n";
    text += "restart_delay_ms=" + std::to_string(config.restartDelay.count()) + "\n";
    text += "stop_timeout_ms=" + std::to_string(config.stopTimeout.count()) + "\n";
    text += "restart_limit=" + std::to_string(config.restartLimit) + "\n";
    text += "restart_reset_ms=" + std::to_string(config.restartResetPeriod.count()) + "\n";
    return text;
}

bool parseServiceConfig(const std::string& text, ServiceConfig& out)
{
    ServiceConfig config;
    config.args.clear();
    for (const auto& [key, value] : keyValueLines(text)) {
        long long number = 0;
        if (key == "name") {
            config.name = value;
        } else if (key == "display_name") {
            config.displayName = value;
        } else if (key == "description") {
            config.description = value;
        } else if (key == "program") {
            config.program = value;
        } else if (key == "arg") {
            config.args.push_back(value);
        } else if (key == "working_directory") {
            config.workingDirectory = value;
        } else if (key == "output_file") {
            config.outputFile = value;
        } else if (key == "restart_delay_ms" && toInteger(value, number) && number >= 0) {
            config.restartDelay = milliseconds(number);
        } else if (key == "stop_timeout_ms" && toInteger(value, number) && number >= 0) {
            config.stopTimeout = milliseconds(number);
        } else if (key == "restart_limit" && toInteger(value, number) && number >= 0 && number <= 1000000) {
            config.restartLimit = static_cast<unsigned>(number);
        } else if (key == "restart_reset_ms" && toInteger(value, number) && number >= 0) {
            config.restartResetPeriod = milliseconds(number);
        }
    }
    if (!isValidServiceName(config.name) || config.program.empty() || config.program[0] != '/') {
        return false;
    }
    out = config;
    return true;
}

SupervisorManager::SupervisorManager(SupervisorOptions options) : mOptions(std::move(options))
{
    // The supervisor is recognised by the run folder on its command line, so every
    // caller must spell the folder the same way.
    std::error_code error;
    const auto absolute = std::filesystem::absolute(mOptions.runDirectory, error);
    if (!error) {
        mOptions.runDirectory = absolute.lexically_normal().string();
    }
    while (mOptions.runDirectory.size() > 1 && mOptions.runDirectory.back() == '/') {
        mOptions.runDirectory.pop_back();
    }
}

std::string SupervisorManager::path(const std::string& name, const char* suffix) const
{
    return mOptions.runDirectory + "/" + name + suffix;
}

ServiceConfig SupervisorManager::configFor(const std::string& name) const
{
    ServiceConfig config;
    std::string text;
    if (!readTextFile(path(name, ".conf"), text) || !parseServiceConfig(text, config)) {
        config = defaultServiceConfig(name, mOptions.binDirectory);
    }
    if (mOptions.restartDelay) {
        config.restartDelay = *mOptions.restartDelay;
    }
    if (mOptions.stopTimeout) {
        config.stopTimeout = *mOptions.stopTimeout;
    }
    return config;
}

ServiceResult SupervisorManager::install(const ServiceConfig& config)
{
    if (!isValidServiceName(config.name)) {
        return ServiceResult::BadName;
    }
    const auto text = formatServiceConfig(config);
    ServiceConfig check;
    // A value with a line feed would smuggle extra keys into the file.
    if (!parseServiceConfig(text, check) || check.args != config.args || check.program != config.program ||
        check.displayName != config.displayName || check.description != config.description ||
        check.workingDirectory != config.workingDirectory || check.outputFile != config.outputFile) {
        return ServiceResult::BadName;
    }
    std::error_code error;
    std::filesystem::create_directories(mOptions.runDirectory, error);
    if (error) {
        return ServiceResult::NoManager;
    }
    if (access(path(config.name, ".conf").c_str(), F_OK) == 0) {
        return ServiceResult::AlreadyExists;
    }
    return writeFileAtomically(path(config.name, ".conf"), text) ? ServiceResult::Ok : ServiceResult::NoManager;
}

ServiceResult SupervisorManager::uninstall(const std::string& name)
{
    if (!isValidServiceName(name)) {
        return ServiceResult::BadName;
    }
    if (access(path(name, ".conf").c_str(), F_OK) != 0) {
        return ServiceResult::NoSuchService;
    }
    const auto stopped = stop(name);
    if (stopped != ServiceResult::Ok && stopped != ServiceResult::NotRunning &&
        stopped != ServiceResult::NoSuchService) {
        return ServiceResult::StopRefused;
    }
    if (std::remove(path(name, ".conf").c_str()) != 0) {
        return ServiceResult::DeleteFailed;
    }
    std::remove(path(name, ".state").c_str());
    std::remove(path(name, ".run").c_str());
    std::remove(path(name, ".lock").c_str());
    return ServiceResult::Ok;
}

ServiceResult SupervisorManager::start(const std::string& name, const std::vector<std::string>& args)
{
    if (!isValidServiceName(name)) {
        return ServiceResult::BadName;
    }
    std::error_code error;
    std::filesystem::create_directories(mOptions.runDirectory, error);
    ServiceLock lock(path(name, ".lock"));
    ServiceInfo current;
    if (query(name, current) == ServiceResult::Ok && current.state != ServiceState::Stopped) {
        return ServiceResult::Ok;
    }
    auto config = configFor(name);
    if (!args.empty()) {
        config.args = args;
    }
    const auto runText = formatServiceConfig(config);
    ServiceConfig check;
    // An argument with a line feed would smuggle extra keys (another program) into the run file.
    if (!parseServiceConfig(runText, check) || check.args != config.args) {
        return ServiceResult::BadName;
    }
    if (access(config.program.c_str(), X_OK) != 0) {
        return ServiceResult::NoSuchService;
    }
    if (error || !writeFileAtomically(path(name, ".run"), runText)) {
        return ServiceResult::NoManager;
    }

    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        return ServiceResult::StartFailed;
    }
    // Everything the children need is prepared before fork: they may only make
    // async-signal-safe calls until exec.
    const std::string readyText = std::to_string(ready[1]);
    const std::string logPath = path(name, ".log");
    std::vector<std::string> words = {mOptions.supervisorProgram, "supervise", mOptions.runDirectory, name, readyText};
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0) {
        close(ready[0]);
        close(ready[1]);
        return ServiceResult::StartFailed;
    }
    if (child == 0) {
        setsid();
        const pid_t daemon = fork();
        if (daemon != 0) {
            _exit(daemon < 0 ? 1 : 0);
        }
        close(ready[0]);
        fcntl(ready[1], F_SETFD, 0);
        const int null = open("/dev/null", O_RDWR);
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0640);
        dup2(null, STDIN_FILENO);
        dup2(log >= 0 ? log : null, STDOUT_FILENO);
        dup2(log >= 0 ? log : null, STDERR_FILENO);
        umask(022);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(ready[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::string line;
    char buffer[64];
    for (;;) {
        const auto count = read(ready[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        line.append(buffer, static_cast<std::size_t>(count));
        if (line.find('\n') != std::string::npos) {
            break;
        }
    }
    close(ready[0]);
    return line.rfind("OK ", 0) == 0 ? ServiceResult::Ok : ServiceResult::StartFailed;
}

ServiceResult SupervisorManager::stop(const std::string& name)
{
    if (!isValidServiceName(name)) {
        return ServiceResult::BadName;
    }
    ServiceLock lock(path(name, ".lock"));
    ServiceInfo info;
    const auto found = query(name, info);
    if (found != ServiceResult::Ok) {
        return found;
    }
    if (info.state == ServiceState::Stopped || info.supervisorPid <= 0) {
        return ServiceResult::NotRunning;
    }
    ServiceConfig config;
    std::string text;
    milliseconds timeout = configFor(name).stopTimeout;
    if (readTextFile(path(name, ".run"), text) && parseServiceConfig(text, config)) {
        timeout = config.stopTimeout;
    }
    // A pid descriptor lets us wait for a process that is not our child.
    const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, info.supervisorPid, 0));
    if (kill(info.supervisorPid, SIGTERM) != 0) {
        if (pidFd >= 0) {
            close(pidFd);
        }
        return ServiceResult::NotRunning;
    }
    // The supervisor kills the program at its own deadline; ours allows for that.
    const auto deadline = Clock::now() + timeout + milliseconds(5000);
    bool ended = false;
    while (!ended && Clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (pidFd >= 0) {
            pollfd watch{pidFd, POLLIN, 0};
            const int ready = poll(&watch, 1, static_cast<int>(std::max<long long>(left, 1)));
            ended = ready > 0 || (ready < 0 && errno != EINTR);
        } else {
            ended = kill(info.supervisorPid, 0) != 0;
            if (!ended) {
                usleep(20000);
            }
        }
    }
    if (pidFd >= 0) {
        close(pidFd);
    }
    return ended ? ServiceResult::Ok : ServiceResult::StopRefused;
}

ServiceResult SupervisorManager::restart(const std::string& name)
{
    std::vector<std::string> args;
    ServiceConfig last;
    std::string text;
    if (readTextFile(path(name, ".run"), text) && parseServiceConfig(text, last)) {
        args = last.args;
    }
    const auto stopped = stop(name);
    if (stopped != ServiceResult::Ok && stopped != ServiceResult::NotRunning) {
        return stopped;
    }
    return start(name, args);
}

ServiceResult SupervisorManager::query(const std::string& name, ServiceInfo& out)
{
    if (!isValidServiceName(name)) {
        return ServiceResult::BadName;
    }
    std::string text;
    ServiceInfo info;
    if (!readTextFile(path(name, ".state"), text) || !parseState(text, info)) {
        const auto config = configFor(name);
        if (access(path(name, ".conf").c_str(), F_OK) != 0 && access(config.program.c_str(), X_OK) != 0) {
            return ServiceResult::NoSuchService;
        }
        info = ServiceInfo{};
        info.name = name;
        info.program = config.program;
    }
    if (info.state != ServiceState::Stopped && !isSupervisorOf(info.supervisorPid, mOptions.runDirectory, name)) {
        // The supervisor died without recording it (killed, host restart).
        info.state = ServiceState::Stopped;
        info.pid = 0;
        info.lastExit = "supervisor lost";
    }
    out = info;
    return ServiceResult::Ok;
}

ServiceResult SupervisorManager::list(std::vector<ServiceInfo>& out)
{
    out.clear();
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(mOptions.runDirectory, error)) {
        const auto file = entry.path().filename().string();
        for (const char* suffix : {".state", ".conf"}) {
            const std::string ending = suffix;
            if (file.size() > ending.size() && file.compare(file.size() - ending.size(), ending.size(), ending) == 0) {
                names.insert(file.substr(0, file.size() - ending.size()));
            }
        }
    }
    if (error) {
        return ServiceResult::NoManager;
    }
    for (const auto& name : names) {
        ServiceInfo info;
        if (query(name, info) == ServiceResult::Ok) {
            out.push_back(info);
        }
    }
    return ServiceResult::Ok;
}

namespace {

/// The supervisor process's own state; runs on its single thread.
class Supervision {
public:
    Supervision(std::string runDirectory, std::string name, int readyFd)
        : mRunDirectory(std::move(runDirectory)), mName(std::move(name)), mReadyFd(readyFd)
    {
    }

    int run();

private:
    enum class Event { ChildEnded, StopRequested, TimedOut, Failed };

    [[nodiscard]] std::string path(const char* suffix) const { return mRunDirectory + "/" + mName + suffix; }
    void saveState() { writeFileAtomically(path(".state"), formatState(mInfo)); }
    void tellStarter(const std::string& line);
    int spawn();
    Event waitFor(std::optional<Clock::time_point> deadline, int* status);
    void stopChild();
    void endGroup();
    int finish(int code);

    std::string mRunDirectory;
    std::string mName;
    int mReadyFd;
    int mSignalFd = -1;
    ServiceConfig mConfig;
    ServiceInfo mInfo;
    /// The programs' output, capped and rolled; made at the first start, after the
    /// signal mask is set, so that its thread takes no signal.
    std::unique_ptr<OutputCapture> mCapture;
};

void Supervision::tellStarter(const std::string& line)
{
    if (mReadyFd >= 0) {
        const auto written = write(mReadyFd, line.data(), line.size());
        (void)written;
        close(mReadyFd);
        mReadyFd = -1;
    }
}

int Supervision::spawn()
{
    auto output = mConfig.outputFile;
    if (output.empty()) {
        output = folderOf(mConfig.program) + "/../data/log/" + mName + ".out";
    }
    std::error_code ignored;
    std::filesystem::create_directories(folderOf(output), ignored);
    if (!mCapture) {
        mCapture = std::make_unique<OutputCapture>(output);
        (void)mCapture->open();
    }
    const int out = mCapture->writeEnd();
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    int execPipe[2];
    if (pipe2(execPipe, O_CLOEXEC) != 0) {
        return errno;
    }
    std::vector<std::string> words = {mConfig.program};
    words.insert(words.end(), mConfig.args.begin(), mConfig.args.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        setpgid(0, 0);
        // The program does not outlive its supervisor.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(null, STDIN_FILENO);
        dup2(out >= 0 ? out : null, STDOUT_FILENO);
        dup2(out >= 0 ? out : null, STDERR_FILENO);
        execv(argv[0], argv.data());
        const int error = errno;
        const auto written = write(execPipe[1], &error, sizeof error);
        (void)written;
        _exit(127);
    }
    const int forkError = child < 0 ? errno : 0;
    close(execPipe[1]);
    if (null >= 0) {
        close(null);
    }
    if (child < 0) {
        close(execPipe[0]);
        return forkError;
    }
    int error = 0;
    ssize_t count;
    while ((count = read(execPipe[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(execPipe[0]);
    if (count > 0) {
        int status = 0;
        waitpid(child, &status, 0);
        return error != 0 ? error : ENOEXEC;
    }
    mInfo.pid = child;
    mInfo.startedAtMs = wallClockMs();
    return 0;
}

Supervision::Event Supervision::waitFor(std::optional<Clock::time_point> deadline, int* status)
{
    for (;;) {
        if (status != nullptr && mInfo.pid > 0) {
            const pid_t ended = waitpid(mInfo.pid, status, WNOHANG);
            if (ended == mInfo.pid) {
                return Event::ChildEnded;
            }
        }
        int timeout = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) {
                return Event::TimedOut;
            }
            timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
        }
        pollfd watch{mSignalFd, POLLIN, 0};
        const int ready = poll(&watch, 1, timeout);
        if (ready < 0 && errno != EINTR) {
            return Event::Failed;
        }
        if (ready > 0) {
            signalfd_siginfo info{};
            if (read(mSignalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info) &&
                (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT)) {
                return Event::StopRequested;
            }
        }
    }
}

void Supervision::stopChild()
{
    mInfo.state = ServiceState::StopPending;
    saveState();
    kill(mInfo.pid, SIGTERM);
    int status = 0;
    const auto deadline = Clock::now() + mConfig.stopTimeout;
    Event event;
    do {
        event = waitFor(deadline, &status);
    } while (event == Event::StopRequested);
    if (event != Event::ChildEnded) {
        // Past the deadline: end the program and everything it started.
        kill(-mInfo.pid, SIGKILL);
        kill(mInfo.pid, SIGKILL);
        while (waitpid(mInfo.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    endGroup();
    mInfo.lastExit = describeExit(status);
}

void Supervision::endGroup()
{
    // What the program started in its group does not outlive it (as KillMode=mixed in the
    // systemd unit): a stopped service leaves nothing running, and a restarted one finds
    // its ports free. The group's id stays reserved while any member is left.
    kill(-mInfo.pid, SIGKILL);
}

int Supervision::finish(int code)
{
    mInfo.state = ServiceState::Stopped;
    mInfo.pid = 0;
    mInfo.supervisorPid = 0;
    saveState();
    std::remove(path(".pid").c_str());
    return code;
}

int Supervision::run()
{
    if (mReadyFd >= 0) {
        fcntl(mReadyFd, F_SETFD, FD_CLOEXEC);
    }
    std::string text;
    if (!readTextFile(path(".run"), text) || !parseServiceConfig(text, mConfig) || mConfig.name != mName) {
        tellStarter("ERR " + std::to_string(EINVAL) + "\n");
        return 2;
    }
    sigset_t handled;
    sigemptyset(&handled);
    for (int signal : {SIGTERM, SIGINT, SIGCHLD, SIGHUP}) {
        sigaddset(&handled, signal);
    }
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    mSignalFd = signalfd(-1, &handled, SFD_CLOEXEC);
    const auto folder = mConfig.workingDirectory.empty() ? folderOf(mConfig.program) : mConfig.workingDirectory;
    if (mSignalFd < 0 || chdir(folder.c_str()) != 0) {
        tellStarter("ERR " + std::to_string(errno) + "\n");
        return 2;
    }
    mInfo.name = mName;
    mInfo.program = mConfig.program;
    mInfo.supervisorPid = getpid();
    mInfo.state = ServiceState::StartPending;
    saveState();

    bool first = true;
    unsigned inARow = 0;  // restarts since the last run that lasted the reset period
    for (;;) {
        const auto startedAt = Clock::now();
        const int error = spawn();
        if (error != 0) {
            mInfo.lastExit = std::string("exec failed: ") + std::strerror(error);
            if (first) {
                const int code = finish(1);
                tellStarter("ERR " + std::to_string(error) + "\n");
                return code;
            }
        } else {
            first = false;
            mInfo.state = ServiceState::Running;
            saveState();
            writeFileAtomically(path(".pid"), std::to_string(mInfo.pid) + "\n");
            tellStarter("OK " + std::to_string(mInfo.pid) + "\n");

            int status = 0;
            const auto event = waitFor(std::nullopt, &status);
            if (event == Event::StopRequested || event == Event::Failed) {
                stopChild();
                return finish(0);
            }
            endGroup();
            mInfo.lastExit = describeExit(status);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                return finish(0);
            }
        }
        // A failure: restart after the delay unless a stop comes first or the
        // restarts in a row are used up.
        mInfo.pid = 0;
        mInfo.failedAtMs = wallClockMs();
        if (mConfig.restartResetPeriod.count() > 0 && Clock::now() - startedAt >= mConfig.restartResetPeriod) {
            inARow = 0;
        }
        if (mConfig.restartLimit > 0 && inARow >= mConfig.restartLimit) {
            return finish(1);
        }
        ++inARow;
        ++mInfo.restarts;
        mInfo.state = ServiceState::StartPending;
        saveState();
        std::remove(path(".pid").c_str());
        if (waitFor(Clock::now() + mConfig.restartDelay, nullptr) != Event::TimedOut) {
            return finish(0);
        }
    }
}

} // namespace

int runSupervisor(const std::string& runDirectory, const std::string& name, int readyFd)
{
    Supervision supervision(runDirectory, name, readyFd);
    return supervision.run();
}

} // namespace Vantrel::platform
