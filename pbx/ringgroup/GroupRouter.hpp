#pragma once

#include "pbx/b2bua/TargetList.hpp"
#include "pbx/ringgroup/GroupConfig.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace VantPBX {

class RingGroupManager;

/// What expanding a group needs from the call control; every hook runs on the dialog thread.
struct GroupRouteHooks {
    /// A live call leg names `aor` (busy members are skipped when the group asks).
    std::function<bool(const sip::Uri& aor)> isInCall;
    /// The member is in a pager session with the sender (message lists only).
    std::function<bool(const sip::Uri& caller, const sip::Uri& member)> isOnPagerSession;
    /// Adds the member's registrations to `list` (its own forwarding not applied); 0 when
    /// it added some, else the SIP status a caller of the member alone would hear.
    std::function<int(const sip::Uri& member, TargetList& list)> findMemberRoute;
    /// Resolves an overflow destination into `list` as a dialled number is (it may be a group
    /// again); 0 on success.
    std::function<int(const std::string& callId, const sip::NameAddr& caller, const sip::Uri& uri, TargetList& list)>
        resolveTarget;
    /// The voicemail number of the tenant owning `domain`; empty when none.
    std::function<std::string(const std::string& domain)> voicemailNumber;
    /// Seconds since 1970.
    std::function<std::uint64_t()> now;
};

/// Expands a dialled ring group into call targets by the group's strategy, and again at
/// each ring-timer expiry (a re-hunt over the same target list), until the members are
/// exhausted and the group's no-answer action applies (overflow, repeat or nothing).
/// Thread: dialog layer only. Holds the manager by reference; owns nothing else. Answers
/// true when the list holds targets (members, or an overflow destination's).
class GroupRouter {
public:
    /// Overflows and offline forwards of one call stop at this many.
    static constexpr std::int32_t kMaxHunts = 20;

    GroupRouter(RingGroupManager& groups, GroupRouteHooks hooks) : mGroups(groups), mHooks(std::move(hooks)) {}

    [[nodiscard]] bool findGroupRoute(const std::string& callId, const sip::NameAddr& callerIdentity,
                                      const sip::Uri& groupUri, TargetList& list);
    /// `member` of `group` answered: least-worked hunting ranks by this time.
    void memberAnswered(RingGroupConfig& group, const sip::Uri& member);

private:
    [[nodiscard]] bool eligible(const GroupConfig& group, const std::string& label, const GroupMember& member,
                                const sip::NameAddr& callerIdentity, bool hunting, TargetList& scratch);
    [[nodiscard]] bool noTargets(const std::shared_ptr<GroupConfig>& group, const std::string& callId,
                                 const sip::NameAddr& callerIdentity, const sip::Uri& groupUri, TargetList& list);
    [[nodiscard]] std::uint64_t now() const;

    RingGroupManager& mGroups;
    GroupRouteHooks mHooks;
};

} // namespace VantPBX
