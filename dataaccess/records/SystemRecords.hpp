#pragma once

#include <cstdint>
#include <string>

namespace Vantrel {

/// A conference server (table `conf_server`).
struct ConfServerRecord {
    std::string name;
    std::uint16_t type = 2;
    std::string ipv4;
    std::string ipv6;
    std::uint32_t port = 8878;
    std::uint32_t maxRooms = 0;
    std::uint32_t maxParticipants = 0;
};

/// A media relay (table `media_server`).
struct MediaServerRecord {
    std::string name;
    std::uint16_t type = 2;
    bool enabled = true;
    std::string ipv4;
    std::string ipv6;
    std::uint32_t port = 8894;
    std::uint32_t maxConcurrent = 2000;
};

struct MediaServerSummary {
    std::string name;
    std::uint16_t type = 2;
    bool enabled = true;
    std::string ipv4;
    std::string ipv6;
    std::uint32_t port = 8894;
};

/// One entry of a transport list.
struct TransportKey {
    std::string protocol;
    std::uint32_t port = 0;
    std::uint32_t status = 0;
};

/// List view of a tenant.
struct TenantSummary {
    std::string name;
    std::string domain;
    bool enabled = true;
    std::string firstName;
    std::string lastName;
    std::string companyName;
    std::uint32_t maxExtensions = 0;
    std::uint32_t maxConcurrentCalls = 0;
};

} // namespace Vantrel
