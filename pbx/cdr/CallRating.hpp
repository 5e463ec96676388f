#pragma once

#include "dataaccess/records/TenantObjects.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace VantPBX {

/// Charging units of a call: talk time divided by the tenant's time unit, rounded up.
/// A call nobody talked on costs nothing, and a unit is charged only once it has begun.
[[nodiscard]] std::uint64_t billingUnits(std::uint64_t talkTime, std::int32_t timeUnit) noexcept;

/// What the rating gives the call record.
struct RatedCall {
    std::string callPrefix;
    double rate = 0.0;
    double cost = 0.0;
    std::string direction;
};

/// One tenant's billing rates (table `tariff`) by number prefix; the longest prefix of a
/// number that has a rate decides. Thread: the call-record thread only.
class RateTable {
public:
    struct Match {
        bool inbound = false;
        bool outbound = false;
        std::string inboundPrefix;
        std::string outboundPrefix;
        double inRate = 0.0;
        double outRate = 0.0;
    };

    void put(Vantrel::TariffRecord rate);
    void remove(const std::string& prefix);
    [[nodiscard]] bool empty() const noexcept { return mRates.empty(); }
    [[nodiscard]] std::size_t size() const noexcept { return mRates.size(); }

    /// Looks up the sides the direction names ("inbound", "outbound" or
    /// "inbound2outbound", any case); true when either side found a rate.
    [[nodiscard]] bool lookup(std::string_view inboundNumber, std::string_view outboundNumber,
                              std::string_view direction, Match& out) const;

    /// Prefix, rate and cost of a finished call from the numbers its record holds.
    [[nodiscard]] RatedCall rate(std::string_view inboundNumber, std::string_view outboundNumber,
                                 std::string_view direction, std::uint64_t talkTime, std::int32_t timeUnit) const;

private:
    const Vantrel::TariffRecord* longestPrefix(std::string_view number) const;

    std::map<std::string, Vantrel::TariffRecord, std::less<>> mRates;
};

} // namespace VantPBX
