#pragma once

#include "pbx/b2bua/RouteTarget.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace VantPBX {

/// The ring group's settings a target list consults; the ring-group library extends it
/// (`GroupConfig`) with the members and their hunting times.
struct RingGroupConfig {
    virtual ~RingGroupConfig() = default;

    /// The strategies that ring every member at once.
    static constexpr std::int32_t kSimultaneous = 1;
    static constexpr std::int32_t kPage = 5;

    std::int32_t strategy = 0;        // 5: page
    std::int32_t noAnswerMode = 0;    // 1: keep hunting, 2: go to the no-answer destination
    sip::Uri groupUri;
    std::int32_t ringTime = 0;        // seconds
};

/// The ordered targets of one routing attempt with the attributes the resolvers set
/// (list type, ring time, overflow, direction). Reset before each resolution; some
/// fields (caller identity, mailbox and forward URIs, the hunt counter on request)
/// survive a reset because the ring-group and voicemail steps carry them across re-hunts.
/// Thread: dialog thread only, by its owner; no lock.
class TargetList {
public:
    enum class Kind : std::int32_t { Call = 0, Message = 1, Subscription = 2, ClickToCall = 3, MusicOnHold = 4 };
    static constexpr std::int32_t kInternalDirection = 3;

    explicit TargetList(Kind kind);

    void addTarget(const std::string& callerTenant, const std::string& targetTenant, const sip::Uri& requestUri,
                   const sip::NameAddr& toAor, std::shared_ptr<sip::UserProfile> userProfile,
                   const std::vector<sip::NameAddr>* routes = nullptr,
                   std::optional<sip::Tuple> flow = std::nullopt);
    void reset(bool clearHuntCounter);
    [[nodiscard]] bool wasCalled(const sip::Uri& uri) const;
    void markCalled(const sip::Uri& uri);
    /// A group's re-hunt: the called set starts again (REPEAT).
    void clearCalled() { mCalled.clear(); }
    [[nodiscard]] bool calledEmpty() const noexcept { return mCalled.empty(); }
    /// Before a re-hunt: the targets rung so far are done with; the rest stays.
    void clearTargets() { mTargets.clear(); }

    [[nodiscard]] Kind kind() const noexcept { return mKind; }
    [[nodiscard]] const std::vector<RouteTarget>& targets() const noexcept { return mTargets; }
    [[nodiscard]] std::size_t targetCapacity() const noexcept { return mTargets.capacity(); }

    std::int32_t mListType = 0;       // 0 ordinary, 1 page, 2 ring group
    std::int32_t ringTime = 0;        // seconds; 0: no ring timer
    sip::Uri overflowUri;
    std::shared_ptr<RingGroupConfig> mGroupConfig;   // the ring group's hunting times change
    sip::NameAddr callerIdentity;
    std::int32_t huntCounter = 0;
    std::int32_t directionCode = kInternalDirection;
    bool groupMailbox = false;
    sip::Uri mailboxUri;
    sip::Uri forwardUri;
    bool mailboxHeaderAllowed = true;

private:
    static constexpr std::size_t kReserved = 16;

    Kind mKind;
    std::vector<RouteTarget> mTargets;
    std::vector<sip::Uri> mCalled;   // few entries; compared with RFC 3261 equivalence
};

} // namespace VantPBX
