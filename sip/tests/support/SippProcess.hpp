#pragma once
#include "VtTestPaths.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <csignal>
#include <fstream>
#include <thread>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace sip::test {

inline const std::string kSipp = "/usr/bin/sipp";

inline std::string scenario(const std::string& name)
{
    return std::string(VT_SOURCE_DIR) + "/sip/tests/data/sipp/" + name;
}

/// A port nobody holds now for UDP nor TCP: SIPp binds its main socket with the transport
/// it is told to use, and a TCP port can be taken where the UDP one is free.
inline std::uint16_t freePort()
{
    boost::asio::io_context io;
    const auto loopback = boost::asio::ip::make_address("127.0.0.1");
    for (int attempt = 0;; ++attempt) {
        boost::asio::ip::udp::socket udp(io, boost::asio::ip::udp::endpoint(loopback, 0));
        const auto port = udp.local_endpoint().port();
        boost::system::error_code error;
        boost::asio::ip::tcp::acceptor tcp(io);
        tcp.open(boost::asio::ip::tcp::v4(), error);
        if (!error)
            tcp.bind(boost::asio::ip::tcp::endpoint(loopback, port), error);
        if (!error || attempt == 50)
            return port;
    }
}

/// Whether process `pid` holds a socket bound to `port` on any local IPv4 address: a UDP
/// one (`tcp` false), or a listening TCP one. /proc/net/{udp,tcp} name each socket's inode,
/// /proc/<pid>/fd links to "socket:[inode]".
inline bool holdsSocketOn(pid_t pid, std::uint16_t port, bool tcp)
{
    char portField[8];
    std::snprintf(portField, sizeof portField, ":%04X", static_cast<unsigned>(port));
    std::vector<std::string> sockets;
    std::ifstream table(tcp ? "/proc/net/tcp" : "/proc/net/udp");
    std::string line;
    std::getline(table, line);   // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        const bool onPort = address.size() > 5 && address.compare(address.size() - 5, 5, portField) == 0;
        if (onPort && (!tcp || state == "0A"))
            sockets.push_back("socket:[" + inode + "]");
    }
    if (sockets.empty())
        return false;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(fd.path(), linkError).string();
        if (!linkError && std::find(sockets.begin(), sockets.end(), target) != sockets.end())
            return true;
    }
    return false;
}

/// SIPp's exit code when it could not bind its own socket: the port was taken between its
/// choice and SIPp's start. Nothing was sent, so the run can be made again on another port.
inline constexpr int kSippBindFailed = 254;

