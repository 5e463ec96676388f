#pragma once
#include "sip/dum/ClientSubscription.hpp"
#include "sip/dum/ServerSubscription.hpp"
#include "sip/tests/dum/DumAgent.hpp"

#include <functional>
#include <string>

namespace sip::test {

inline std::string stateOf(const SipMessage& notify)
{
    return std::string(notify.raw(HeaderType::SubscriptionState));
}

/// A notifier for tests: records the server subscription callbacks into the agent's
/// events; by default accepts a new subscription and sends a NOTIFY with `document`.
class Notifier : public ServerSubscriptionHandler {
public:
    explicit Notifier(DumAgent& agent) : mAgent(agent) {}
    void onNewSubscription(ServerSubscriptionHandle h, const SipMessage& sub) override
    {
        mAgent.record("onNewSubscription");
        last = h;
        if (onNewDo) {
            onNewDo(h, sub);
            return;
        }
        (void)h->send(h->accept(200));
        (void)h->send(h->update(contentType, document));
    }
    void onRefresh(ServerSubscriptionHandle h, const SipMessage& sub) override
    {
        mAgent.record("onRefresh");
        ServerSubscriptionHandler::onRefresh(h, sub);
    }
    void onNotifyRejected(ServerSubscriptionHandle, const SipMessage& r) override
    {
        mAgent.record("onNotifyRejected(" + std::to_string(r.statusCode()) + ")");
    }
    void onTerminated(ServerSubscriptionHandle) override { mAgent.record("onTerminated"); }
    void onError(ServerSubscriptionHandle, const SipMessage& r) override
    {
        mAgent.record("onError(" + std::to_string(r.statusCode()) + ")");
    }
    void onExpiredByClient(ServerSubscriptionHandle, const SipMessage&, SipMessage&) override
    {
        mAgent.record("onExpiredByClient");
    }
    void onExpired(ServerSubscriptionHandle, SipMessage&) override { mAgent.record("onExpired"); }
    [[nodiscard]] bool hasMinExpires() const override { return minExpires > 0; }
    [[nodiscard]] std::uint32_t getMinExpires() const override { return minExpires; }
    [[nodiscard]] bool hasMaxExpires() const override { return maxExpires > 0; }
    [[nodiscard]] std::uint32_t getMaxExpires() const override { return maxExpires; }
    [[nodiscard]] bool hasDefaultExpires() const override { return true; }
    [[nodiscard]] std::uint32_t getDefaultExpires() const override { return 60; }

    std::uint32_t minExpires = 0;
    std::uint32_t maxExpires = 0;
    std::string contentType = "text/plain";
    std::string document = "open";
    std::function<void(ServerSubscriptionHandle, const SipMessage&)> onNewDo;
    ServerSubscriptionHandle last;

private:
    DumAgent& mAgent;
};

/// A subscriber for tests: records the client subscription callbacks (with the NOTIFY's
/// Subscription-State) into the agent's events.
class Subscriber : public ClientSubscriptionHandler {
public:
    explicit Subscriber(DumAgent& agent) : mAgent(agent) {}
    void onUpdatePending(ClientSubscriptionHandle h, const SipMessage& n, bool) override
    {
        update(h, n, "onUpdatePending");
    }
    void onUpdateActive(ClientSubscriptionHandle h, const SipMessage& n, bool) override
    {
        update(h, n, "onUpdateActive");
    }
    void onUpdateExtension(ClientSubscriptionHandle h, const SipMessage& n, bool) override
    {
        update(h, n, "onUpdateExtension");
    }
    void onTerminated(ClientSubscriptionHandle, const SipMessage* msg) override
    {
        std::string what = "onTerminated";
        if (msg && msg->isResponse())
            what += "(" + std::to_string(msg->statusCode()) + ")";
        else if (msg)
            what += "(" + stateOf(*msg) + ")";
        mAgent.record(what);
    }
    void onNewSubscription(ClientSubscriptionHandle h, const SipMessage& n) override
    {
        last = h;
        mAgent.record("onNewSubscription");
        if (onNewDo)
            onNewDo(h, n);
    }
    int onRequestRetry(ClientSubscriptionHandle, int retrySeconds, const SipMessage& r) override
    {
        mAgent.record("onRequestRetry(" + std::to_string(r.statusCode()) + ")");
        (void)retrySeconds;
        return retryAnswer;
    }
    void onNotifyNotReceived(ClientSubscriptionHandle) override { mAgent.record("onNotifyNotReceived"); }

    int retryAnswer = -1;
    int rejectWith = 0;
    /// Run inside onNewSubscription and inside each onUpdate*, after the event is recorded.
    std::function<void(ClientSubscriptionHandle, const SipMessage&)> onNewDo;
    std::function<void(ClientSubscriptionHandle, const SipMessage&)> onUpdateDo;
    std::string lastBody;
    std::vector<std::string> bodies;   // of every NOTIFY, in order
    ClientSubscriptionHandle last;

private:
    void update(ClientSubscriptionHandle h, const SipMessage& n, const std::string& name)
    {
        last = h;
        lastBody = std::string(n.body());
        bodies.push_back(lastBody);
        mAgent.record(name);
        if (onUpdateDo)
            onUpdateDo(h, n);
        if (rejectWith)
            (void)h->rejectUpdate(rejectWith);
    }
    DumAgent& mAgent;
};

} // namespace sip::test
