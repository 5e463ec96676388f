#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vantrel {

/// One target dialled during a call (table `cdr_target`). Times are seconds since 1970 UTC.
struct CdrTargetRecord {
    std::string destination;
    std::uint16_t status = 0;
    std::int64_t addTime = 0;
    std::int64_t answerTime = 0;
    std::int64_t endTime = 0;
    std::int32_t duration = 0;
    std::int32_t failCode = 0;
    std::uint16_t endReason = 0;
    std::int32_t ringTime = 0;
};

/// One call (table `cdr_detail`); `targets` is filled only by full reads.
struct CdrDetailRecord {
    std::string callId;
    std::string caller;
    std::string callee;
    std::string callerDomain;
    std::string calleeDomain;
    std::uint16_t callerType = 0;
    std::uint16_t calleeType = 0;
    std::int64_t startTime = 0;
    std::int64_t answerTime = 0;
    std::int64_t endTime = 0;
    std::int32_t duration = 0;
    std::int32_t failCode = 0;
    std::uint16_t endReason = 0;
    std::string finalDest;
    std::int32_t ringTime = 0;
    std::string callPrefix;
    double rate = 0.0;
    double cost = 0.0;
    std::string direction;
    std::string trunkName;
    std::int32_t timeUnit = 0;
    std::vector<CdrTargetRecord> targets;
};

/// A call record with the name of the tenant it belongs to, as the PBX stores it.
struct TenantCdrRecord {
    std::string tenant;
    CdrDetailRecord row;
};

/// A call report definition (table `call_report`); `argument` holds its JSON parameters.
struct CallReportRecord {
    std::string id;
    std::string name;
    std::uint16_t type = 1;
    std::string argument;
};

struct CallReportSummary {
    std::string id;
    std::string name;
    std::uint16_t type = 1;
};

} // namespace Vantrel
