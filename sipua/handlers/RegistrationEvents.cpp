#include "sipua/handlers/RegistrationEvents.hpp"

#include "sipua/agent/UserAppDialogSet.hpp"

#include "sip/dum/ClientRegistration.hpp"
#include "sip/dum/DialogSet.hpp"

#include <algorithm>
#include <random>

namespace Vantrel {
namespace {

constexpr int kFlowUnsupported = 439;   // RFC 5626: the first hop does not support outbound

/// A wait between half and the whole of seconds, so that many accounts failing together
/// do not all come back at once.
int jitter(int seconds)
{
    if (seconds <= 1)
        return std::max(seconds, 0);
    thread_local std::mt19937 generator{std::random_device{}()};
    const int half = seconds / 2;
    return half + static_cast<int>(generator() % static_cast<unsigned>(seconds - half));
}

}  // namespace

std::optional<int> accountOfDialogSet(sip::DialogUsageManager& dum, AccountEvents& accounts,
                                      std::string_view callId, std::string_view localTag)
{
    const sip::DialogSet* set = dum.findDialogSet(callId, localTag);
    if (set == nullptr)
        return std::nullopt;
    const auto* own = dynamic_cast<const UserAppDialogSet*>(set->app().get());
    if (own == nullptr || accounts.findAccount(own->accountId()) == nullptr)
        return std::nullopt;
    return own->accountId();
}

std::optional<int> RegistrationEvents::accountOf(const sip::SipMessage& response) const
{
    return accountOfDialogSet(mAgent->dum(), *mAccounts, response.callId(), response.fromTag());
}

void RegistrationEvents::onSuccess(sip::ClientRegistrationHandle registration, const sip::SipMessage& response)
{
    const auto id = accountOf(response);
    if (!id)
        return;
    mAccounts->findAccount(*id)->registrationHandle = registration;
    mAccounts->onRegisterSuccess(*id);
    mAccounts->reportAccountSignaling(*id, response);
}

void RegistrationEvents::onRemoved(sip::ClientRegistrationHandle registration, const sip::SipMessage& response)
{
    const auto id = accountOf(response);
    if (!id)
        return;
    const auto account = mAccounts->findAccount(*id);
    account->registering = false;
    account->registrationHandle = registration;
}

int RegistrationEvents::nextRetry(ExtensionProfile& profile)
{
    if (profile.registerRetryLimit > 0 && profile.registerRetryCount < profile.registerRetryLimit) {
        ++profile.registerRetryCount;
        if (profile.registerRetryInterval == 0)
            profile.registerRetryInterval = kFirstRetrySeconds;
        profile.registerRetryInterval = std::min(profile.registerRetryInterval * 2, kLongestRetrySeconds);
        return jitter(profile.registerRetryInterval);
    }
    profile.registerRetryCount = 0;
    return -1;
}

int RegistrationEvents::onRequestRetry(sip::ClientRegistrationHandle, int, const sip::SipMessage& response)
{
    const auto id = accountOf(response);
    if (!id)
        return -1;
    const auto account = mAccounts->findAccount(*id);
    return account->profile ? nextRetry(*account->profile) : -1;
}

void RegistrationEvents::onFailure(sip::ClientRegistrationHandle registration, const sip::SipMessage& response)
{
    const auto id = accountOf(response);
    if (!id)
        return;
    const auto account = mAccounts->findAccount(*id);
    account->registrationHandle = registration;
    account->registering = false;
    // Only while outbound is on: a registrar answering 439 to a plain REGISTER too would
    // otherwise have us registering again for ever.
    if (response.statusCode() == kFlowUnsupported && account->profile && account->profile->clientOutboundEnabled) {
        // Registering again without RFC 5626 outbound: no reg-id, no outbound on the account.
        mAgent->masterProfile()->regId = 0;
        account->profile->setDefaults(false);
        mAccounts->onRegisterFailure(*id, response);
        return;
    }
    mAccounts->onRegisterFailure(*id, response);
    mAccounts->reportAccountSignaling(*id, response);
}

}  // namespace Vantrel
