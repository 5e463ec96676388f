#pragma once
#include "sip/transport/TransportManager.hpp"
#include "sip/util/Fifo.hpp"
#include "sip/tests/support/IoLoop.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace sip::test {

struct Received {
    SipMessage msg;
    Tuple source;
};

/// A transport manager on its own loop that queues what it receives.
class Endpoint {
public:
    Endpoint() : mManager(std::make_unique<TransportManager>(mLoop.io()))
    {
        mManager->setMessageHandler([this](SipMessage&& msg, const Tuple& source, const Tuple&) {
            (void)mInbox.push(Received{std::move(msg), source});
        });
    }
    ~Endpoint()
    {
        mLoop.call([this] { mManager.reset(); });
    }
    Tuple open(TransportSettings settings)
    {
        Tuple local;
        const auto result = mLoop.call([&] { return mManager->addTransport(settings, &local); });
        EXPECT_EQ(result, TransportResult::Ok) << toString(result);
        return local;
    }
    TransportResult send(const SipMessage& msg, const Tuple& to)
    {
        return mLoop.call([&] { return mManager->send(msg, to); });
    }
    std::optional<Received> next() { return mInbox.popUntil(deadline()); }
    test::IoLoop& loop() { return mLoop; }
    TransportManager& manager() { return *mManager; }

private:
    test::IoLoop mLoop;
    std::unique_ptr<TransportManager> mManager;
    BoundedFifo<Received> mInbox{64};
};

inline SipMessage options(const Tuple& from, std::string_view branch)
{
    SipMessage msg = SipMessage::makeRequest("OPTIONS", Uri::fromString("sip:peer@example.com"));
    const std::string host = from.address.is_v6() ? "[" + from.address.to_string() + "]" : from.address.to_string();
    msg.add(HeaderType::Via, "SIP/2.0/" + std::string(transportName(from.transport)) + " " + host + ":" +
                                 std::to_string(from.port) + ";branch=" + std::string(branch) + ";rport");
    msg.add(HeaderType::From, "<sip:me@example.com>;tag=1");
    msg.add(HeaderType::To, "<sip:peer@example.com>");
    msg.add(HeaderType::CallId, "call-" + std::string(branch));
    msg.add(HeaderType::CSeq, "1 OPTIONS");
    msg.add(HeaderType::MaxForwards, "70");
    return msg;
}

} // namespace sip::test
