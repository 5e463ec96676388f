/*
 * Tests two parts of the pager: the address worked out from a request's From and Via for sending
 * back to its sender, and the sweep that drops finished or idle conversations. The address is
 * checked by a table. The sweep tests put real sessions into a PagerService, advance the time it
 * reads by hand, and watch the sessions through weak pointers, which expire once the last owner
 * has let go.
 */
#include "pbx/presence/PagerMessageRouter.hpp"
#include "pbx/presence/PagerMessageSession.hpp"
#include "pbx/presence/PagerService.hpp"

#include "pbx/b2bua/B2BUA.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/RegistrationStore.hpp"
#include "sip/message/Headers.hpp"
#include "sip/message/Uri.hpp"
#include "sip/util/Clock.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace VantPBX {
namespace {

struct ReturnCase {
    const char* name;
    std::string from;
    std::string via;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReturnCase. Failures then print the case name.
void PrintTo(const ReturnCase& c, std::ostream* os) { *os << c.name; }

class ViaReturnAddress : public ::testing::TestWithParam<ReturnCase> {};

TEST_P(ViaReturnAddress, isWhereAndHowTheRequestCameFrom)
{
    sip::Uri from;
    ASSERT_TRUE(sip::Uri::parse(GetParam().from, from));
    sip::Via via;
    ASSERT_TRUE(sip::Via::parse(GetParam().via, via)) << GetParam().via;
    const sip::Uri back = viaReturnAddress(from, via);
    EXPECT_EQ(back.toString(), GetParam().expected);
    sip::Uri reparsed;
    // The result has to be readable as a URI again. An IPv6 address written without its brackets
    // would run into the port.
    EXPECT_TRUE(sip::Uri::parse(back.toString(), reparsed)) << back.toString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ViaReturnAddress,
    ::testing::Values(
        ReturnCase{"udpBehindNat", "sip:101@example.test",
                   "SIP/2.0/UDP 10.0.0.5:5060;rport=40000;received=192.0.2.7;branch=z9hG4bK1",
                   "sip:101@192.0.2.7:40000"},
        ReturnCase{"udpAsSent", "sip:101@example.test", "SIP/2.0/UDP 192.0.2.9:5070;branch=z9hG4bK1",
                   "sip:101@192.0.2.9:5070"},
        ReturnCase{"fromParametersAndHeadersDropped", "sip:101@example.test;user=phone?Subject=hi",
                   "SIP/2.0/UDP 192.0.2.9:5070;branch=z9hG4bK1", "sip:101@192.0.2.9:5070"},
        ReturnCase{"tcpKeepsItsConnection", "sip:101@example.test",
                   "SIP/2.0/TCP 10.0.0.5:5060;rport=40001;received=192.0.2.7;branch=z9hG4bK1",
                   "sip:101@192.0.2.7:40001;transport=tcp"},
        ReturnCase{"tls", "sip:101@example.test",
                   "SIP/2.0/TLS 10.0.0.5:5061;rport=40002;received=192.0.2.7;branch=z9hG4bK1",
                   "sip:101@192.0.2.7:40002;transport=tls"},
        ReturnCase{"webSocket", "sip:101@example.test",
                   "SIP/2.0/WS abcdef.invalid;rport=40003;received=192.0.2.7;branch=z9hG4bK1",
                   "sip:101@192.0.2.7:40003;transport=ws"},
        ReturnCase{"ipv6ReceivedIsBracketed", "sip:101@example.test",
                   "SIP/2.0/UDP [2001:db8::5]:5060;rport=40004;received=2001:db8::5;branch=z9hG4bK1",
                   "sip:101@[2001:db8::5]:40004"},
        ReturnCase{"ipv6AsSent", "sip:101@example.test", "SIP/2.0/UDP [2001:db8::6]:5062;branch=z9hG4bK1",
                   "sip:101@[2001:db8::6]:5062"}),
    [](const auto& info) { return std::string(info.param.name); });

// The registry of conversations on a dialog layer that is not running: sessions are made
// and swept as the router would, the wall clock moved by hand.
class PagerRegistry : public ::testing::Test {
protected:
    static constexpr std::uint32_t kLinger = 300;

