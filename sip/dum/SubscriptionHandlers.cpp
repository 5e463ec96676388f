#include "sip/dum/SubscriptionHandlers.hpp"

#include "sip/util/Text.hpp"

#include <array>

namespace sip {

namespace {

constexpr std::array<std::string_view, 8> kReasons{"",        "deactivated", "probation", "rejected",
                                                   "timeout", "giveup",      "noresource", "invariant"};

} // namespace

std::string_view toString(SubscriptionState state) noexcept
{
    switch (state) {
    case SubscriptionState::Init: return "init";
    case SubscriptionState::Pending: return "pending";
    case SubscriptionState::Active: return "active";
    case SubscriptionState::Waiting: return "waiting";
    case SubscriptionState::Terminated: return "terminated";
    }
    return "?";
}

std::string_view toString(SubscriptionEndReason reason) noexcept
{
    const auto index = static_cast<std::size_t>(reason);
    return index < kReasons.size() ? kReasons[index] : "";
}

SubscriptionEndReason subscriptionEndReasonOf(std::string_view text) noexcept
{
    for (std::size_t i = 1; i < kReasons.size(); ++i)
        if (iequals(text, kReasons[i]))
            return static_cast<SubscriptionEndReason>(i);
    return SubscriptionEndReason::None;
}

} // namespace sip
