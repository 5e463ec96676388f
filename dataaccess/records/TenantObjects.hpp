#pragma once

#include <cstdint>
#include <string>

namespace Vantrel {

struct ExtensionGroupRecord {
    std::string id;
    std::string name;
    std::string description;
    bool enableIntercom = false;
    bool enableExternal = true;
    bool enableConsoleAccess = false;
};

struct ExtensionGroupSummary {
    std::string id;
    std::string name;
    bool enableIntercom = false;
    bool enableExternal = true;
    bool enableConsoleAccess = true;
};

struct RingGroupRecord {
    std::string number;
    std::string name;
    bool skipBusyMembers = false;
    std::int32_t ringTime = 20;
    std::uint16_t ringStrategy = 1;
    std::uint16_t destAction = 1;
    std::string destValue;
};

struct RingGroupSummary {
    std::string number;
    std::string name;
    std::int32_t ringTime = 20;
    std::uint16_t ringStrategy = 1;
};

/// A virtual receptionist.
struct IvrRecord {
    std::string number;
    std::string name;
    std::string password;
};

struct IvrSummary {
    std::string number;
    std::string name;
};

/// A billing rate; also its own list view.
struct TariffRecord {
    std::string prefix;
    std::string description;
    double inboundRate = 0.0;
    double outboundRate = 0.0;
};

struct BlacklistRecord {
    std::string number;
    std::string description;
};

} // namespace Vantrel
