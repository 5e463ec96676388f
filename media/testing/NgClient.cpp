#include "media/testing/NgClient.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <thread>

namespace Vantrel::media::testing {

NgClient::NgClient(std::string host, std::uint16_t port) : mHost(std::move(host)), mPort(port) {}

NgClient::~NgClient()
{
    if (mFd >= 0)
        ::close(mFd);
}

bool NgClient::open()
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(mPort);
    if (::inet_pton(AF_INET, mHost.c_str(), &to.sin_addr) != 1 || (ntohl(to.sin_addr.s_addr) >> 24) != 127) {
        mLastError = "the ng relay must be on a loopback address";
        return false;
    }
    mFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (mFd < 0)
        return false;
    timeval timeout{0, 500'000};
    ::setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return ::connect(mFd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

bool NgClient::waitReady(std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const auto reply = request("ping", {});
        if (const auto it = reply.find("result"); it != reply.end() && it->second == "pong")
            return true;
        // Only between attempts of a program that is still starting; the receive above
        // already waits half a second when nothing answers.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

std::map<std::string, std::string> NgClient::request(const std::string& command, BencodeDict members)
{
    members.set("command", command);
    const std::string cookie = std::to_string(::getpid()) + "c" + std::to_string(++mCookie);
    const std::string message = cookie + " " + members.encode();
    for (int attempt = 0; attempt < 3 && mFd >= 0; ++attempt) {
        if (::send(mFd, message.data(), message.size(), 0) < 0)
            break;
        std::array<char, 65536> reply{};
        for (;;) {
            const auto n = ::recv(mFd, reply.data(), reply.size(), 0);
            if (n <= 0)
                break;  // timed out: send again
            const std::string_view text(reply.data(), static_cast<std::size_t>(n));
            if (text.substr(0, cookie.size() + 1) != cookie + " ")
                continue;  // a late answer to an earlier attempt
            auto members = bdecodeTexts(text.substr(cookie.size() + 1));
            if (!members) {
                mLastError = "malformed reply to " + command;
                return {};
            }
            if (const auto it = members->find("error-reason"); it != members->end())
                mLastError = it->second;
            return *members;
        }
    }
    mLastError = "no reply to " + command;
    return {};
}

std::string NgClient::offer(const std::string& callId, const std::string& sdp, const BencodeDict& extra)
{
    BencodeDict members = extra;
    members.set("call-id", callId).set("from-tag", kFromTag).set("sdp", sdp);
    auto reply = request("offer", members);
    return reply["result"] == "ok" ? reply["sdp"] : std::string();
}

std::string NgClient::answer(const std::string& callId, const std::string& sdp, const BencodeDict& extra)
{
    BencodeDict members = extra;
    members.set("call-id", callId).set("from-tag", kFromTag).set("to-tag", kToTag).set("sdp", sdp);
    auto reply = request("answer", members);
    return reply["result"] == "ok" ? reply["sdp"] : std::string();
}

void NgClient::remove(const std::string& callId)
{
    (void)request("delete", BencodeDict().set("call-id", callId).set("from-tag", kFromTag));
}

std::uint16_t NgClient::audioPort(const std::string& sdp)
{
    const auto at = sdp.find("m=audio ");
    if (at == std::string::npos)
        return 0;
    const long port = std::strtol(sdp.c_str() + at + 8, nullptr, 10);
    return port > 0 && port < 65536 ? static_cast<std::uint16_t>(port) : 0;
}

int NgClient::payloadTypeOf(const std::string& sdp, const std::string& encoding)
{
    for (std::size_t at = sdp.find("a=rtpmap:"); at != std::string::npos; at = sdp.find("a=rtpmap:", at + 1)) {
        char* end = nullptr;
        const long pt = std::strtol(sdp.c_str() + at + 9, &end, 10);
        if (end == nullptr || *end != ' ')
            continue;
        const std::string_view rest(end + 1);
        // Case-insensitive prefix: the encoding name's case is free (RFC 4566 section 6).
        if (rest.size() >= encoding.size()) {
            bool same = true;
            for (std::size_t i = 0; i < encoding.size() && same; ++i)
                same = std::tolower(static_cast<unsigned char>(rest[i])) == std::tolower(static_cast<unsigned char>(encoding[i]));
            if (same)
                return static_cast<int>(pt);
        }
    }
    return -1;
}

} // namespace Vantrel::media::testing
