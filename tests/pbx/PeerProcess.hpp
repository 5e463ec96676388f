#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Vantrel::e2e {

/// A SIP peer (baresip, linphonec) run by a test as a child process, its output to a
/// file and its standard input a pipe the test may write commands to; stopped by its own
/// pid (SIGTERM, then SIGKILL after a bounded wait) and reaped when the object goes.
/// Thread: the test's main thread.
class PeerProcess {
public:
    PeerProcess(const std::vector<std::string>& args, std::string outputPath);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    [[nodiscard]] bool started() const { return mPid > 0; }
    [[nodiscard]] bool running();
    void send(const std::string& line);
    [[nodiscard]] std::string output() const;
    void stop(std::chrono::milliseconds deadline = std::chrono::seconds(10));

private:
    pid_t mPid = -1;
    int mStdin = -1;
    std::string mOutputPath;
};

/// A phone's account: a user of a domain (an extension of a tenant) and the server under
/// test (the PBX, or the SIP stack's test registrar) as its outbound proxy.
struct PhoneAccount {
    std::string user;
    std::string domain;
    std::string password;
    std::uint16_t proxyPort = 0;   // the server on 127.0.0.1
    std::string transport = "udp"; // udp, tcp or tls
    std::string caFile{};          // tls: the certificate the server's must chain to
};

/// baresip registering `account` through the PBX, listening on 127.0.0.1 with the
/// configuration in `dir` (its output in "output.log" there). `extraConfig` adds lines to
/// the configuration (modules, audio), `accountParams` parameters to the account line,
/// `extraArgs` arguments to baresip ("-s" traces SIP).
std::unique_ptr<PeerProcess> startBaresip(const PhoneAccount& account, const std::filesystem::path& dir,
                                          const std::string& extraConfig = {}, const std::string& accountParams = {},
                                          const std::vector<std::string>& extraArgs = {});

/// linphonec registering `account` through the PBX; its log in "linphonec.log" of `dir`.
/// It starts its core only with a data folder it can write (its call history) and iterates
/// it only while reading a terminal, so it runs under script(1) with a home of its own; one
/// transport on a random port, the others off, and its media on random ports; its calls go
/// through the PBX too.
/// `extraArgs` go to linphonec ("-a" answers).
std::unique_ptr<PeerProcess> startLinphonec(const PhoneAccount& account, const std::filesystem::path& dir,
                                            const std::vector<std::string>& extraArgs = {});

/// A mono 16-bit 8 kHz WAV file of a 440 Hz tone lasting `seconds`: the phones' sound
/// source where no sound device exists.
void writeToneWav(const std::filesystem::path& path, int seconds);

} // namespace Vantrel::e2e
