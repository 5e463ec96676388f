/*
 * Wires the credential pool to the dialog layer, building both the pool and the digest manager on
 * first use. A request's look-up goes from the digest manager into the Dispatcher, and the
 * finished message comes back through the reply function, which posts it to the dialog layer or
 * calls the question's own callback. The manager keeps using the pool, so getServerAuthManager()
 * makes the pool first.
 */
#include "pbx/auth/ReproAuthenticatorFactory.hpp"

#include "common/log/Logger.hpp"
#include "sip/dum/DialogUsageManager.hpp"

namespace VantPBX {

ReproAuthenticatorFactory::ReproAuthenticatorFactory(std::shared_ptr<const GrabberContext> context,
                                                     BlockList::Clock clock, std::int64_t blockMs,
                                                     std::size_t queueCapacity)
    : mContext(std::move(context)), mClock(std::move(clock)), mBlockMs(blockMs), mQueueCapacity(queueCapacity)
{
}

ReproAuthenticatorFactory::~ReproAuthenticatorFactory()
{
    // The threads go first: they post into the digest manager's layer.
    mDispatcher.reset();
}

bool ReproAuthenticatorFactory::digestAuthEnabled() const
{
    const auto settings = mContext->settings ? mContext->settings() : nullptr;
    // Without settings, digest authentication counts as on.
    return !settings || settings->system.enable_digest_auth;
}

Dispatcher& ReproAuthenticatorFactory::getDispatcher()
{
    if (!mDispatcher) {
        const auto settings = mContext->settings ? mContext->settings() : nullptr;
        // Capped while still unsigned: 3,000,000,000 would turn negative as an int and end as one
        // thread, whereas 1000 reaches threadCountFor() and gives 8.
        const int threads = settings ? static_cast<int>(std::min<std::uint32_t>(
                                           settings->system.num_auth_grabber_worker_threads, 1000))
                                     : 1;
        // The pointer is copied into both functions below. A pool made before setDum() keeps a
        // null one for good: its credential answers go nowhere, though presence questions are
        // still answered.
        sip::DialogUsageManager* dum = mDum;
        mDispatcher = std::make_unique<Dispatcher>(
            UserAuthGrabber(mContext), threads, mQueueCapacity,
            [dum](AuthMessage&& message) {
                if (auto* info = std::get_if<VantUserAuthInfo>(&message)) {
                    // A full queue loses the answer: the request waits out its deadline in the
                    // digest manager and is answered 503 there.
                    if (dum != nullptr &&
                        dum->postQuietly(static_cast<const sip::UserAuthInfo&>(*info)) != sip::DumResult::Ok) {
                        VT_LOG_WARN << "ReproAuthenticatorFactory: the dialog layer's queue is full; the "
                                       "credential answer for "
                                    << info->user << "@" << info->domain << " is dropped.";
                    }
                } else if (auto* question = std::get_if<PresenceUserExists>(&message)) {
                    if (question->onAnswer)
                        question->onAnswer(*question);
                }
            },
            // The dialog layer is woken once for a batch's answers.
            [dum] {
                if (dum != nullptr)
                    dum->wake();
            });
    }
    return *mDispatcher;
}

std::shared_ptr<ReproServerAuthManager> ReproAuthenticatorFactory::getServerAuthManager()
{
    // Without a dialog layer the result is null and nothing is kept, so a call after setDum() can
    // still build the manager.
    if (!mServerAuthManager && mDum != nullptr) {
        Dispatcher& dispatcher = getDispatcher();
        mServerAuthManager = std::make_shared<ReproServerAuthManager>(*mDum, dispatcher, mAcl, mContext->settings,
                                                                      mClock, mBlockMs);
        // The runner's tenants are in memory: the check takes no database round trip.
        if (mContext->servesDomain)
            mServerAuthManager->setServedDomain(mContext->servesDomain);
    }
    return mServerAuthManager;
}

} // namespace VantPBX
