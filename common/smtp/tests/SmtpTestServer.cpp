/*
 * Runs a Python SMTP server as a child process and reads back what it recorded, so that a test can
 * compare what a client sent with what arrived. The constructor starts the script with its stdout
 * on a pipe and takes the first line as the port; the destructor ends the child and closes the
 * pipe. Mails and command counts come from files in the output directory that the child was given.
 * Stdout is read through readLine alone, which keeps surplus bytes in mPending, so the port line
 * is consumed before rawSession waits for "done".
 */
#include "common/smtp/tests/SmtpTestServer.hpp"
#include "VtTestPaths.hpp"
#include "common/util/testing/ChildExit.hpp"
#include "rpc/testing/TestCertificate.hpp"

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace Vantrel::test {
namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

// The || chain stops at the first failing step, so out is filled only after both authorities and
// both signed certificates exist.
bool makeTestCertificates(const std::string& dir, TestCertificates& out, std::string& error)
{
    using namespace rpc::testkit;
    if (!makeTestAuthority(dir, "testca", error) || !makeTestAuthority(dir, "strangerca", error) ||
        !makeSignedCertificate(dir, "testca", "server", "DNS:localhost,IP:127.0.0.1", error) ||
        !makeSignedCertificate(dir, "testca", "othername", "DNS:mail.other.invalid", error)) {
        return false;
    }
    out.caFile = dir + "/testca.pem";
    out.strangerCaFile = dir + "/strangerca.pem";
    out.serverCert = dir + "/server.pem";
    out.serverKey = dir + "/server.key";
    out.otherNameCert = dir + "/othername.pem";
    out.otherNameKey = dir + "/othername.key";
    return true;
}

SmtpTestServer::SmtpTestServer(const std::string& outDir, const std::vector<std::string>& args) : mOutDir(outDir)
{
    // O_CLOEXEC keeps both original descriptors out of the child; the copy that dup2 puts on
    // stdout does not inherit the flag. If the pipe fails, mPort stays 0 and running() is false.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(VT_SOURCE_DIR) + "/common/smtp/tests/data/smtp_server.py",
                                     "--outdir", outDir};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers refer to the strings in argv, so argv must not change until posix_spawn has
    // returned.
    std::vector<char*> cargs;
    for (std::string& a : argv) {
        cargs.push_back(a.data());
    }
    cargs.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // With the parent's write end closed, a child that exits early gives end of file instead of a
    // wait for the full deadline. Stored before rc is checked, so the destructor closes it after a
    // failed spawn too.
    mStdout = fds[0];
    if (rc != 0) {
        return;
    }
    mPid = pid;
    const std::string line = readLine(std::chrono::seconds(30));
    if (!line.empty()) {
        mPort = static_cast<std::uint16_t>(std::stoi(line));
    }
}

SmtpTestServer::~SmtpTestServer()
{
    // The guard matters: kill with -1 would signal every process the user may signal.
    if (mPid > 0) {
        ::kill(mPid, SIGTERM);
        if (!waitChildExit(mPid, std::chrono::seconds(20))) {
            ::kill(mPid, SIGKILL);
            (void)waitChildExit(mPid, std::chrono::seconds(20));
        }
    }
    if (mStdout >= 0) {
        ::close(mStdout);
    }
}

std::string SmtpTestServer::readLine(std::chrono::seconds deadline)
{
    // Fixed once, so short reads and interrupted polls cannot extend the wait.
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // The buffer is searched before polling, because one read may bring two lines:
        // "2525\ndone\n" returns "2525" and leaves "done\n" for the next call.
        const auto nl = mPending.find('\n');
        if (nl != std::string::npos) {
            std::string line = mPending.substr(0, nl);
            mPending.erase(0, nl + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0 || mStdout < 0) {
            return {};
        }
        pollfd p{mStdout, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return {};
        }
        char buffer[256];
        const ssize_t got = ::read(mStdout, buffer, sizeof buffer);
        if (got <= 0) {
            return {};
        }
        mPending.append(buffer, static_cast<std::size_t>(got));
    }
}

std::vector<ReceivedMail> SmtpTestServer::mails() const
{
    std::vector<ReceivedMail> out;
    // Numbering starts at 1 and the first missing .json ends the list: with messages 1 and 3
    // present, only 1 is returned.
    for (int i = 1;; ++i) {
        const std::string base = mOutDir + "/msg-" + std::to_string(i);
        if (!fs::exists(base + ".json")) {
            break;
        }
        out.push_back({slurp(base + ".eml"), slurp(base + ".json"), slurp(base + ".txt")});
    }
    return out;
}

int SmtpTestServer::mailCommands() const
{
    std::ifstream in(mOutDir + "/commands.log");
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        count += line == "MAIL" ? 1 : 0;
    }
    return count;
}

int SmtpTestServer::silentConnections() const
{
    std::ifstream in(mOutDir + "/commands.log");
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        count += line == "CONNECT" ? 1 : 0;
    }
    return count;
}

std::string SmtpTestServer::rawSession(std::chrono::seconds deadline)
{
    if (readLine(deadline) != "done") {
        return "(the scripted session did not end)";
    }
    return slurp(mOutDir + "/raw.log");
}

}  // namespace Vantrel::test
