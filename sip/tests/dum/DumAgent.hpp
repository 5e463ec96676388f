#pragma once
#include "sip/dum/ClientInviteSession.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/ServerInviteSession.hpp"
#include "sip/transaction/SipStack.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sip::test {

inline SdpContents makeSdp(std::uint16_t port, std::string_view direction = "sendrecv")
{
    SdpContents sdp;
    sdp.origin.address = "127.0.0.1";
    sdp.origin.sessionId = std::to_string(port);
    sdp.connection = SdpContents::Connection{"IN", "IP4", "127.0.0.1"};
    sdp.times.emplace_back();
    SdpContents::Media audio;
    audio.type = "audio";
    audio.port = port;
    audio.protocol = "RTP/AVP";
    audio.formats = {"0"};
    audio.setDirection(direction);
    sdp.media.push_back(audio);
    return sdp;
}

inline std::string directionOf(const SdpContents& sdp)
{
    return std::string(sdp.media.empty() ? sdp.direction() : sdp.direction(sdp.media.front()));
}

/// A user agent for tests: a stack on UDP loopback, a dialog layer on its own thread and
/// an invite session handler that records every callback by name and runs the scripted
/// reaction the test set for it. Time moves only through the shared ManualClock.
class DumAgent : public InviteSessionHandler, public DumShutdownHandler {
public:
    explicit DumAgent(ManualClock& clock, std::string user = "agent", DumSettings settings = {})
        : mClock(clock), dum(clock, settings), stack(dum, clock), mUser(std::move(user))
    {
        dum.attach(stack);
        // What arrives, for the tests that check the exchange itself: requests by method,
        // answers as "<status> <method>".
        stack.transports().hooks().logger.inbound = [this](const Tuple&, const Tuple&, const SipMessage& msg) {
            const CSeq* cseq = msg.cseq();
            std::string entry = msg.isRequest() ? std::string(msg.method())
                                                : std::to_string(msg.statusCode()) + " " + (cseq ? cseq->method : "");
            std::lock_guard lock(mMutex);
            mWire.push_back(std::move(entry));
            mWireMessages.push_back(msg);
            mChanged.notify_all();
        };
        TransportSettings udp;
        EXPECT_EQ(stack.transports().addTransport(udp, &address), TransportResult::Ok);
        auto profile = std::make_shared<MasterProfile>();
        profile->defaultFrom = NameAddr(Uri::fromString("sip:" + mUser + "@127.0.0.1:" + std::to_string(address.port)));
        profile->userAgent = "vt-test";
        configure(*profile);
        dum.setMasterProfile(profile);
        dum.setInviteSessionHandler(this);
    }
    ~DumAgent() override { stop(); }

    virtual void configure(MasterProfile&) {}

    void start()
    {
        stack.run();
        dum.run();
    }
    void stop()
    {
        if (mStopped)
            return;
        mStopped = true;
        dum.stop();
        stack.stop();
    }

    [[nodiscard]] NameAddr uri() const
    {
        return NameAddr(Uri::fromString("sip:" + mUser + "@127.0.0.1:" + std::to_string(address.port)));
    }