/// A program run in the background, its stdout read through a pipe line by line;
/// killed when dropped unless wait() has collected it.
class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> args, bool captureOutput = true)
    {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2] = {-1, -1};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (captureOutput && ::pipe2(fds, O_CLOEXEC) == 0) {
            posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
            mOut = fds[0];
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        }
        if (posix_spawn(&mPid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            mPid = 0;
        posix_spawn_file_actions_destroy(&actions);
        if (fds[1] >= 0)
            ::close(fds[1]);
    }
    ~ChildProcess()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
        if (mOut >= 0)
            ::close(mOut);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// Reads stdout until a line equal to `line` came (true), the output ended or the
    /// bound passed (false).
    bool waitForLine(const std::string& line, std::chrono::seconds bound = std::chrono::seconds(60))
    {
        const auto until = std::chrono::steady_clock::now() + bound;
        for (;;) {
            for (std::size_t end; (end = mBuffer.find('\n')) != std::string::npos;) {
                const std::string got = mBuffer.substr(0, end);
                mBuffer.erase(0, end + 1);
                mLines.push_back(got);
                if (got == line)
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (mOut < 0 || mEnded || left.count() <= 0)
                return false;
            pollfd p{mOut, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char chunk[512];
            const ssize_t n = ::read(mOut, chunk, sizeof chunk);
            if (n <= 0) {
                mEnded = true;
                return false;
            }
            mBuffer.append(chunk, static_cast<std::size_t>(n));
        }
    }
    /// Reads stdout until it ends (or the bound passes).
    void drain(std::chrono::seconds bound)
    {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (!mEnded && std::chrono::steady_clock::now() < until)
            (void)waitForLine(std::string(1, '\0'),
                              std::chrono::duration_cast<std::chrono::seconds>(until - std::chrono::steady_clock::now()) +
                                  std::chrono::seconds(1));
    }
    /// What it printed so far, for failure messages.
    [[nodiscard]] std::string output() const
    {
        std::string out;
        for (const auto& l : mLines)
            out += l + "\n";
        return out + mBuffer;
    }
    /// Its exit code (-1: it did not start or was killed).
    int wait()
    {
        if (mPid <= 0)
            return mExitCode;
        int status = 0;
        ::waitpid(mPid, &status, 0);
        return reaped(status);
    }
    /// True once wait() or boundTo() has seen its end (or it never started).
    [[nodiscard]] bool ended() const { return mPid <= 0; }
    /// Waits (with a deadline) until the program holds a socket on `port` (see holdsSocketOn):
    /// a peer that is to be sent to must have bound first, or what is sent meanwhile is lost,
    /// or reaches another program that took the port between its choice and the bind. False
    /// once it has ended (wait() then gives its exit code) or at the deadline.
    bool boundTo(std::uint16_t port, bool tcp = false, std::chrono::seconds bound = std::chrono::seconds(20))
    {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (mPid <= 0 || ::waitpid(mPid, &status, WNOHANG) == mPid) {
                if (mPid > 0)
                    (void)reaped(status);
                return false;
            }
            if (holdsSocketOn(mPid, port, tcp))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    int reaped(int status)
    {
        mPid = 0;
        mExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return mExitCode;
    }

    pid_t mPid = 0;
    int mExitCode = -1;     // once reaped
    int mOut = -1;
    bool mEnded = false;   // stdout reached its end
    std::string mBuffer;
    std::vector<std::string> mLines;
};

/// One SIPp run in the background; wait() gives its exit code (each run bounds itself
/// with -timeout).
class Sipp : public ChildProcess {
public:
    explicit Sipp(std::vector<std::string> args) : ChildProcess(withFixed(std::move(args)), false) {}

private:
    static std::vector<std::string> withFixed(std::vector<std::string> args)
    {
        args.insert(args.begin(), kSipp);
        for (const char* fixed : {"-nostdin", "-timeout", "30s", "-timeout_error", "-max_recv_loops", "1"})
            args.emplace_back(fixed);
        return args;
    }
};

inline const std::string kStunnel4 = "/usr/bin/stunnel4";

/// A TCP port nobody holds now (for a child that must be told its port).
inline std::uint16_t freeTcpPort()
{
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

/// A TLS tunnel through stunnel4. Client side: plain TCP in on a local port, TLS out to
/// the peer's TLS port. Server side (a certificate and key given): TLS in on a local port,
/// plain TCP out to a local program's port (a SIPp that is to be reached over TLS).
class TlsTunnel {
public:
    TlsTunnel(const std::string& folder, std::uint16_t connectPort, const std::string& certificate = {},
              const std::string& key = {})
        : mPort(freeTcpPort())
    {
        const std::string config = folder + "/stunnel-" + std::to_string(mPort) + ".conf";
        std::ofstream(config) << "foreground = yes\npid =\ndebug = 2\n[sip]\n"
                              << (certificate.empty() ? "client = yes\n" : "cert = " + certificate + "\nkey = " + key + "\n")
                              << "accept = 127.0.0.1:" << mPort << "\nconnect = 127.0.0.1:" << connectPort << "\n";
        std::string program = kStunnel4;
        std::string file = config;
        char* argv[] = {program.data(), file.data(), nullptr};
        if (posix_spawn(&mPid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
            mPid = 0;
    }
    ~TlsTunnel()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGTERM);
            ::waitpid(mPid, nullptr, 0);
        }
    }
    /// Waits (with a deadline) until this tunnel listens on its port. A connection test is
    /// not enough: when another program takes the port between its choice and stunnel's
    /// bind, stunnel exits and the connection reaches that program instead. False once
    /// stunnel has exited or the deadline passes.
    bool ready() const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (mPid <= 0 || ::waitpid(mPid, nullptr, WNOHANG) == mPid)
                return false;
            if (holdsListener())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    std::uint16_t port() const { return mPort; }

private:
    bool holdsListener() const { return holdsSocketOn(mPid, mPort, true); }

    std::uint16_t mPort;
    pid_t mPid = 0;
};

} // namespace sip::test
