#pragma once

#include <cstdint>
#include <string>

namespace Vantrel {

/// A call queue with its hidden ring group (tables `call_queue` and `ringgrp`).
struct CallQueueRecord {
    std::string number;
    std::string name;
    std::string password;
    std::string ringGroupNumber;
    std::string ringGroupName;
    bool skipBusyAgents = false;
    std::int32_t ringTime = 20;
    std::uint16_t ringStrategy = 1;
    std::uint16_t destAction = 1;
    std::string destValue;
    std::string musicOnHold;
    bool enablePrompt = false;
    bool enableFullIntro = false;
    std::string introPrompt;
    std::int32_t maxWaitTime = 0;
    std::int32_t maxCaller = 0;
    bool enablePlayPosition = false;
    std::int32_t playPositionInterval = 10;
};

struct CallQueueSummary {
    std::string number;
    std::string name;
    std::uint16_t ringStrategy = 1;
};

} // namespace Vantrel