    /// Runs f on the layer's thread and waits for it.
    template <class F>
    void call(F&& f)
    {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        ASSERT_EQ(dum.post([&] {
            f();
            std::lock_guard lock(m);
            done = true;
            cv.notify_all();
        }), DumResult::Ok);
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; }));
    }

    /// Returns once everything the stack had received so far has been handled by the
    /// layer (the stack hands it on before it runs what is posted after it).
    void settle()
    {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        stack.post([&] {
            (void)dum.post([&] {
                std::lock_guard lock(m);
                done = true;
                cv.notify_all();
            });
        });
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; }));
    }

    /// Advances the shared clock and lets the stack and the layer see it.
    void advance(Millis by)
    {
        mClock.advance(by);
        stack.post([] {});
    }

    void call(const NameAddr& target, const SdpContents* offer)
    {
        call([&] {
            SipMessage invite = dum.makeInviteSession(target, dum.getMasterProfile(), offer);
            ASSERT_EQ(dum.send(std::move(invite)), DumResult::Ok);
        });
    }

    bool waitFor(const std::string& event, std::size_t count = 1, Millis timeout = Millis(10000))
    {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] {
            return static_cast<std::size_t>(std::count(mEvents.begin(), mEvents.end(), event)) >= count;
        });
    }
    bool waitForWire(const std::string& entry, std::size_t count = 1, Millis timeout = Millis(10000))
    {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] {
            return static_cast<std::size_t>(std::count(mWire.begin(), mWire.end(), entry)) >= count;
        });
    }
    /// Requests and answers received, in order.
    std::vector<std::string> wire()
    {
        std::lock_guard lock(mMutex);
        return mWire;
    }
    /// The last message received whose wire entry is entry.
    std::optional<SipMessage> lastWire(const std::string& entry)
    {
        std::lock_guard lock(mMutex);
        for (std::size_t i = mWire.size(); i-- > 0;)
            if (mWire[i] == entry)
                return mWireMessages[i];
        return std::nullopt;
    }
    std::size_t wireCount(const std::string& entry)
    {
        std::lock_guard lock(mMutex);
        return static_cast<std::size_t>(std::count(mWire.begin(), mWire.end(), entry));
    }
    std::vector<std::string> events()
    {
        std::lock_guard lock(mMutex);
        return mEvents;
    }
    void clearEvents()
    {
        std::lock_guard lock(mMutex);
        mEvents.clear();
        mWire.clear();
        mWireMessages.clear();
    }

    // Scripted reactions (run on the layer's thread inside the callback).
    std::function<void(ServerInviteSessionHandle, const SipMessage&)> onNewServer;
    std::function<void(InviteSessionHandle, const SdpContents&)> onOfferDo;
    std::function<void(InviteSessionHandle)> onOfferRequiredDo;
    std::function<void(ClientInviteSessionHandle)> onConnectedClientDo;
    std::function<void(ClientInviteSessionHandle)> onProvisionalDo;
    InviteSessionHandle lastSession;
    ServerInviteSessionHandle lastServer;
    ClientInviteSessionHandle lastClient;
    std::vector<ClientInviteSessionHandle> clients;
    std::string lastAnswerDirection;
    std::string lastOfferDirection;

    void onNewSession(ClientInviteSessionHandle h, OfferAnswerType, const SipMessage&) override
    {
        lastClient = h;
        lastSession = h;
        clients.push_back(h);
        record("onNewSession(client)");
    }
    void onNewSession(ServerInviteSessionHandle h, OfferAnswerType, const SipMessage& msg) override
    {
        lastServer = h;
        lastSession = h;
        record("onNewSession(server)");
        if (onNewServer)
            onNewServer(h, msg);
    }
    void onFailure(ClientInviteSessionHandle, const SipMessage& msg) override
    {
        record("onFailure(" + std::to_string(msg.statusCode()) + ")");
    }
    void onEarlyMedia(ClientInviteSessionHandle, const SipMessage&, const SdpContents&) override { record("onEarlyMedia"); }
    void onProvisional(ClientInviteSessionHandle h, const SipMessage&) override
    {
        record("onProvisional");
        if (onProvisionalDo)
            onProvisionalDo(h);
    }
    void onConnected(ClientInviteSessionHandle h, const SipMessage&) override
    {
        record("onConnected(client)");
        if (onConnectedClientDo)
            onConnectedClientDo(h);
    }
    void onConnected(InviteSessionHandle, const SipMessage&) override { record("onConnected(server)"); }
    void onTerminated(InviteSessionHandle, TerminatedReason reason, const SipMessage*) override
    {
        record("onTerminated(" + std::to_string(static_cast<int>(reason)) + ")");
    }
    void onForkDestroyed(ClientInviteSessionHandle) override { record("onForkDestroyed"); }
    void onAnswer(InviteSessionHandle, const SipMessage&, const SdpContents& sdp) override
    {
        lastAnswerDirection = directionOf(sdp);
        record("onAnswer");
    }
    void onOffer(InviteSessionHandle h, const SipMessage&, const SdpContents& sdp) override
    {
        lastOfferDirection = directionOf(sdp);
        record("onOffer");
        if (onOfferDo)
            onOfferDo(h, sdp);
    }
    void onOfferRequired(InviteSessionHandle h, const SipMessage&) override
    {
        record("onOfferRequired");
        if (onOfferRequiredDo)
            onOfferRequiredDo(h);
    }
    void onOfferRejected(InviteSessionHandle, const SipMessage*) override { record("onOfferRejected"); }
    void onIllegalNegotiation(InviteSessionHandle, const SipMessage&) override { record("onIllegalNegotiation"); }
    void onAckNotReceived(InviteSessionHandle) override { record("onAckNotReceived"); }
    void onStaleCallTimeout(ClientInviteSessionHandle) override { record("onStaleCallTimeout"); }
    void onDumCanBeDeleted() override { record("onDumCanBeDeleted"); }
    void onSessionExpired(InviteSessionHandle) override { record("onSessionExpired"); }
    void onRemoteSdpChanged(InviteSessionHandle, const SipMessage&, const SdpContents&) override
    {
        record("onRemoteSdpChanged");
    }

    void record(std::string event)
    {
        std::lock_guard lock(mMutex);
        mEvents.push_back(std::move(event));
        mChanged.notify_all();
    }

private:
    ManualClock& mClock;

public:
    DialogUsageManager dum;
    SipStack stack;
    Tuple address;

private:
    std::string mUser;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mEvents;
    std::vector<std::string> mWire;
    std::vector<SipMessage> mWireMessages;
    bool mStopped = false;
};

inline std::string joined(const std::vector<std::string>& events)
{
    std::string out;
    for (const auto& e : events)
        out += (out.empty() ? "" : ", ") + e;
    return out;
}

} // namespace sip::test
