/*
 * Runs SIP phone programs as child processes and prepares the files they work from. The two start
 * functions write a phone's configuration into a directory, build its command and hand both to a
 * PeerProcess, which spawns it with a file as its output and a pipe as its input. The process id
 * is the state that the methods share: positive while a child is still to be reaped, -1 otherwise.
 * Both running() and stop() reap, so either may end that state. The tone writer stands apart and
 * only produces a sound file.
 */
#include "tests/pbx/PeerProcess.hpp"

#include "common/util/testing/FreePort.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>

extern char** environ;

namespace Vantrel::e2e {

PeerProcess::PeerProcess(const std::vector<std::string>& args, std::string outputPath)
    : mOutputPath(std::move(outputPath))
{
    // The pointers borrow from `args`, which outlives the spawn call; the null entry ends the list
    // as exec requires.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child except for the copy made on descriptor
    // 0, and out of other phones that this process spawns. On failure both members stay -1, so
    // started() is false and send() does nothing.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, mOutputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Has to follow the open of descriptor 1: standard error then shares its file offset, and the
    // two streams do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    // The program is looked up in PATH. A failed spawn may leave the pid unspecified, hence the
    // reset that started() relies on.
    if (posix_spawnp(&mPid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        mPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[0]);
    mStdin = pipeFds[1];
}

PeerProcess::~PeerProcess()
{
    // Stops the child before its input closes, so it ends by signal and not by reading an end of
    // file.
    stop(std::chrono::seconds(5));
    if (mStdin >= 0)
        ::close(mStdin);
}

bool PeerProcess::running()
{
    if (mPid <= 0)
        return false;
    int status = 0;
    // WNOHANG gives 0 while the child lives and its pid once it has ended. That call also reaps
    // it, after which the system may reuse the number, so it must be forgotten before anything
    // signals it again.
    if (::waitpid(mPid, &status, WNOHANG) == mPid) {
        mPid = -1;
        return false;
    }
    return true;
}

void PeerProcess::send(const std::string& line)
{
    if (mStdin < 0)
        return;
    // Command and line break go out in one write, so the phone gets the whole line at once.
    const std::string text = line + "\n";
    (void)!::write(mStdin, text.data(), text.size());
}

std::string PeerProcess::output() const
{
    // Opened afresh on each call, so a polling test sees what was added since; a file that cannot
    // be opened gives an empty string.
    std::ifstream in(mOutputPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void PeerProcess::stop(std::chrono::milliseconds deadline)
{
    if (mPid <= 0)
        return;
    ::kill(mPid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + deadline;
    // Polling through running() reaps the child as soon as it ends. The poll() without descriptors
    // is just a 20 ms sleep, so a 5 s deadline means at most about 250 checks.
    while (std::chrono::steady_clock::now() < end) {
        if (!running())
            return;
        ::poll(nullptr, 0, 20);
    }
    ::kill(mPid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait may block without a deadline.
    int status = 0;
    ::waitpid(mPid, &status, 0);
    mPid = -1;
}

namespace {

void writeText(const std::filesystem::path& path, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the phone starts. The mode is limited to the owner because the account files hold a
    // password.
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), 0600);
}

} // namespace

std::unique_ptr<PeerProcess> startBaresip(const PhoneAccount& account, const std::filesystem::path& dir,
                                          const std::string& extraConfig, const std::string& accountParams,
                                          const std::vector<std::string>& extraArgs)
{
    std::filesystem::create_directories(dir);
    const std::uint16_t port = test::freeTcpAndUdpPort();
    // `extraConfig` comes last and is appended as it is, so its lines bring their own line breaks.
    writeText(dir / "config", "sip_listen 127.0.0.1:" + std::to_string(port) +
                                  "\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\nmodule_app account.so\n" +
                                  (account.caFile.empty() ? "" : "sip_cafile " + account.caFile + "\n") + extraConfig);
    // `accountParams` directly follows "regint=600" and so must begin with a semicolon, as in
    // ";answermode=auto".
    writeText(dir / "accounts", "<sip:" + account.user + "@" + account.domain + ";transport=" + account.transport +
                                    ">;auth_pass=" + account.password + ";outbound=\"sip:127.0.0.1:" +
                                    std::to_string(account.proxyPort) + ";transport=" + account.transport +
                                    "\";regint=600" + accountParams + "\n");
    std::vector<std::string> args{"baresip", "-f", dir.string()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return std::make_unique<PeerProcess>(args, (dir / "output.log").string());
}

std::unique_ptr<PeerProcess> startLinphonec(const PhoneAccount& account, const std::filesystem::path& dir,
                                            const std::vector<std::string>& extraArgs)
{
    std::filesystem::create_directories(dir / "home" / ".local" / "share" / "linphone");
    // Gives -1 (random port) to the account's transport and 0 (off) to the others: "tcp" yields
    // sip_port=0, sip_tcp_port=-1, sip_tls_port=0.
    const auto port = [&](const char* transport) { return account.transport == transport ? "-1" : "0"; };
    // The server is reached by address: the certificate must chain to the given one, its
    // name is not compared.
    const std::string tls =
        account.caFile.empty() ? "" : "root_ca=" + account.caFile + "\nverify_server_certs=1\nverify_server_cn=0\n";
    // IPv4 only: on a host with an IPv6 address it would offer that in its SDP (the
    // migration flag keeps it from dropping the key at start). Media on a random port, as
    // its SIP: on its fixed default (7078) a second linphonec on the host, of another test
    // process, binds the same port beside it (the address is shared) and one of the two
    // gets all the other's RTP.
    writeText(dir / "linphonerc", std::string("[rtp]\naudio_rtp_port=-1\n[sip]\nipv6_migration_done=1\nuse_ipv6=0\n") +
                                      "sip_port=" + port("udp") + "\nsip_tcp_port=" + port("tcp") +
                                      "\nsip_tls_port=" + port("tls") + "\n" + tls +
                                      "default_proxy=0\n[proxy_0]\nreg_proxy=<sip:127.0.0.1:" +
                                      std::to_string(account.proxyPort) + ";transport=" + account.transport +
                                      ">\nreg_route=<sip:127.0.0.1:" + std::to_string(account.proxyPort) +
                                      ";transport=" + account.transport + ";lr>\nreg_identity=<sip:" + account.user + "@" + account.domain +
                                      ">\nreg_expires=600\nreg_sendregister=1\n[auth_info_0]\nusername=" +
                                      account.user + "\npasswd=" + account.password + "\ndomain=" +
                                      account.domain + "\n");
    // This is a shell command line, not an argument list: HOME is set for linphonec alone, and the
    // shell splits the rest at spaces.
    std::string command = "HOME=" + (dir / "home").string() + " linphonec -c " + (dir / "linphonerc").string() +
                          " -d 6 -l " + (dir / "linphonec.log").string();
    for (const auto& a : extraArgs)
        command += " " + a;
    // The pid held is that of script, which gives linphonec its terminal. Its -f flushes after
    // each write, so output() is current while the phone runs; the typescript itself goes to
    // /dev/null.
    return std::make_unique<PeerProcess>(std::vector<std::string>{"script", "-qfec", command, "/dev/null"},
                                         (dir / "output.log").string());
}

void writeToneWav(const std::filesystem::path& path, int seconds)
{
    constexpr std::uint32_t kRate = 8000;
    const std::uint32_t samples = kRate * static_cast<std::uint32_t>(seconds);
    const std::uint32_t dataBytes = samples * 2;
    std::string wav;
    // WAV numbers are little-endian whatever the host: 8000 (0x1f40) becomes the bytes 40 1f 00
    // 00.
    const auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            wav.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    const auto put16 = [&](std::uint16_t v) {
        wav.push_back(static_cast<char>(v & 0xff));
        wav.push_back(static_cast<char>(v >> 8));
    };
    wav += "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8, plus the data.
    // One second has 16000 data bytes, so 16036.
    put32(36 + dataBytes);
    wav += "WAVEfmt ";
    put32(16);
    put16(1);           // PCM
    put16(1);           // mono
    put32(kRate);
    put32(kRate * 2);   // bytes per second
    put16(2);           // block align
    put16(16);          // bits per sample
    wav += "data";
    put32(dataBytes);
    // The sample goes through a signed type first, since converting a negative double straight to
    // unsigned is undefined; -8000 is stored as 0xe0c0. The peak of 8000 stays well below the
    // 16-bit limit of 32767.
    for (std::uint32_t i = 0; i < samples; ++i)
        put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(
            8000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / kRate))));
    std::ofstream(path, std::ios::binary) << wav;
}

} // namespace Vantrel::e2e
