#include "sitelauncher/tests/LauncherTree.hpp"

#include "VtTestPaths.hpp"
#include "common/util/testing/FreePort.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace Vantrel::sitelauncher::test {

namespace fs = std::filesystem;

namespace {

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// A /proc file; empty when the process has gone meanwhile (reading then fails with ESRCH).
std::string readProcFile(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char buffer[1024];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return n < 0 ? std::string() : text;
}

bool portFree(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

std::string nginxConf(int httpPort, int basePort, int workers)
{
    std::ostringstream conf;
    conf << "worker_processes 2;\npid logs/nginx.pid;\nerror_log logs/error.log;\n"
            "events { worker_connections 64; }\nhttp {\n  access_log off;\n"
            "  client_body_temp_path temp/client; proxy_temp_path temp/proxy; fastcgi_temp_path temp/fastcgi;\n"
            "  uwsgi_temp_path temp/uwsgi; scgi_temp_path temp/scgi;\n  upstream php {\n";
    for (int i = 0; i < std::max(workers, 1); ++i) {
        conf << "    server 127.0.0.1:" << basePort + i << ";\n";
    }
    conf << "  }\n  server {\n    listen 127.0.0.1:" << httpPort << ";\n    root html;\n"
         << "    location / {\n"
            "      fastcgi_param SCRIPT_FILENAME $document_root/index.php;\n"
            "      fastcgi_param SCRIPT_NAME /index.php;\n"
            "      fastcgi_param REQUEST_METHOD $request_method;\n"
            "      fastcgi_param QUERY_STRING $query_string;\n"
            "      fastcgi_param REQUEST_URI $request_uri;\n"
            "      fastcgi_param SERVER_PROTOCOL $server_protocol;\n"
            "      fastcgi_param GATEWAY_INTERFACE CGI/1.1;\n"
            "      fastcgi_param REDIRECT_STATUS 200;\n"
            "      fastcgi_pass php;\n    }\n  }\n}\n";
    return conf.str();
}

} // namespace

std::vector<ProcessEntry> allProcesses()
{
    std::vector<ProcessEntry> entries;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator("/proc", ec)) {
        const std::string name = item.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = readProcFile("/proc/" + name + "/stat");
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        ProcessEntry entry;
        entry.pid = std::stoi(name);
        entry.name = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 2));
        rest >> entry.state >> entry.parent >> entry.group;
        entries.push_back(entry);
    }
    return entries;
}

std::vector<ProcessEntry> childrenOf(pid_t parent)
{
    std::vector<ProcessEntry> children;
    for (const auto& entry : allProcesses()) {
        if (entry.parent == parent && entry.state != 'Z') {
            children.push_back(entry);
        }
    }
    return children;
}

std::vector<ProcessEntry> membersOf(const std::set<pid_t>& groups)
{
    std::vector<ProcessEntry> members;
    for (const auto& entry : allProcesses()) {
        if (groups.count(entry.group) != 0 && entry.state != 'Z') {
            members.push_back(entry);
        }
    }
    return members;
}

int freePortRange(int count)
{
    if (count == 1) {
        return Vantrel::test::freeTcpPort();
    }
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int base = 20000 + static_cast<int>(random() % 30000);
        bool free = true;
        for (int i = 0; i < count && free; ++i) {
            free = portFree(base + i);
        }
        if (free) {
            return base;
        }
    }
    return 0;
}

bool canConnect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

HttpReply httpGet(int port, const std::string& path)
{
    HttpReply reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{10, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return reply;
    }
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return reply;
    }
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (text.rfind("HTTP/1.", 0) == 0 && text.size() > 12) {
        reply.status = std::atoi(text.c_str() + 9);
        const auto bodyAt = text.find("\r\n\r\n");
        reply.body = bodyAt == std::string::npos ? "" : text.substr(bodyAt + 4);
    }
    return reply;
}

LauncherTree::LauncherTree(int workers, int maxRequests)
{
    const fs::path root = mRoot.path();
    mBin = (root / "bin").string();
    for (const char* folder : {"bin/web/nginx/conf", "bin/web/nginx/logs", "bin/web/nginx/html", "bin/web/nginx/temp",
                               "bin/web/php"}) {
        fs::create_directories(root / folder);
    }
    fs::copy_file(VT_BINARY_DIR "/sitelauncher/VantSiteRunner", root / "bin/VantSiteRunner");
    mWorkers = workers;
    mMaxRequests = maxRequests;
    choosePorts();
    std::ofstream(root / "bin/web/php/php.ini") << "vantrel_marker = \"" << kMarker << "\"\n";
    std::ofstream(root / "bin/web/nginx/html/index.php")
        << "<?php echo 'pid=', getmypid(), ' marker=', get_cfg_var('vantrel_marker'), ' max=', "
           "getenv('PHP_FCGI_MAX_REQUESTS'), \"\\n\";\n";
}

