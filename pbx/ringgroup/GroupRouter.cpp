#include "pbx/ringgroup/GroupRouter.hpp"

#include "common/log/Logger.hpp"
#include "pbx/ringgroup/RingGroupManager.hpp"

#include <chrono>
#include <limits>

namespace VantPBX {
namespace {

const char* labelOf(RingStrategy strategy)
{
    switch (strategy) {
    case RingStrategy::Page:
        return "PAGE";
    case RingStrategy::HuntFixedOrder:
        return "HUNT_FIXED_ORDER";
    case RingStrategy::HuntCyclic:
        return "HUNT_CYCLIC";
    case RingStrategy::HuntLeastWorked:
        return "HUNT_LEAST_WORKED";
    case RingStrategy::Simultaneous:
        break;
    }
    return "SIMULTANEOUS_RING";
}

bool isHunting(RingStrategy strategy)
{
    return strategy == RingStrategy::HuntFixedOrder || strategy == RingStrategy::HuntCyclic ||
           strategy == RingStrategy::HuntLeastWorked;
}

void appendTargets(const TargetList& from, TargetList& to)
{
    for (const auto& t : from.targets())
        to.addTarget(t.callerTenant, t.targetTenant, t.requestUri, t.toAor, t.userProfile, &t.routes);
}

} // namespace

std::uint64_t GroupRouter::now() const
{
    if (mHooks.now)
        return mHooks.now();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

bool GroupRouter::eligible(const GroupConfig& group, const std::string& label, const GroupMember& member,
                           const sip::NameAddr& callerIdentity, bool hunting, TargetList& scratch)
{
    const std::string prefix = "findGroupRoute[" + group.groupUri.toString() + "]: " + label;
    auto skip = [&](const char* why) {
        VT_LOG_DEBUG << prefix << ", skipping AOR since " << why << member.uri.toString();
        return false;
    };
    if (member.uri.equals(callerIdentity.uri))
        return skip("its ourself: ");
    if (hunting && scratch.wasCalled(member.uri))
        return skip("we already called it: ");
    if (scratch.kind() == TargetList::Kind::Message && mHooks.isOnPagerSession &&
        mHooks.isOnPagerSession(callerIdentity.uri, member.uri))
        return skip("its on a message already with sender: ");
    if (group.skipBusy && mHooks.isInCall && mHooks.isInCall(member.uri))
        return skip("already on a call: ");
    if (!mHooks.findMemberRoute || mHooks.findMemberRoute(member.uri, scratch) != 0)
        return skip("not registered: ");
    return true;
}

bool GroupRouter::findGroupRoute(const std::string& callId, const sip::NameAddr& callerIdentity,
                                 const sip::Uri& groupUri, TargetList& list)
{
    std::shared_ptr<GroupConfig> group = std::dynamic_pointer_cast<GroupConfig>(list.mGroupConfig);
    if (!group) {
        group = mGroups.findGroup(groupUri);
        if (!group)
            return false;
        if (group->noAnswerAction == static_cast<std::int32_t>(NoAnswerAction::VoiceMailForExtension) &&
            mHooks.voicemailNumber) {
            std::string number = mHooks.voicemailNumber(group->groupUri.host);
            if (number.empty() && !list.mailboxUri.host.empty())
                number = mHooks.voicemailNumber(list.mailboxUri.host);
            if (!number.empty()) {
                // The members' INVITEs carry no mailbox header; the overflow's does.
                list.groupMailbox = true;
                list.mailboxHeaderAllowed = false;
                list.mailboxUri = group->noAnswerUri;
            }
        }
    }
    const RingStrategy strategy = group->ringStrategy();
    const std::string label = labelOf(strategy);
    const std::string name = "findGroupRoute[" + group->groupUri.toString() + "]";

    switch (strategy) {
    case RingStrategy::Simultaneous:
    case RingStrategy::Page:
        if (!list.calledEmpty())
            break;   // a re-hunt: everyone rang already
        if (strategy == RingStrategy::Page && list.kind() == TargetList::Kind::ClickToCall)
            return false;
        for (auto& member : group->members) {
            if (!eligible(*group, label, member, callerIdentity, false, list))
                continue;
            list.markCalled(member.uri);
            member.lastCalled = now();
            VT_LOG_INFO << name << ": " << label << ", adding AOR registrations to target list: "
                        << member.uri.toString();
        }
        break;
    case RingStrategy::HuntFixedOrder:
        for (auto& member : group->members) {
            if (!eligible(*group, label, member, callerIdentity, true, list))
                continue;
            list.markCalled(member.uri);
            member.lastCalled = now();
            VT_LOG_INFO << name << ": HUNT_FIXED_ORDER, adding AOR registrations to target list: "
                        << member.uri.toString();
            break;
        }
        break;
    case RingStrategy::HuntCyclic:
    case RingStrategy::HuntLeastWorked: {
        GroupMember* best = nullptr;
        std::uint64_t bestKey = std::numeric_limits<std::uint64_t>::max();
        TargetList bestTargets(list.kind());
        for (auto& member : group->members) {
            // The called set is the list's; the scratch list only collects one member's targets.
            TargetList scratch(list.kind());
            if (list.wasCalled(member.uri)) {
                VT_LOG_DEBUG << name << ": " << label << ", skipping AOR since we already called it: "
                             << member.uri.toString();
                continue;
            }
            if (!eligible(*group, label, member, callerIdentity, false, scratch))
                continue;
            const std::uint64_t key =
                strategy == RingStrategy::HuntCyclic ? member.lastCalled : member.lastAnswered;
            if (key < bestKey) {
                VT_LOG_INFO << name << ": " << label << ", AOR is the best selection so far: "
                            << member.uri.toString();
                bestKey = key;
                best = &member;
                bestTargets.reset(true);
                appendTargets(scratch, bestTargets);
            } else {
                VT_LOG_INFO << name << ": " << label << ", skipping AOR since it isn't the best: "
                            << member.uri.toString();
            }
        }
        if (best != nullptr) {
            VT_LOG_INFO << name << ": " << label << ", adding AOR registrations to target list: "
                        << best->uri.toString();
            appendTargets(bestTargets, list);
            list.markCalled(best->uri);
            best->lastCalled = now();
        }
        break;
    }
    }

    if (list.targets().empty())
        return noTargets(group, callId, callerIdentity, groupUri, list);

    list.mListType = 2;
    list.ringTime = (strategy == RingStrategy::Simultaneous || strategy == RingStrategy::Page) &&
                            group->noAnswerMode == kNoAnswerRepeat
                        ? 0
                        : group->ringTime;
    list.mGroupConfig = group;
    list.huntCounter = 0;
    VT_LOG_INFO << name << ": " << list.targets().size() << " targets found, ringSeconds=" << list.ringTime;
    return true;
}

bool GroupRouter::noTargets(const std::shared_ptr<GroupConfig>& group, const std::string& callId,
                            const sip::NameAddr& callerIdentity, const sip::Uri& groupUri, TargetList& list)
{
    const std::string name = "findGroupRoute[" + group->groupUri.toString() + "]";
    const RingStrategy strategy = group->ringStrategy();
    if (group->noAnswerMode == kNoAnswerForward && !group->noAnswerUri.host.empty()) {
        sip::Uri destination = group->noAnswerUri;
        if (group->noAnswerAction == static_cast<std::int32_t>(NoAnswerAction::VoiceMailForExtension) &&
            mHooks.voicemailNumber) {
            std::string number = mHooks.voicemailNumber(group->groupUri.host);
            if (number.empty() && !list.mailboxUri.host.empty())
                number = mHooks.voicemailNumber(list.mailboxUri.host);
            if (!number.empty())
                destination.user = number;   // the voicemail server, for the member's mailbox
        }
        list.reset(false);
        const std::int32_t hunts = list.huntCounter;
        list.huntCounter = hunts + 1;
        if (hunts >= kMaxHunts) {
            VT_LOG_ERROR << name << ": no targets found and recursion detected in overflow uri: "
                         << destination.toString();
            return false;
        }
        VT_LOG_INFO << name << ": no targets found, routing to overflow uri: " << destination.toString();
        if (mHooks.resolveTarget && mHooks.resolveTarget(callId, callerIdentity, destination, list) == 0) {
            list.huntCounter = 0;
            return true;
        }
        VT_LOG_INFO << name << ": no targets found and no targets for overflow uri: " << destination.toString();
        return false;
    }
    if (group->noAnswerMode == kNoAnswerRepeat && !list.calledEmpty() && isHunting(strategy)) {
        VT_LOG_INFO << name << ": no targets found and REPEAT enabled, repeating";
        list.clearCalled();
        return findGroupRoute(callId, callerIdentity, groupUri, list);
    }
    VT_LOG_INFO << name << ": no targets found and REPEAT not enabled, or there is nothing to repeat, or this is "
                           "a SIMULTANEOUS_RING group";
    return false;
}

void GroupRouter::memberAnswered(RingGroupConfig& group, const sip::Uri& member)
{
    auto* config = dynamic_cast<GroupConfig*>(&group);
    if (config == nullptr)
        return;
    if (auto* m = config->member(member))
        m->lastAnswered = now();
}

} // namespace VantPBX
