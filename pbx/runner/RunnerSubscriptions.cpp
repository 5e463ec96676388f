#include "pbx/runner/PBXRunner.hpp"

#include "common/log/Logger.hpp"
#include "dataaccess/persistence/Persistence.hpp"
#include "pbx/auth/ReproAuthenticatorFactory.hpp"
#include "pbx/b2bua/B2BUA.hpp"
#include "pbx/b2bua/RoutingPrefetch.hpp"
#include "pbx/presence/DialogInfoSubscriptionHandler.hpp"
#include "pbx/presence/MessageWaitingSubscription.hpp"
#include "pbx/presence/PagerHandBack.hpp"
#include "pbx/presence/PagerService.hpp"
#include "pbx/presence/PresenceSubscriptionHandler.hpp"
#include "pbx/presence/SubscriptionRelay.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/EventUsages.hpp"

#include <chrono>

namespace VantPBX {

namespace {
/// presence_mode: the PBX serves presence itself.
constexpr std::uint32_t kPresenceServer = 2;
/// Subscriptions one user may have (every event together): an office where every phone
/// lights a busy-lamp key for the operator needs far more than the dialog layer's default.
constexpr std::size_t kWatchersPerUser = 2000;
} // namespace

void PBXRunner::startSubscriptions(B2BUAServices& services)
{
    // The Event header is required of a SUBSCRIBE here: without one it is malformed.
    auto events = mDum->events().settings;
    events.missingEventStatus = 400;
    events.maxSubscriptionsPerAor = kWatchersPerUser;
    mDum->setEventSettings(events);

    services.mailStatuses = [this](const std::string& tenant, const std::string& user,
                                   std::vector<std::uint16_t>& statuses) {
        std::vector<Vantrel::MailRecord> rows;
        if (mRecords->listMail(tenant, user, rows) != Vantrel::PersistenceResult::Ok)
            return false;
        for (const auto& row : rows)
            statuses.push_back(row.status);
        return true;
    };
    services.eventDialogSet = [this](sip::DialogUsageManager& dum,
                                     const sip::SipMessage& request) -> std::shared_ptr<sip::AppDialogSet> {
        if (!mB2bua)
            return nullptr;
        if (mSubscriptionRelay)
            if (auto set = mSubscriptionRelay->createDialogSet(dum, request))
                return set;
        if (mDialogInfo)
            if (auto set = DialogInfoDialogSet::create(dum, request))
                return set;
        return MessageWaitingSubscription::create(*mB2bua, dum, request);
    };
    mMessageWaiting = std::make_unique<MessageWaitingHandler>();
    mDum->addServerSubscriptionHandler("message-summary", mMessageWaiting.get());
    mDum->getMasterProfile()->addSupportedMimeType("NOTIFY", "application", "simple-message-summary");

    const auto settings = mSettings.current();
    if (settings && settings->pickup.enable_dialog_state_agent) {
        auto tenantOfDomain = services.tenantOfDomain;
        auto findExtension = services.findExtension;
        mDialogInfo = std::make_unique<DialogInfoSubscriptionHandler>(
            *mDum, [tenantOfDomain, findExtension](const sip::Uri& uri) {
                const auto tenant = tenantOfDomain ? tenantOfDomain(uri.host) : std::nullopt;
                if (!tenant || uri.user.empty() || !findExtension)
                    return ExtensionLookup::NotFound;
                std::int32_t ringSeconds = 0;
                return findExtension(tenant->name, uri.user, ringSeconds);
            },
            [trunkProfile = services.trunks.profile](const sip::SipMessage& request) {
                return trunkProfile && trunkProfile(request) != nullptr;
            });
        VT_LOG_INFO << "PBXRunner: dialog state agent built.";
    }
    if (settings && settings->system.presence_mode == kPresenceServer && mAuth) {
        mPresence = std::make_unique<PresenceSubscriptionHandler>(*mDum, *mRegistrations, mAuth->getDispatcher());
        VT_LOG_INFO << "PBXRunner: presence server built.";
    }
}

void PBXRunner::startPager()
{
    PagerService::Clock clock = mOptions.pagerClock;
    if (!clock)
        clock = [] {
            return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                  std::chrono::system_clock::now().time_since_epoch())
                                                  .count());
        };
    // A pair's first MESSAGE is routed on the dialog thread with the records the prefetch
    // read held, so that it waits there on neither PostgreSQL nor Redis.
    PagerService::RoutingAhead ahead;
    if (mRoutingPrefetch && mCallReads)
        ahead = [prefetch = mRoutingPrefetch.get(), reads = mCallReads, dum = mDum.get()](
                    sip::Uri sender, sip::Uri target, PagerService::AfterReads route) {
            return prefetch->ahead(
                std::move(sender), std::move(target),
                [prefetch, reads, dum, route = std::move(route)](RoutingReads::Held records) {
                    const auto post = [dum](std::function<void()> command) {
                        return dum->post(std::move(command)) == sip::DumResult::Ok;
                    };
                    const bool posted = handBackToDialogLayer(
                        post,
                        [reads, records = std::move(records), route](bool late) {
                            reads->hold(&records);
                            route(late);
                            reads->hold(nullptr);
                        },
                        [prefetch] { return prefetch->stopping(); });
                    if (!posted) {
                        VT_LOG_WARN << "PBXRunner: a MESSAGE read ahead cannot go back to the dialog layer (its "
                                       "queue stays full); it stays unanswered";
                    }
                });
        };
    mPager = std::make_unique<PagerService>(
        *mDum, *mB2bua, *mRegistrations, std::move(clock),
        [this] {
            const auto settings = mSettings.current();
            return settings ? settings->system.message_session_linger_time : 0u;
        },
        std::move(ahead));
}

void PBXRunner::startSubscriptionRelay()
{
    // Presence goes to the watched user's phones unless the PBX serves it itself.
    std::vector<std::string> events{"ua-profile"};
    const auto settings = mSettings.current();
    if (!settings || settings->system.presence_mode != kPresenceServer)
        events.emplace_back("presence");
    mSubscriptionRelay = std::make_unique<SubscriptionRelay>(*mDum, *mB2bua, std::move(events));
}

void PBXRunner::detachSubscriptions()
{
    if (mPresence) {
        VT_LOG_INFO << "PBXRunner: Delete presence server.";
        mPresence->stopObserving();
    }
}

} // namespace VantPBX
