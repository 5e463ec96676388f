#include "sipua/media/VantDevice.hpp"

#include "media/engine/VoiceEngine.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace Vantrel {

namespace {

void copyText(char* buffer, std::size_t size, const char* text)
{
    if (buffer == nullptr || size == 0)
        return;
    std::snprintf(buffer, size, "%s", text);
}

/// The host's first non-loopback address of the family.
bool firstAddress(int family, char* text, std::size_t size)
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != family)
            continue;
        if (family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            if (ntohl(v4->sin_addr.s_addr) >> 24 == 127)
                continue;
            found = ::inet_ntop(AF_INET, &v4->sin_addr, text, static_cast<socklen_t>(size)) != nullptr;
        } else {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr))
                continue;
            // Eight groups of four hexadecimal digits, leading zeros kept.
            char full[40];
            const std::uint8_t* b = v6->sin6_addr.s6_addr;
            std::snprintf(full, sizeof full, "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x",
                          b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                          b[15]);
            copyText(text, size, full);
            found = true;
        }
    }
    ::freeifaddrs(list);
    return found;
}

} // namespace

int VantDevice::getRecordingDeviceName(int, char* name, char* id)
{
    copyText(name, 128, "");
    copyText(id, 128, "");
    return 0;
}

int VantDevice::getPlayoutDeviceName(int, char* name, char* id)
{
    copyText(name, 128, "");
    copyText(id, 128, "");
    return 0;
}

int VantDevice::setSpeakerVolume(unsigned int volume)
{
    if (volume >= 256)
        return kVolumeOutOfRange;
    if (mEngine != nullptr)
        (void)mEngine->SetSpeakerVolume(volume);
    return 0;
}

unsigned int VantDevice::getSpeakerVolume()
{
    unsigned int volume = 0;
    if (mEngine == nullptr || mEngine->GetSpeakerVolume(volume) != 0)
        return 0;
    while (volume > 255)
        volume /= 2;
    return volume;
}

int VantDevice::setSystemOutputMute(bool mute)
{
    mOutputMute = mute;
    return 0;
}

int VantDevice::setMicVolume(unsigned int volume)
{
    if (volume >= 256)
        return kVolumeOutOfRange;
    mMicVolume = volume;
    return 0;
}

unsigned int VantDevice::getMicVolume()
{
    return mMicVolume;
}

int VantDevice::setSystemInputMute(bool mute)
{
    mInputMute = mute;
    return 0;
}

bool VantDevice::getLocalIpv4Text(char* buffer, std::size_t size)
{
    copyText(buffer, size, "127.0.0.1");
    char text[INET_ADDRSTRLEN];
    if (!firstAddress(AF_INET, text, sizeof text))
        return false;
    copyText(buffer, size, text);
    return true;
}

bool VantDevice::getLocalIpv6Text(char* buffer, std::size_t size)
{
    copyText(buffer, size, "::");
    char text[48];
    if (!firstAddress(AF_INET6, text, sizeof text))
        return false;
    copyText(buffer, size, text);
    return true;
}

int VantDevice::getNumOfHostAddresses()
{
    char host[256];
    if (::gethostname(host, sizeof host) != 0)
        return 0;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host, nullptr, nullptr, &list) != 0)
        return 0;
    int count = 0;
    for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next)
        ++count;
    ::freeaddrinfo(list);
    return count;
}

} // namespace Vantrel
