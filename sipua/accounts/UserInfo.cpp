#include "sipua/accounts/UserInfo.hpp"

#include "common/crypto/MD5.hpp"
#include "sip/dum/ClientRegistration.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <thread>

namespace Vantrel {
namespace {

constexpr std::uint64_t kStunAnswerMaxAgeMs = 60000;
constexpr std::uint64_t kStunWaitMs = 3000;
constexpr sip::Millis kStunPollInterval{50};
constexpr int kStunAttempts = 2;

std::string localHostName()
{
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0)
        return {};
    return name.data();
}

/// The first IPv4 address of host, as the STUN server's address.
std::optional<boost::asio::ip::address> firstIpv4(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const boost::asio::ip::address_v4 address(ntohl(in->sin_addr.s_addr));
    ::freeaddrinfo(found);
    return boost::asio::ip::address(address);
}

}  // namespace

std::string instanceIdFor(std::string_view text)
{
    std::string hex = MD5::hexDigest(text);
    for (char& c : hex)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "<urn:uuid:" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20, 12) + ">";
}

UserInfo::UserInfo(const std::shared_ptr<sip::UserProfile>& masterProfile, const sip::Clock* clock, StunPause pause)
    : profile(std::make_shared<ExtensionProfile>(masterProfile)),
      mClock(clock ? *clock : sip::SteadyClock::instance()),
      mPause(pause ? std::move(pause) : StunPause([](sip::Millis ms) { std::this_thread::sleep_for(ms); }))
{
    setInstanceId(std::nullopt);
}

void UserInfo::setInstanceId(const std::optional<std::string>& text)
{
    profile->instanceId = instanceIdFor(text ? *text : localHostName());
}

std::uint64_t UserInfo::nowMs() const
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<sip::Millis>(mClock.now().time_since_epoch()).count());
}

bool UserInfo::sendStunRequest(StunProbe& probe)
{
    const auto address = firstIpv4(stunServer);
    if (!address || stunServerPort <= 0 || stunServerPort > 65535)
        return false;
    sip::Tuple server;
    server.address = *address;
    server.port = static_cast<std::uint16_t>(stunServerPort);
    server.transport = sip::TransportType::Udp;
    if (!probe.sendBindingRequest(server))
        return false;
    stunRequestTime = nowMs();
    return true;
}

std::optional<sip::Tuple> UserInfo::queryStunMappedAddress(StunProbe& probe)
{
    if (!probe.isDatagram())
        return std::nullopt;
    if (!probe.mappedAddress() || nowMs() - stunRequestTime > kStunAnswerMaxAgeMs)
        (void)sendStunRequest(probe);
    while (!probe.mappedAddress() && nowMs() - stunRequestTime < kStunWaitMs)
        mPause(kStunPollInterval);
    stunRequestTime = 0;
    return probe.mappedAddress();
}

void UserInfo::buildContact(StunProbe* probe)
{
    if (!probe || !boost::iequals(transport, "UDP") || stunServer.empty())
        return;
    for (int attempt = 0; attempt < kStunAttempts; ++attempt) {
        const auto mapped = queryStunMappedAddress(*probe);
        if (!mapped || mapped->address.is_unspecified())
            continue;
        sip::Uri contact;
        contact.scheme = "sip";
        contact.host = mapped->address.is_v6() ? "[" + mapped->address.to_string() + "]" : mapped->address.to_string();
        contact.port = mapped->port;
        profile->overrideHostAndPort = contact;
        return;
    }
}

std::vector<sip::NameAddr> UserInfo::getRegisteredContacts() const
{
    if (const sip::ClientRegistration* registration = registrationHandle.get())
        return registration->allContacts();
    return {profile->defaultFrom};
}

}  // namespace Vantrel
