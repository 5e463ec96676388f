#include "sipua/session/StunSocketPair.hpp"

#include "sip/transport/Stun.hpp"

#include <array>
#include <random>
#include <string_view>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Vantrel {
namespace {

constexpr std::size_t kTransactionIdLength = 12;
constexpr std::size_t kLargestAnswer = 1500;

/// Closes the socket it holds unless released.
class OwnedSocket {
public:
    explicit OwnedSocket(int socket) : mSocket(socket) {}
    ~OwnedSocket()
    {
        if (mSocket >= 0)
            ::close(mSocket);
    }
    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;
    [[nodiscard]] int get() const { return mSocket; }
    int release()
    {
        const int socket = mSocket;
        mSocket = -1;
        return socket;
    }

private:
    int mSocket;
};

/// The server's first address of the family, connected to so that only its answers arrive.
bool connectTo(int socket, const std::string& server, int serverPort, bool ipv4)
{
    addrinfo hints{};
    hints.ai_family = ipv4 ? AF_INET : AF_INET6;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(serverPort);
    if (::getaddrinfo(server.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr)
        return false;
    const bool connected = ::connect(socket, found->ai_addr, found->ai_addrlen) == 0;
    ::freeaddrinfo(found);
    return connected;
}

std::string newTransactionId()
{
    static thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> byte(0, 255);
    std::string id(kTransactionIdLength, '\0');
    for (auto& c : id)
        c = static_cast<char>(byte(random));
    return id;
}

/// Waits up to `wait` for the success answer to the request with this id; answers to
/// an earlier request of ours (another id) are read over.
bool awaitAnswer(int socket, std::string_view transactionId, std::chrono::milliseconds wait, StunSocketPair& out)
{
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{socket, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return false;
        std::array<char, kLargestAnswer> answer{};
        const ssize_t length = ::recv(socket, answer.data(), answer.size(), 0);
        if (length < 0)
            continue;   // a refusal (ICMP) left from the send: the wait goes on
        const std::string_view datagram(answer.data(), static_cast<std::size_t>(length));
        boost::asio::ip::address mapped;
        std::uint16_t mappedPort = 0;
        if (datagram.size() < 20 || datagram.substr(8, kTransactionIdLength) != transactionId ||
            !sip::stun::mappedAddress(datagram, mapped, mappedPort) || mappedPort == 0)
            continue;
        out.mappedAddress = mapped.to_string();
        out.mappedPort = mappedPort;
        return true;
    }
}

}  // namespace

int openBoundUdpSocket(int port, bool ipv4)
{
    const int socket = ::socket(ipv4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return -1;
    sockaddr_storage address{};
    socklen_t length = 0;
    if (ipv4) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_ANY);
        v4.sin_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof v4;
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_any;
        v6.sin6_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof v6;
    }
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

bool openStunSocketPair(const std::string& server, int serverPort, int rtpPort, int rtcpPort, bool ipv4, StunSocketPair& out,
                        const StunTiming& timing)
{
    if (server.empty() || serverPort <= 0 || serverPort > 65535 || rtpPort <= 0 || rtpPort > 65535 ||
        rtcpPort <= 0 || rtcpPort > 65535 || rtcpPort == rtpPort)
        return false;
    OwnedSocket rtp(openBoundUdpSocket(rtpPort, ipv4));
    OwnedSocket rtcp(openBoundUdpSocket(rtcpPort, ipv4));
    if (rtp.get() < 0 || rtcp.get() < 0 || !connectTo(rtp.get(), server, serverPort, ipv4))
        return false;
    StunSocketPair found;
    auto wait = timing.firstWait;
    for (int attempt = 0; attempt < timing.attempts; ++attempt, wait *= 2) {
        const std::string id = newTransactionId();
        const std::string request = sip::stun::bindingRequest(id);
        if (::send(rtp.get(), request.data(), request.size(), 0) < 0)
            continue;   // refused by an earlier ICMP answer: sent again next time
        if (awaitAnswer(rtp.get(), id, wait, found)) {
            // The RTP socket is freed of its peer so that the media engine's later socket on the
            // same port, and anything it receives meanwhile, are not limited to the STUN server.
            sockaddr unspecified{};
            unspecified.sa_family = AF_UNSPEC;
            (void)::connect(rtp.get(), &unspecified, sizeof unspecified);
            found.rtpSocket = rtp.release();
            found.rtcpSocket = rtcp.release();
            out = std::move(found);
            return true;
        }
    }
    return false;
}

}  // namespace Vantrel
