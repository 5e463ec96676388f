#pragma once

#include <cstdint>
#include <string>

namespace Vantrel {

/// Connection settings of the data-access layer: PostgreSQL pool and Redis host.
/// Plain value; the caller owns it.
struct DBSettings {
    std::string database;            // "vorn" in every program
    std::string hostAddress;         // numeric address of PostgreSQL and Redis
    std::int32_t port = 0;           // PostgreSQL port
    std::string user;
    std::string password;
    std::uint16_t maxConnections = 0;
    std::uint16_t initialConnections = 0;
    /// How long a borrower waits for a pooled connection when all are lent; 0 refuses at once.
    std::uint32_t acquireWaitMs = 3000;
    std::uint8_t flag = 1;           // not read by this layer
    std::uint32_t number = 10;       // not read by this layer
};

/// System-wide object counts, in the column order of `retrieve_public_usage`.
/// Counter numbers (used by the cache and by counter updates) are 1..5 in member order.
struct PublicUsage {
    std::uint32_t tenants = 0;          // "tenant_num", counter 1
    std::uint32_t confServers = 0;      // "conf_num", counter 2
    std::uint32_t mediaServers = 0;     // "media_num", counter 3
    std::uint32_t transports = 0;       // "transport_num", counter 4
    std::uint32_t aclEntries = 0;       // "acl_num", counter 5

    /// The member behind counter number 1..5, or nullptr for any other number.
    [[nodiscard]] std::uint32_t* counter(int number) noexcept;
    [[nodiscard]] const std::uint32_t* counter(int number) const noexcept
    {
        return const_cast<PublicUsage*>(this)->counter(number);
    }
};

/// Object counts of one tenant, in the column order of `retrieve_private_usage`.
/// Member order and counter numbers differ for members 2 to 6; `counter` maps numbers to members.
struct PrivateUsage {
    std::uint32_t extensions = 0;       // "normal_ext", counter 1
    std::uint32_t ringGroups = 0;       // "ring_group", counter 3
    std::uint32_t callQueues = 0;       // "call_queue", counter 4
    std::uint32_t confRooms = 0;        // "conf_room", counter 6
    std::uint32_t ivrs = 0;             // "ivr", counter 5
    std::uint32_t extGroups = 0;        // "extgrp", counter 2
    std::uint32_t inboundRules = 0;     // "inrule", counter 7
    std::uint32_t outboundRules = 0;    // "outrule", counter 8
    std::uint32_t providers = 0;        // "provider", counter 9
    std::uint32_t tariffs = 0;          // "tariff", counter 10
    std::uint32_t blacklist = 0;        // "blacklist", counter 11
    std::uint32_t callReports = 0;      // "call_report", counter 12
    std::uint32_t callLogs = 0;         // "call_log", counter 13

    /// The member behind counter number 1..13, or nullptr for any other number.
    [[nodiscard]] std::uint32_t* counter(int number) noexcept;
    [[nodiscard]] const std::uint32_t* counter(int number) const noexcept
    {
        return const_cast<PrivateUsage*>(this)->counter(number);
    }
};

} // namespace Vantrel
