#pragma once

#include "pbx/b2bua/TargetList.hpp"
#include "sip/message/Uri.hpp"

#include <cstdint>
#include <vector>

namespace VantPBX {

/// How a group rings its members.
enum class RingStrategy : std::int32_t {
    Simultaneous = 1,
    HuntFixedOrder = 2,
    HuntCyclic = 3,
    HuntLeastWorked = 4,
    Page = 5,
};

/// What a group does when nobody answered (`dest_action`).
enum class NoAnswerAction : std::int32_t {
    EndCall = 1,
    ConnectToExtension = 2,
    ConnectToRingGroup = 3,
    ConnectToVirtualReceptionist = 4,
    VoiceMailForExtension = 5,
    ConnectToExternalNumber = 6,
    Repeat = 7,
    ConnectToCallQueue = 8,
};

/// `RingGroupConfig::noAnswerMode` values.
inline constexpr std::int32_t kNoAnswerNone = 0;
inline constexpr std::int32_t kNoAnswerRepeat = 1;
inline constexpr std::int32_t kNoAnswerForward = 2;

/// One member of a group with its hunting times (seconds since 1970, 0: never).
struct GroupMember {
    sip::Uri uri;
    std::uint64_t lastCalled = 0;
    std::uint64_t lastAnswered = 0;
};

/// One ring group as the PBX rings it. Shared by the manager's table and the target lists
/// of the calls ringing it, so a call keeps the configuration it started with when the
/// group is replaced. Thread: dialog layer only (the member times change there).
struct GroupConfig final : RingGroupConfig {
    bool skipBusy = false;
    std::vector<GroupMember> members;
    sip::Uri noAnswerUri;          // empty when the action names no destination
    std::int32_t noAnswerAction = 0;
    bool callQueue = false;

    [[nodiscard]] RingStrategy ringStrategy() const noexcept { return static_cast<RingStrategy>(strategy); }
    /// The member with `uri`, or null.
    [[nodiscard]] GroupMember* member(const sip::Uri& uri)
    {
        for (auto& m : members)
            if (m.uri.equals(uri))
                return &m;
        return nullptr;
    }
};

} // namespace VantPBX
