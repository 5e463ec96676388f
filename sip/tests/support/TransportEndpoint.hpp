#pragma once
#include "sip/transport/TransportManager.hpp"
#include "sip/util/Fifo.hpp"
#include "sip/tests/support/IoLoop.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace sip::test {

struct Received {
    SipMessage msg;
    Tuple source;
};

/// A transport manager on its own loop that queues what it receives (up to inboxSize
/// messages not yet taken by next()).
class Endpoint {
public:
    explicit Endpoint(std::size_t inboxSize = 64)
        : mManager(std::make_unique<TransportManager>(mLoop.io())), mInbox(inboxSize)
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
    BoundedFifo<Received> mInbox;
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

/// One row of a table over transports: the type and the literal address to open it on.
struct PathCase {
    TransportType type;
    std::string address;
};
inline std::ostream& operator<<(std::ostream& os, const PathCase& c)
{
    return os << transportName(c.type) << " " << c.address;
}

/// Fixture of tables over transports: settings of the row's type and address, with a
/// test certificate for TLS rows.
class TransportPathTest : public ::testing::TestWithParam<PathCase> {
protected:
    static void SetUpTestSuite() { sCert = TestCertificate::make(); }
    static void TearDownTestSuite() { sCert.remove(); }
    TransportSettings settings() const
    {
        TransportSettings s;
        s.type = GetParam().type;
        s.address = GetParam().address;
        s.certificateFile = sCert.certificate;
        s.privateKeyFile = sCert.key;
        return s;
    }
    inline static TestCertificate sCert;
};

} // namespace sip::test