void LauncherTree::choosePorts()
{
    mHttpPort = freePortRange(1);
    mBasePort = freePortRange(mWorkers + 1);
    writeSystemIni("[VANTSITERUNNER]\nFCGI_MAX_PROCESSERS=" + std::to_string(mWorkers) +
                   "\nFCGI_MAX_REQUESTS=" + std::to_string(mMaxRequests) +
                   "\nFCGI_BASE_PORT=" + std::to_string(mBasePort) + "\n");
    if (!mRunCommandWeb) {
        writeNginxConf(nginxConf(mHttpPort, mBasePort, mWorkers));
    } else {
        // The script rewrites a configuration it wrote itself, for the ports of system.ini.
        std::string script = VT_SOURCE_DIR "/sitelauncher/install-web.sh";
        std::string bin = mBin;
        std::string port = std::to_string(mHttpPort);
        std::string shell = "/bin/bash";
        char* argv[] = {shell.data(), script.data(), bin.data(), port.data(), nullptr};
        const pid_t child = ::fork();
        if (child == 0) {
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        int status = 0;
        mInstallerFailed = child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
                           WEXITSTATUS(status) != 0;
    }
    std::ofstream(mBin + "/web/nginx/logs/error.log", std::ios::trunc);
}

bool LauncherTree::useRunCommandWebFolder()
{
    fs::remove_all(fs::path(mBin) / "web");
    mRunCommandWeb = true;
    choosePorts();
    return !mInstallerFailed;
}

bool LauncherTree::portTaken() const
{
    // EADDRINUSE as the launcher reports a worker slot's bind, and as nginx logs its own.
    return countInErrors("Error code = [98]") > 0 ||
           readText(mBin + "/web/nginx/logs/error.log").find("Address already in use") != std::string::npos;
}

bool LauncherTree::launchReady(const std::vector<std::string>& args, const std::function<bool()>& ready,
                               std::chrono::milliseconds limit)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        launch(args);
        if (!Vantrel::test::waitFor([&] { return ready() || portTaken(); }, limit)) {
            return false;
        }
        if (!portTaken()) {
            return true;
        }
        signal(SIGKILL);
        (void)waitExit(limit);
        choosePorts();
    }
    return false;
}

LauncherTree::~LauncherTree()
{
    if (mPid > 0 && !mReaped) {
        ::kill(mPid, SIGKILL);
        int status = 0;
        ::waitpid(mPid, &status, 0);
    }
}

void LauncherTree::writeSystemIni(const std::string& text)
{
    std::ofstream(mBin + "/system.ini", std::ios::trunc) << text;
}

void LauncherTree::writeNginxConf(const std::string& text)
{
    std::ofstream(mBin + "/web/nginx/conf/nginx.conf", std::ios::trunc) << text;
}

void LauncherTree::launch(const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment)
{
    std::vector<std::string> words{mBin + "/VantSiteRunner"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    const std::string out = mRoot.file("stdout.txt");
    const std::string err = mRoot.file("stderr.txt");
    mPid = ::fork();
    if (mPid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) {
            ::_exit(126);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    mReaped = false;
}

int LauncherTree::waitExit(std::chrono::milliseconds limit)
{
    int status = 0;
    int code = -1;
    const bool ended = Vantrel::test::waitFor(
        [&] {
            if (mReaped) {
                return true;
            }
            if (::waitpid(mPid, &status, WNOHANG) == mPid) {
                mReaped = true;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            return mReaped;
        },
        limit);
    return ended ? code : -1;
}

void LauncherTree::signal(int number) const
{
    ::kill(mPid, number);
}

std::string LauncherTree::output() const
{
    return readText(mRoot.file("stdout.txt"));
}

std::string LauncherTree::errors() const
{
    return readText(mRoot.file("stderr.txt"));
}

int LauncherTree::countInErrors(const std::string& text) const
{
    const std::string all = errors();
    int count = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

pid_t LauncherTree::servingPid(const std::string& path) const
{
    const HttpReply reply = httpGet(mHttpPort, path);
    if (reply.status != 200 || reply.body.rfind("pid=", 0) != 0) {
        return 0;
    }
    return static_cast<pid_t>(std::atoi(reply.body.c_str() + 4));
}

} // namespace Vantrel::sitelauncher::test
