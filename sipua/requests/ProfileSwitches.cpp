/*
 * Changes the agent's master profile in place, for the session timer and for reliable provisional
 * answers. The agent must have that profile before any of these switches is used.
 */
#include "sipua/requests/ProfileSwitches.hpp"

#include <algorithm>

namespace Vantrel {

int ProfileSwitches::setSessionTimer(std::uint32_t seconds, int refresher)
{
    sip::MasterProfile& profile = *mAgent.masterProfile();
    // Checked first so that repeated calls do not list the tag twice.
    if (!profile.isOptionTagSupported("timer"))
        profile.addSupportedOptionTag("timer");
    profile.defaultSessionTime = seconds;
    // Any value but 1 means the callee: (1800, 0) gives an interval of 1800 seconds that the
    // callee preferably refreshes.
    profile.sessionTimerRefresher = refresher == 1 ? sip::SessionTimerRefresher::PreferCallerRefreshes
                                                   : sip::SessionTimerRefresher::PreferCalleeRefreshes;
    return 0;
}

void ProfileSwitches::clearSessionTimer()
{
    sip::MasterProfile& profile = *mAgent.masterProfile();
    // The default is read from a fresh UserProfile, not written out here. defaultSessionTime keeps
    // its last value.
    profile.sessionTimerRefresher = sip::UserProfile{}.sessionTimerRefresher;
    std::erase(profile.supportedOptionTags, std::string("timer"));
}

int ProfileSwitches::enableReliableProvisional(bool on)
{
    // Runs first, whichever way the switch goes, so that PRACK and UPDATE follow the methods it
    // sets.
    mAgent.setSupportedMethods();
    sip::MasterProfile& profile = *mAgent.masterProfile();
    if (on) {
        profile.uacReliableProvisionalMode = sip::ReliableProvisionalMode::Supported;
        // Reliable whenever the INVITE supports 100rel: the layer has no mode that asks
        // whether an answer goes in the provisional one.
        profile.uasReliableProvisionalMode = sip::ReliableProvisionalMode::Required;
        profile.addSupportedMethod("PRACK");
        profile.addSupportedMethod("UPDATE");
    } else {
        profile.uacReliableProvisionalMode = sip::ReliableProvisionalMode::Never;
        profile.uasReliableProvisionalMode = sip::ReliableProvisionalMode::Never;
    }
    return 0;
}

void ProfileSwitches::setFeatureHeaderFlags(std::uint8_t first, std::uint8_t second)
{
    mFirstFlag = first;
    mSecondFlag = second;
}

}  // namespace Vantrel
