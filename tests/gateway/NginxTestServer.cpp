#include "tests/gateway/NginxTestServer.hpp"

#include "common/util/testing/ChildExit.hpp"
#include "common/util/testing/FreePort.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace Vantrel::e2e {
namespace {

constexpr int kPortAttempts = 5;

bool accepts(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

} // namespace

NginxTestServer::NginxTestServer(std::filesystem::path folder, std::filesystem::path root, std::string certificate,
                                 std::string key, std::uint16_t uploadPort)
    : mFolder(std::move(folder)), mRoot(std::move(root)), mCertificate(std::move(certificate)), mKey(std::move(key)),
      mUploadPort(uploadPort)
{
    std::filesystem::create_directories(mFolder / "logs");
    std::filesystem::create_directories(mFolder / "temp");
    std::filesystem::create_directories(mRoot);
    for (int attempt = 0; attempt < kPortAttempts && mPid <= 0; ++attempt) {
        const std::uint16_t port = test::freeTcpPort();
        if (port != 0)
            (void)startOn(port);
    }
}

NginxTestServer::~NginxTestServer()
{
    stop();
}

bool NginxTestServer::startOn(std::uint16_t port)
{
    const auto conf = mFolder / "nginx.conf";
    {
        std::ofstream out(conf);
        // As root nginx would hand its workers to "nobody", who cannot read the test's folders.
        if (::geteuid() == 0)
            out << "user root root;\n";
        out << "daemon off;\nworker_processes 1;\npid " << (mFolder / "nginx.pid").string() << ";\n"
            << "error_log " << (mFolder / "logs/error.log").string() << " info;\n"
            << "events { worker_connections 64; }\n"
            << "http {\n  access_log " << (mFolder / "logs/access.log").string() << ";\n"
            << "  client_body_temp_path " << (mFolder / "temp/body").string() << ";\n"
            << "  proxy_temp_path " << (mFolder / "temp/proxy").string() << ";\n"
            << "  fastcgi_temp_path " << (mFolder / "temp/fastcgi").string() << ";\n"
            << "  uwsgi_temp_path " << (mFolder / "temp/uwsgi").string() << ";\n"
            << "  scgi_temp_path " << (mFolder / "temp/scgi").string() << ";\n"
            << "  default_type application/octet-stream;\n"
            << "  server {\n    listen 127.0.0.1:" << port << (mCertificate.empty() ? "" : " ssl") << ";\n";
        if (!mCertificate.empty())
            out << "    ssl_certificate " << mCertificate << ";\n    ssl_certificate_key " << mKey << ";\n";
        out << "    root " << mRoot.string() << ";\n";
        if (mUploadPort != 0)
            out << "    location /upload/ { proxy_pass http://127.0.0.1:" << mUploadPort << "; }\n";
        out << "  }\n}\n";
    }
    const std::string program = "/usr/sbin/nginx";
    const std::string prefix = mFolder.string() + "/";
    const std::string log = (mFolder / "logs/console.log").string();
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execl(program.c_str(), program.c_str(), "-p", prefix.c_str(), "-c", conf.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return false; // it ended: most likely the port was taken meanwhile
        if (accepts(port)) {
            mPid = pid;
            mPort = port;
            return true;
        }
        ::poll(nullptr, 0, 10);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return false;
}

void NginxTestServer::stop()
{
    if (mPid <= 0)
        return;
    ::kill(mPid, SIGQUIT);
    if (!test::waitChildExit(mPid, std::chrono::seconds(20))) {
        ::kill(mPid, SIGKILL);
        ::waitpid(mPid, nullptr, 0);
    }
    mPid = -1;
}

std::string NginxTestServer::errorLog() const
{
    std::ifstream file(mFolder / "logs/error.log");
    std::stringstream text;
    text << file.rdbuf() << std::ifstream(mFolder / "logs/console.log").rdbuf();
    return text.str();
}

} // namespace Vantrel::e2e
