#include "pbx/cdr/CallRating.hpp"

#include <strings.h>

namespace VantPBX {
namespace {

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

std::uint64_t billingUnits(std::uint64_t talkTime, std::int32_t timeUnit) noexcept
{
    if (talkTime == 0 || timeUnit <= 0) {
        return 0;
    }
    const auto unit = static_cast<std::uint64_t>(timeUnit);
    return talkTime / unit + (talkTime % unit != 0 ? 1 : 0);
}

void RateTable::put(Vantrel::TariffRecord rate)
{
    auto prefix = rate.prefix;
    mRates.insert_or_assign(std::move(prefix), std::move(rate));
}

void RateTable::remove(const std::string& prefix) { mRates.erase(prefix); }

const Vantrel::TariffRecord* RateTable::longestPrefix(std::string_view number) const
{
    for (std::size_t length = number.size(); length > 0; --length) {
        if (auto it = mRates.find(number.substr(0, length)); it != mRates.end()) {
            return &it->second;
        }
    }
    return nullptr;
}

bool RateTable::lookup(std::string_view inboundNumber, std::string_view outboundNumber, std::string_view direction,
                       Match& out) const
{
    const bool both = equalsNoCase(direction, "inbound2outbound");
    if ((both || equalsNoCase(direction, "inbound")) && !inboundNumber.empty()) {
        if (const auto* r = longestPrefix(inboundNumber)) {
            out.inbound = true;
            out.inboundPrefix = r->prefix;
            out.inRate = r->inboundRate;
        }
    }
    if ((both || equalsNoCase(direction, "outbound")) && !outboundNumber.empty()) {
        if (const auto* r = longestPrefix(outboundNumber)) {
            out.outbound = true;
            out.outboundPrefix = r->prefix;
            out.outRate = r->outboundRate;
        }
    }
    return out.inbound || out.outbound;
}

RatedCall RateTable::rate(std::string_view inboundNumber, std::string_view outboundNumber, std::string_view direction,
                          std::uint64_t talkTime, std::int32_t timeUnit) const
{
    RatedCall call;
    call.direction = std::string(direction);
    const auto units = static_cast<double>(billingUnits(talkTime, timeUnit));
    Match m;
    if (!inboundNumber.empty() && !outboundNumber.empty()) {
        call.direction = "inbound2outbound";
        if (lookup(inboundNumber, outboundNumber, call.direction, m) && timeUnit > 0) {
            if (m.inRate > 0 && !m.inboundPrefix.empty()) {
                call.callPrefix = m.inboundPrefix;
                call.cost += units * m.inRate;
                call.rate += m.inRate;
            }
            if (m.outRate > 0 && !m.outboundPrefix.empty()) {
                if (!call.callPrefix.empty()) {
                    call.callPrefix += '+';
                }
                call.callPrefix += m.outboundPrefix;
                call.cost += units * m.outRate;
                call.rate += m.outRate;
            }
        }
    } else if (!inboundNumber.empty() && equalsNoCase(direction, "inbound")) {
        if (lookup(inboundNumber, {}, direction, m) && m.inbound) {
            call.callPrefix = m.inboundPrefix;
            if (timeUnit > 0 && m.inRate > 0 && !m.inboundPrefix.empty()) {
                call.rate = m.inRate;
                call.cost = units * m.inRate;
            }
        }
    } else if (!outboundNumber.empty() && equalsNoCase(direction, "outbound")) {
        if (lookup({}, outboundNumber, direction, m) && m.outbound && timeUnit > 0 && m.outRate > 0 &&
            !m.outboundPrefix.empty()) {
            call.callPrefix = m.outboundPrefix;
            call.rate = m.outRate;
            call.cost = units * m.outRate;
        }
    }
    return call;
}

} // namespace VantPBX
