#include "sip/dum/ClientPublication.hpp"

#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/EventUsages.hpp"
#include "sip/util/Text.hpp"

#include <algorithm>
#include <utility>

namespace sip {

namespace {

class NoPublicationHandler final : public ClientPublicationHandler {
public:
    void onSuccess(ClientPublicationHandle, const SipMessage&) override {}
    void onRemove(ClientPublicationHandle, const SipMessage&) override {}
    void onFailure(ClientPublicationHandle, const SipMessage&) override {}
};

} // namespace

ClientPublication::ClientPublication(DialogUsageManager& dum, std::shared_ptr<UserProfile> profile,
                                     SipMessage request, std::string contentType, std::string body,
                                     std::uint32_t expires)
    : mDum(dum), mProfile(std::move(profile)), mRequest(std::move(request)), mContentType(std::move(contentType)),
      mBody(std::move(body)), mExpires(expires)
{
}

ClientPublicationHandler& ClientPublication::handler()
{
    static NoPublicationHandler none;
    ClientPublicationHandler* h = mDum.events().clientPublicationHandler;
    return h ? *h : none;
}

void ClientPublication::start() { send(true, mExpires); }

void ClientPublication::send(bool withBody, std::uint32_t expires)
{
    if (mInFlight || mEnded)
        return;
    SipMessage request = mRequest;
    request.set(HeaderType::CSeq, std::to_string(mCSeq++) + " PUBLISH");
    request.set(HeaderType::Expires, std::to_string(expires));
    if (!mETag.empty())
        request.set(HeaderType::SipIfMatch, mETag);
    if (withBody)
        request.setBody(mContentType, mBody);
    mInFlight = true;
    auto weak = weak_from_this();
    (void)mDum.sendRequest(std::move(request), *mProfile, [weak](const SipMessage& r) {
        if (r.statusCode() < 200)
            return;
        if (auto self = weak.lock())
            self->onResponse(r);
    }, false);
}

void ClientPublication::onResponse(const SipMessage& response)
{
    mInFlight = false;
    if (mEnded)
        return;
    const int status = response.statusCode();
    if (status < 300) {
        mFailures = 0;
        mTriedAfresh = false;
        if (mRemoving) {
            handler().onRemove(getHandle(), response);
            finish();
            return;
        }
        if (const auto eTag = trim(response.raw(HeaderType::SipETag)); !eTag.empty())
            mETag = std::string(eTag);
        std::uint64_t granted = mExpires;
        (void)response.number(HeaderType::Expires, 0xffffffffu, granted);
        if (granted > 0)
            scheduleRefresh(static_cast<std::uint32_t>(granted));
        handler().onSuccess(getHandle(), response);
        if (mEnded)
            return;
        const Next next = std::exchange(mNext, Next::None);
        if (next == Next::Update)
            send(true, mExpires);
        else if (next == Next::Remove)
            end();
        return;
    }
    if (status == 412 && !mTriedAfresh && !mRemoving) {
        // RFC 3903 section 4.4: the ETag is unknown there; publish the whole state again.
        mTriedAfresh = true;
        mETag.clear();
        send(true, mExpires);
        return;
    }
    if (mRemoving && status == 412) {
        handler().onRemove(getHandle(), response);
        finish();
        return;
    }
    std::uint64_t minExpires = 0;
    if (status == 423 && !mTried423 && response.number(HeaderType::MinExpires, 0xffffffffu, minExpires) &&
        minExpires > mExpires) {
        mTried423 = true;
        mExpires = static_cast<std::uint32_t>(minExpires);
        send(true, mExpires);
        return;
    }
    RetryAfter retryAfter;
    const int hinted = response.first(HeaderType::RetryAfter, retryAfter) ? static_cast<int>(retryAfter.seconds) : 0;
    const int answer = mRemoving ? -1 : handler().onRequestRetry(getHandle(), hinted, response);
    if (mEnded)
        return;
    if (answer < 0) {
        handler().onFailure(getHandle(), response);
        finish();
        return;
    }
    const EventSettings& settings = mDum.events().settings;
    std::uint64_t backoff = settings.firstRetryMs;
    for (unsigned i = 0; i < mFailures && backoff < settings.maxRetryMs; ++i)
        backoff *= 2;
    ++mFailures;
    const std::uint64_t wait = std::max<std::uint64_t>({std::min<std::uint64_t>(backoff, settings.maxRetryMs),
                                                        static_cast<std::uint64_t>(answer) * 1000,
                                                        static_cast<std::uint64_t>(hinted) * 1000});
    if (mTimer)
        mDum.cancelTimer(mTimer);
    auto weak = weak_from_this();
    mTimer = mDum.scheduleTimer(Millis(wait), [weak] {
        if (auto self = weak.lock()) {
            self->mTimer = 0;
            self->send(true, self->mExpires);
        }
    });
}

void ClientPublication::scheduleRefresh(std::uint32_t seconds)
{
    if (mTimer)
        mDum.cancelTimer(mTimer);
    const std::uint32_t ahead = seconds > 64 ? 32 : seconds / 2;
    auto weak = weak_from_this();
    mTimer = mDum.scheduleTimer(std::chrono::seconds(seconds - ahead), [weak] {
        if (auto self = weak.lock()) {
            self->mTimer = 0;
            (void)self->refresh();
        }
    });
}

DumResult ClientPublication::update(std::string contentType, std::string body)
{
    if (mEnded || mRemoving)
        return DumResult::WrongState;
    mContentType = std::move(contentType);
    mBody = std::move(body);
    if (mInFlight) {
        mNext = Next::Update;
        return DumResult::Ok;
    }
    send(true, mExpires);
    return DumResult::Ok;
}

DumResult ClientPublication::refresh(std::uint32_t expires)
{
    if (mEnded || mRemoving)
        return DumResult::WrongState;
    if (expires)
        mExpires = expires;
    if (mInFlight) {
        if (mNext == Next::None)
            mNext = Next::Refresh;
        return DumResult::Ok;
    }
    send(mETag.empty(), mExpires);
    return DumResult::Ok;
}

void ClientPublication::end()
{
    if (mEnded || mRemoving)
        return;
    if (mInFlight) {
        mNext = Next::Remove;
        return;
    }
    if (mETag.empty()) {
        finish();
        return;
    }
    mRemoving = true;
    if (mTimer) {
        mDum.cancelTimer(mTimer);
        mTimer = 0;
    }
    send(false, 0);
}

void ClientPublication::finish()
{
    if (mEnded)
        return;
    mEnded = true;
    if (mTimer)
        mDum.cancelTimer(mTimer);
    mTimer = 0;
    auto& live = mDum.events().clientPublications;
    if (const auto it = live.find(this); it != live.end()) {
        mDum.retire(it->second);
        live.erase(it);
    }
}

} // namespace sip
