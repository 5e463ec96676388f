#include "pbx/provider/SipRegistration.hpp"

#include "common/log/Logger.hpp"
#include "pbx/provider/TrunkManager.hpp"
#include "sip/dum/ClientRegistration.hpp"
#include "sip/dum/DialogUsageManager.hpp"

#include <algorithm>

namespace VantPBX {
namespace {

std::string summary(const sip::SipMessage& response)
{
    return std::to_string(response.statusCode()) + " " + std::string(response.reason());
}

} // namespace

SipRegistration::SipRegistration(TrunkManager& trunks, sip::DialogUsageManager& dum,
                                 std::shared_ptr<ProviderProfile> profile, bool requestRegister)
    : sip::AppDialogSet(dum), mTrunks(trunks), mProfile(std::move(profile)), mRequestRegister(requestRegister)
{
    mOwnUri.push_back(mProfile->defaultFrom);
    mTrunks.registerTrunkRegistration(*this);
}

SipRegistration::~SipRegistration()
{
    if (mRequestRegister && mFlow.port != 0)
        mTrunks.removeTrunkRegistration(mFlow, aor());
    mTrunks.forgetTrunkRegistration(*this);
}

void SipRegistration::end()
{
    if (mEnded || !mRequestRegister)
        return;
    mProfile->defaultRegistrationRetryTime = 0;
    mEnded = true;
    if (mRegistration.isValid())
        mRegistration->end();
    else
        sip::AppDialogSet::end();   // the first REGISTER is still out: its answer ends it
}

void SipRegistration::onSuccess(sip::ClientRegistrationHandle h, const sip::SipMessage& response)
{
    VT_LOG_INFO << "onSuccess(ClientRegistrationHandle): aor=" << aor().toString() << ", msg=" << summary(response);
    if (mEnded) {
        h->end();
        return;
    }
    mRegistration = h;
    const sip::Tuple source = h->flow().port != 0 ? h->flow() : dum().responseSource();
    if (mFlow.port != 0)
        mTrunks.removeTrunkRegistration(mFlow, aor());
    mFlow = source;
    mTrunks.addTrunkRegistration(mFlow, aor());
}

void SipRegistration::onFailure(sip::ClientRegistrationHandle h, const sip::SipMessage& response)
{
    VT_LOG_INFO << "onFailure(ClientRegistrationHandle): aor=" << aor().toString() << ", msg=" << summary(response);
    if (mEnded) {
        h->end();
        return;
    }
    mRegistration = h;
}

void SipRegistration::onRemoved(sip::ClientRegistrationHandle, const sip::SipMessage& response)
{
    VT_LOG_INFO << "onRemoved(ClientRegistrationHandle): aor=" << aor().toString() << ", msg=" << summary(response);
}

int SipRegistration::onRequestRetry(sip::ClientRegistrationHandle h, int retrySeconds, const sip::SipMessage& response)
{
    VT_LOG_INFO << "onRequestRetry(ClientRegistrationHandle): aor=" << aor().toString()
                << ", msg=" << summary(response);
    mRegistration = h;
    if (mEnded)
        return -1;
    // A provider that refuses or never answers is asked again at the retry time, never
    // sooner, and the trunk stays listed meanwhile; giving up left it unregistered until
    // the next reload.
    return std::max<int>(retrySeconds, static_cast<int>(mTrunks.retrySeconds()));
}

const std::vector<sip::NameAddr>& SipRegistration::getRegisteredContacts() const
{
    static const std::vector<sip::NameAddr> kNone;
    if (!mRequestRegister)
        return mOwnUri;
    if (mRegistration.isValid() && mRegistration->isRegistered())
        return mRegistration->allContacts();
    return kNone;
}

} // namespace VantPBX
