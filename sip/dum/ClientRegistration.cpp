#include "sip/dum/ClientRegistration.hpp"

#include "sip/dum/DialogSet.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/KeepAliveManager.hpp"
#include "sip/util/Text.hpp"

#include <algorithm>

namespace sip {

namespace {

ClientRegistrationHandler& defaultHandler()
{
    static ClientRegistrationHandler handler;
    return handler;
}

} // namespace

ClientRegistration::ClientRegistration(DialogUsageManager& dum, DialogSet& set, SipMessage request,
                                       std::uint32_t expires)
    : mDum(dum), mSet(set), mRequest(std::move(request)), mExpires(expires)
{
    if (const CSeq* cseq = mRequest.cseq())
        mCSeq = cseq->sequence;
}

void ClientRegistration::start() { send(); }

void ClientRegistration::send()
{
    SipMessage request = mRequest;
    request.set(HeaderType::CSeq, std::to_string(mCSeq++) + " REGISTER");
    const std::uint32_t expires = mRemoving ? 0 : mExpires;
    request.set(HeaderType::Expires, std::to_string(expires));
    if (usesOutbound())
        request.set(HeaderType::Supported, "outbound, path");   // RFC 5626 section 4.2
    mInFlight = true;
    mSet.requestStarted();
    auto weak = weak_from_this();
    auto& dum = mDum;
    const std::string callId = mSet.callId();
    const std::string tag = mSet.localTag();
    (void)mDum.sendRequest(std::move(request), *mSet.profile(), [weak, &dum, callId, tag](const SipMessage& r) {
        if (r.statusCode() < 200)
            return;
        if (auto self = weak.lock())
            self->onResponse(r);
        if (DialogSet* set = dum.findDialogSet(callId, tag))
            set->requestEnded();
    });
}

void ClientRegistration::scheduleRefresh(std::uint32_t seconds)
{
    if (mTimer)
        mDum.cancelTimer(mTimer);
    auto weak = weak_from_this();
    mTimer = mDum.scheduleTimer(std::chrono::seconds(seconds), [weak] {
        if (auto self = weak.lock()) {
            self->mTimer = 0;
            if (!self->mInFlight)
                self->send();
        }
    });
}

void ClientRegistration::onResponse(const SipMessage& response)
{
    mInFlight = false;
    // A challenge answered below this layer sent the request again with the next CSeq:
    // the registration's next request follows that one (RFC 3261 section 10.2.4), or a
    // registrar takes it for a copy of the last one (482, section 8.2.2.2).
    if (const CSeq* cseq = response.cseq(); cseq != nullptr && cseq->sequence >= mCSeq)
        mCSeq = cseq->sequence + 1;
    ClientRegistrationHandler* h = mDum.clientRegistrationHandler();
    ClientRegistrationHandler& handler = h ? *h : defaultHandler();
    const int status = response.statusCode();
    if (status < 300) {
        (void)response.all(HeaderType::Contact, mContacts);
        if (mRemoving) {
            dropFlow();
            mRegistered = false;
            handler.onRemoved(getHandle(), response);
            if (mEnding)
                finish();
            return;
        }
        mRegistered = true;
        mTried423 = false;
        // The registrar may grant less than asked (RFC 3261 section 10.2.4).
        std::uint32_t granted = mExpires;
        std::uint64_t headerExpires = 0;
        if (response.number(HeaderType::Expires, 0xFFFFFFFFu, headerExpires))
            granted = static_cast<std::uint32_t>(headerExpires);
        for (const auto& c : mContacts)
            if (const std::string_view e = c.params.get("expires"); !e.empty())
                granted = std::min<std::uint32_t>(granted, static_cast<std::uint32_t>(std::strtoul(std::string(e).c_str(), nullptr, 10)));
        keepFlow(response);
        handler.onSuccess(getHandle(), response);
        if (granted > 0 && !mEnding)
            scheduleRefresh(granted > 60 ? granted - granted / 10 : std::max<std::uint32_t>(granted / 2, 1));
        return;
    }
    if (status == 423 && !mTried423) {
        std::uint64_t minExpires = 0;
        if (response.number(HeaderType::MinExpires, 0xFFFFFFFFu, minExpires) && minExpires > mExpires) {
            mTried423 = true;
            mExpires = static_cast<std::uint32_t>(minExpires);
            send();
            return;
        }
    }
    if (status == 439 && usesOutbound() && !mRemoving) {
        // RFC 5626 section 11.6: the first hop cannot keep our flow; register without
        // outbound (no reg-id, no Supported: outbound) from now on.
        mWithoutOutbound = true;
        auto plain = std::make_shared<UserProfile>(*mSet.profile());
        plain->regId = 0;
        mSet.setProfile(std::move(plain));
        send();
        return;
    }
    if (mRemoving) {
        mRegistered = false;
        handler.onFailure(getHandle(), response);
        finish();
        return;
    }
    int retry = static_cast<int>(mSet.profile()->defaultRegistrationRetryTime);
    std::uint64_t retryAfter = 0;
    if (response.number(HeaderType::RetryAfter, 0xFFFFFFFFu, retryAfter))
        retry = static_cast<int>(retryAfter);
    const int decision = handler.onRequestRetry(getHandle(), retry, response);
    if (decision < 0) {
        mRegistered = false;
        handler.onFailure(getHandle(), response);
        finish();
        return;
    }
    if (decision == 0)
        send();
    else
        scheduleRefresh(static_cast<std::uint32_t>(decision));
}

DumResult ClientRegistration::requestRefresh(std::uint32_t expires)
{
    if (mRemoving)
        return DumResult::WrongState;
    if (expires)
        mExpires = expires;
    if (!mInFlight)
        send();
    return DumResult::Ok;
}

DumResult ClientRegistration::removeMyBindings()
{
    if (mRemoving)
        return DumResult::WrongState;
    mRemoving = true;
    if (mTimer) {
        mDum.cancelTimer(mTimer);
        mTimer = 0;
    }
    if (!mInFlight)
        send();
    return DumResult::Ok;
}

void ClientRegistration::end()
{
    mEnding = true;
    if (!mRegistered && !mInFlight) {
        finish();
        return;
    }
    (void)removeMyBindings();
}

bool ClientRegistration::usesOutbound() const
{
    return !mWithoutOutbound && mSet.profile()->regId != 0;
}

bool ClientRegistration::usesFlow(const Tuple& flow) const noexcept
{
    return mFlow.port != 0 && KeepAliveManager::sameFlow(mFlow, flow);
}

void ClientRegistration::keepFlow(const SipMessage& response)
{
    const Tuple& source = mDum.responseSource();
    if (source.port == 0)
        return;
    std::vector<ParamValue> required;
    (void)response.all(HeaderType::Require, required);
    const bool confirmed = usesOutbound() && std::any_of(required.begin(), required.end(), [](const ParamValue& r) {
                               return iequals(r.value, "outbound");
                           });
    if (mFlow.port != 0 && !KeepAliveManager::sameFlow(mFlow, source))
        dropFlow();
    const bool known = mFlow.port != 0;
    mFlow = source;
    mOutboundConfirmed = confirmed;
    KeepAliveManager* keepAlive = mDum.keepAliveManager();
    if (!keepAlive)
        return;
    const UserProfile& profile = *mSet.profile();
    std::uint64_t interval = isReliable(source.transport) ? profile.keepAliveTimeForStream : profile.keepAliveTimeForDatagram;
    // Section 4.4.1: the registrar's Flow-Timer is how long it waits without a keep-alive.
    std::uint64_t flowTimer = 0;
    if (confirmed && parseUnsigned(trim(response.raw("Flow-Timer")), 0xFFFFFFFFu, flowTimer) && flowTimer > 0)
        interval = interval ? std::min(interval, flowTimer) : flowTimer;
    if (interval == 0)
        return;
    if (known)
        keepAlive->remove(mFlow);
    keepAlive->add(mFlow, std::chrono::seconds(interval), confirmed);
}

void ClientRegistration::dropFlow()
{
    if (mFlow.port != 0)
        if (KeepAliveManager* keepAlive = mDum.keepAliveManager())
            keepAlive->remove(mFlow);
    mFlow = Tuple();
    mOutboundConfirmed = false;
}

void ClientRegistration::onFlowFailed()
{
    if (mFlow.port == 0)
        return;
    dropFlow();
    ClientRegistrationHandler* h = mDum.clientRegistrationHandler();
    ClientRegistrationHandler& handler = h ? *h : defaultHandler();
    auto keep = shared_from_this();
    handler.onFlowTerminated(getHandle());
    // RFC 5626 section 4.5: register again at once; the request opens a new flow.
    if (!mRemoving && !mEnding && !mInFlight) {
        if (mTimer) {
            mDum.cancelTimer(mTimer);
            mTimer = 0;
        }
        send();
    }
}

void ClientRegistration::finish()
{
    dropFlow();
    if (mTimer) {
        mDum.cancelTimer(mTimer);
        mTimer = 0;
    }
    mDum.retire(shared_from_this());
    mSet.registration.reset();
    mDum.dialogSetMayBeFinished(&mSet);
}

} // namespace sip