    // The caller gets an owning pointer besides the one given to the service. It has to be dropped
    // before a sweep can make the session expire.
    std::shared_ptr<PagerMessageSession> addCreator()
    {
        auto creator = std::make_shared<PagerMessageSession>(
            service, dum, sip::NameAddr(sip::Uri::fromString("sip:101@example.test")),
            sip::Uri::fromString("sip:102@example.test"), std::make_shared<sip::UserProfile>(), sip::Uri(),
            std::vector<sip::NameAddr>());
        (void)service.add(creator);
        return creator;
    }
    // Returns a weak pointer so that a test doesn't keep the target alive by accident. The link is
    // made in both directions with plain pointers, which own nothing.
    std::weak_ptr<PagerMessageSession> addTarget(PagerMessageSession& creator)
    {
        auto target = std::make_shared<PagerMessageSession>(
            service, dum, &creator, sip::NameAddr(sip::Uri::fromString("sip:101@example.test")),
            sip::Uri::fromString("sip:102@example.test"), sip::Uri::fromString("sip:102@example.test"),
            sip::Uri::fromString("sip:101@example.test"));
        creator.addTargetSession(target.get());
        (void)service.add(target);
        return target;
    }

    // The time the service's callback reads, in the same unit as kLinger. It is read through
    // `this` on each call, so adding to it is enough to move the service's clock; the ManualClock
    // below serves the dialog layer and the registrations. The members are declared in the order
    // they need each other: service is built last and destroyed first.
    std::uint64_t now = 1'767'225'600;
    sip::ManualClock clock;
    sip::DialogUsageManager dum{clock};
    sip::RegistrationStore registrations{clock};
    B2BUA b2bua{dum, B2BUAServices{}};
    PagerService service{dum, b2bua, registrations, [this] { return now; }, [] { return kLinger; }};
};

TEST_F(PagerRegistry, creatorWithoutTargetsGoesAtTheNextSweep)
{
    // Every target of the MESSAGE was refused: no target session leads to the creator.
    const std::weak_ptr<PagerMessageSession> refused = addCreator();
    // The only target failed and went.
    std::weak_ptr<PagerMessageSession> failed;
    {
        // The block ends the strong pointers to creator and target before the sweep, which would
        // otherwise leave `failed` alive.
        const auto creator = addCreator();
        failed = creator;
        const auto target = addTarget(*creator).lock();
        ASSERT_TRUE(target);
        target->end();
    }
    ASSERT_FALSE(failed.expired());
    // One step is far below the linger time of 300, so what ends these two sessions is having no
    // target, not their age.
    now += 1;
    service.cleanupExpiredPagerSessions();
    EXPECT_TRUE(refused.expired());
    EXPECT_TRUE(failed.expired());
    EXPECT_EQ(service.sessionCount(), 0u);
}

TEST_F(PagerRegistry, conversationWithATargetStaysForTheLingerTime)
{
    const std::weak_ptr<PagerMessageSession> creator = addCreator();
    // The locked pointer lives until the end of this full expression, which covers the call that
    // uses the reference.
    const auto target = addTarget(*creator.lock());
    // At 299 both sessions stay, and the one further step to 300 below ends them: the linger time
    // itself already counts as expired.
    now += kLinger - 1;
    service.cleanupExpiredPagerSessions();
    EXPECT_FALSE(creator.expired());
    EXPECT_FALSE(target.expired());
    now += 1;
    service.cleanupExpiredPagerSessions();
    EXPECT_TRUE(creator.expired());
    EXPECT_TRUE(target.expired());
}

} // namespace
} // namespace VantPBX
