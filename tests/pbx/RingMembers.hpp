// SIPp phones as the members of a ring group, shared by the PBX's and the gateway's
// end-to-end tests: one that runs its scenarios in turn and one that must not be called.
#pragma once

#include "common/util/testing/FreePort.hpp"
#include "tests/pbx/Sipp.hpp"

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace VantPBX::calltest {

/// The INVITEs a SIPp phone received (its message trace), one text per Call-ID.
inline std::vector<std::string> invitesIn(const fs::path& trace)
{
    const std::string text = readFile(trace);
    std::map<std::string, std::string> byCallId;
    std::size_t at = 0;
    while ((at = text.find("\nINVITE sip:", at)) != std::string::npos) {
        const std::size_t end = text.find("\n\n", at + 1);
        const std::string message = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at);
        std::smatch callId;
        std::regex_search(message, callId, std::regex("Call-ID: *([^\r\n]+)"));
        byCallId.emplace(callId.empty() ? std::string() : std::string(callId[1]), message);
        at += 1;
    }
    std::vector<std::string> out;
    for (auto& [callId, message] : byCallId)
        out.push_back(message);
    return out;
}

/// One member phone: its scenario files run one after the other on one port of
/// 127.0.0.1, `port` or a free one (a phone that rings out the first call and answers
/// the next).
/// Thread: the test's thread; the scenarios run on a thread of its own, joined by
/// `finish` or the destructor.
class RingMember {
public:
    RingMember(const fs::path& folder, std::string number, std::vector<std::string> scenarios,
               std::uint16_t port = 0)
        : mFolder(folder), mNumber(std::move(number)), mPort(port != 0 ? port : Vantrel::test::freeTcpAndUdpPort()),
          mThread([this, scenarios] {
              for (std::size_t i = 0; i < scenarios.size(); ++i) {
                  const std::string name = mNumber + "-" + std::to_string(i);
                  Sipp phone(mFolder, name,
                             {"-sf", scenarios[i], "-i", "127.0.0.1", "-p", std::to_string(mPort), "-m", "1",
                              "-trace_msg", "-message_file", (mFolder / (name + "-msg.txt")).string()});
                  const int code = phone.wait(std::chrono::seconds(180));
                  mResults.push_back(code == 0 ? std::string() : name + ": " + phone.screen() + phone.log());
                  mLogs += phone.log();
              }
          })
    {
    }
    ~RingMember()
    {
        if (mThread.joinable())
            mThread.join();
    }
    RingMember(const RingMember&) = delete;
    RingMember& operator=(const RingMember&) = delete;

    /// Waits for every scenario; the failures, empty when each one ended well.
    std::string finish()
    {
        if (mThread.joinable())
            mThread.join();
        std::string failures;
        for (const auto& r : mResults)
            failures += r;
        return failures;
    }
    /// Every INVITE its scenarios received.
    [[nodiscard]] std::vector<std::string> invites() const
    {
        std::vector<std::string> all;
        for (const auto& file : fs::directory_iterator(mFolder))
            if (file.path().filename().string().rfind(mNumber + "-", 0) == 0 &&
                file.path().string().ends_with("-msg.txt"))
                for (auto& m : invitesIn(file.path()))
                    all.push_back(m);
        return all;
    }
    [[nodiscard]] const std::string& logs() const { return mLogs; }
    [[nodiscard]] std::uint16_t port() const { return mPort; }

private:
    fs::path mFolder;
    std::string mNumber;
    std::uint16_t mPort;
    std::vector<std::string> mResults;
    std::string mLogs;
    std::thread mThread;
};

/// A member phone that must not be called: it runs `scenario` (one that would ring) on
/// `port` or a free one, and its trace shows any INVITE. Stopped with it.
/// Thread: the test's thread.
class UncalledMember {
public:
    UncalledMember(const fs::path& folder, const std::string& number, const std::string& scenario,
                   std::uint16_t port = 0)
        : mTrace(folder / (number + "-silent-msg.txt")), mPort(port != 0 ? port : Vantrel::test::freeTcpAndUdpPort()),
          mPhone(folder, number + "-silent",
                 {"-sf", scenario, "-i", "127.0.0.1", "-p", std::to_string(mPort), "-m", "1", "-trace_msg",
                  "-message_file", mTrace.string()})
    {
    }
    [[nodiscard]] std::size_t invites() const { return invitesIn(mTrace).size(); }
    [[nodiscard]] std::uint16_t port() const { return mPort; }

private:
    fs::path mTrace;
    std::uint16_t mPort;
    Sipp mPhone;
};

} // namespace VantPBX::calltest
