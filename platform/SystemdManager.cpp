#include "platform/SystemdManager.hpp"

#include "platform/Supervisor.hpp"
#include "platform/SystemInfo.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace Vantrel::platform {

namespace {

/// Runs systemctl with the given arguments; returns its exit code (-1 when it could
/// not run) and its standard output.
int systemctl(std::vector<std::string> words, std::string* output = nullptr)
{
    words.insert(words.begin(), "systemctl");
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    if (child < 0) {
        close(pipeFds[0]);
        return -1;
    }
    char buffer[4096];
    for (;;) {
        const auto count = read(pipeFds[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        if (output != nullptr) {
            output->append(buffer, static_cast<std::size_t>(count));
        }
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// systemd unit syntax: a backslash and "%" are special, so both are escaped or doubled,
/// and every word is quoted. In arguments (not in the program's path) "$" would expand an
/// environment variable, so there it is doubled too.
std::string quoteWord(const std::string& word, bool isArgument)
{
    std::string quoted = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        if (c == '%' || (c == '$' && isArgument)) {
            quoted += c;
        }
        quoted += c;
    }
    return quoted + "\"";
}

std::string seconds(std::chrono::milliseconds value)
{
    const auto ms = value.count();
    if (ms % 1000 == 0) {
        return std::to_string(ms / 1000) + "s";
    }
    return std::to_string(ms) + "ms";
}

} // namespace

SystemdManager::SystemdManager(std::string unitDirectory) : mUnitDirectory(std::move(unitDirectory)) {}

std::string SystemdManager::unitText(const ServiceConfig& config)
{
    std::string command = quoteWord(config.program, false);
    for (const auto& arg : config.args) {
        command += " " + quoteWord(arg, true);
    }
    std::string text;
    text += "[Unit]\n";
    text += "Description=" + config.displayName + "\n";
    text += "After=network-online.target\n";
    if (config.restartLimit == 0) {
        // Restarts never stop counting: the rate limit is off.
        text += "StartLimitIntervalSec=0\n\n";
    } else {
        // The first start and its restarts fall within one interval when each run ends
        // within the reset period; one start more is refused.
        const auto starts = static_cast<long long>(config.restartLimit) + 1;
        text += "StartLimitIntervalSec=" +
                seconds(std::chrono::milliseconds(starts * (config.restartDelay + config.restartResetPeriod).count())) +
                "\n";
        text += "StartLimitBurst=" + std::to_string(starts) + "\n\n";
    }
    text += "[Service]\n";
    text += "Type=simple\n";
    text += "ExecStart=" + command + "\n";
    text += "WorkingDirectory=" +
            (config.workingDirectory.empty() ? std::filesystem::path(config.program).parent_path().string()
                                             : config.workingDirectory) + "\n";
    text += "Restart=on-failure\n";
    text += "RestartSec=" + seconds(config.restartDelay) + "\n";
    text += "TimeoutStopSec=" + seconds(config.stopTimeout) + "\n";
    text += "KillMode=mixed\n";
    text += "NotifyAccess=main\n\n";
    text += "[Install]\n";
    text += "WantedBy=multi-user.target\n";
    return text;
}

ServiceResult SystemdManager::install(const ServiceConfig& config)
{
    if (!isValidServiceName(config.name)) {
        return ServiceResult::BadName;
    }
    for (const auto& field : {config.displayName, config.program, config.workingDirectory}) {
        if (field.find('\n') != std::string::npos) {
            return ServiceResult::BadName;
        }
    }
    // Quotes do not span lines in a unit: a line feed in an argument would start a line
    // of its own, such as another ExecStart.
    for (const auto& arg : config.args) {
        if (arg.find_first_of("\r\n") != std::string::npos) {
            return ServiceResult::BadName;
        }
    }
    // systemd will not start a program whose path holds quotes, backslashes or control
    // characters, so such a unit is refused here rather than left unusable.
    for (unsigned char c : config.program) {
        if (c < ' ' || c == 0x7f || c == '"' || c == '\'' || c == '\\') {
            return ServiceResult::BadName;
        }
    }
    const auto unit = mUnitDirectory + "/" + config.name + ".service";
    if (access(unit.c_str(), F_OK) == 0) {
        return ServiceResult::AlreadyExists;
    }
    {
        std::ofstream out(unit);
        out << unitText(config);
        if (!out.flush()) {
            return ServiceResult::NoManager;
        }
    }
    // A unit systemd never took is removed again, so a failed install leaves nothing behind.
    if (systemctl({"daemon-reload"}) != 0 || systemctl({"enable", config.name + ".service"}) != 0) {
        std::remove(unit.c_str());
        return ServiceResult::NoManager;
    }
    return ServiceResult::Ok;
}

ServiceResult SystemdManager::uninstall(const std::string& name)
{
    if (!isValidServiceName(name)) {
        return ServiceResult::BadName;
    }
    const auto unit = mUnitDirectory + "/" + name + ".service";
    if (access(unit.c_str(), F_OK) != 0) {
        return ServiceResult::NoSuchService;
    }
    if (systemctl({"stop", name + ".service"}) != 0) {
        return ServiceResult::StopRefused;
    }
    (void)systemctl({"disable", name + ".service"});
    if (std::remove(unit.c_str()) != 0) {
        return ServiceResult::DeleteFailed;
    }
    (void)systemctl({"daemon-reload"});
    return ServiceResult::Ok;
}

ServiceResult SystemdManager::start(const std::string& name, const std::vector<std::string>&)
{
    if (!isValidServiceName(name)) {
        return ServiceResult::BadName;
    }
    return systemctl({"start", name + ".service"}) == 0 ? ServiceResult::Ok : ServiceResult::StartFailed;
}

ServiceResult SystemdManager::stop(const std::string& name)
{
    if (!isValidServiceName(name)) {
        return ServiceResult::BadName;
    }
    return systemctl({"stop", name + ".service"}) == 0 ? ServiceResult::Ok : ServiceResult::StopRefused;
}

ServiceResult SystemdManager::restart(const std::string& name)
{
    if (!isValidServiceName(name)) {
        return ServiceResult::BadName;
    }
    return systemctl({"restart", name + ".service"}) == 0 ? ServiceResult::Ok : ServiceResult::StartFailed;
}

ServiceResult SystemdManager::query(const std::string& name, ServiceInfo& out)
{
    if (!isValidServiceName(name)) {
        return ServiceResult::BadName;
    }
    std::string text;
    if (systemctl({"show", "-p", "LoadState,ActiveState,MainPID,NRestarts,ExecMainStatus", name + ".service"},
                  &text) != 0) {
        return ServiceResult::QueryFailed;
    }
    ServiceInfo info;
    info.name = name;
    for (const auto& [key, value] : keyValueLines(text)) {
        if (key == "LoadState" && value == "not-found") {
            return ServiceResult::NoSuchService;
        }
        if (key == "ActiveState") {
            if (value == "active" || value == "reloading") {
                info.state = ServiceState::Running;
            } else if (value == "activating") {
                info.state = ServiceState::StartPending;
            } else if (value == "deactivating") {
                info.state = ServiceState::StopPending;
            } else {
                info.state = ServiceState::Stopped;
            }
        } else if (key == "MainPID") {
            info.pid = static_cast<pid_t>(std::atol(value.c_str()));
        } else if (key == "NRestarts") {
            info.restarts = static_cast<unsigned>(std::atol(value.c_str()));
        } else if (key == "ExecMainStatus") {
            info.lastExit = "exit " + value;
        }
    }
    out = info;
    return ServiceResult::Ok;
}

ServiceResult SystemdManager::list(std::vector<ServiceInfo>& out)
{
    out.clear();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(mUnitDirectory, error)) {
        const auto file = entry.path().filename().string();
        const std::string suffix = ".service";
        if (file.size() <= suffix.size() || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        // Only units that run one of our programs.
        std::string text;
        if (!readTextFile(entry.path().string(), text) ||
            text.find("ExecStart=\"" + programDirectory() + "/") == std::string::npos) {
            continue;
        }
        ServiceInfo info;
        if (query(file.substr(0, file.size() - suffix.size()), info) == ServiceResult::Ok) {
            out.push_back(info);
        }
    }
    return error ? ServiceResult::NoManager : ServiceResult::Ok;
}

std::unique_ptr<ServiceManager> ServiceManager::create()
{
    const char* runDirectory = std::getenv("VANTREL_RUN_DIR");
    const bool useSystemd = (runDirectory == nullptr || runDirectory[0] == '\0') &&
                            access("/run/systemd/system", F_OK) == 0;
    if (useSystemd) {
        return std::make_unique<SystemdManager>();
    }
    SupervisorOptions options;
    options.runDirectory = defaultRunDirectory();
    options.binDirectory = programDirectory();
    options.supervisorProgram = programDirectory() + "/vantctl";
    return std::make_unique<SupervisorManager>(std::move(options));
}

} // namespace Vantrel::platform
