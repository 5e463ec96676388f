/*
 * Checks the list of targets a call is sent to: what addTarget stores, what reset clears or keeps,
 * and how called URIs are remembered. The tests build URIs and name addresses from text through
 * two small helpers, then read the list's fields directly. The central rule is that reset(false)
 * clears one attempt but leaves the data that carries over to the next hunt.
 */
#include "pbx/b2bua/TargetList.hpp"

#include <gtest/gtest.h>

namespace VantPBX {
namespace {

// EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value. A text
// that does not parse fails the test, but the test runs on.
sip::Uri uri(const char* text)
{
    sip::Uri u;
    EXPECT_TRUE(sip::Uri::parse(text, u)) << text;
    return u;
}

sip::NameAddr nameAddr(const char* text)
{
    sip::NameAddr n;
    EXPECT_TRUE(sip::NameAddr::parse(text, n)) << text;
    return n;
}

TEST(TargetListFill, targetsKeepTheirOrderRoutesAndTenants)
{
    TargetList list(TargetList::Kind::Call);
    auto profile = std::make_shared<sip::UserProfile>();
    profile->defaultFrom = nameAddr("<sip:101@t1.test>");
    list.addTarget("t1", "", uri("sip:102@127.0.0.1:5070"), nameAddr("<sip:102@t1.test>"), profile);
    const std::vector<sip::NameAddr> routes{nameAddr("<sip:edge.t1.test;lr>")};
    // The routes are an optional pointer: the first target passes none and ends up with an empty
    // list, the second gets its one route.
    list.addTarget("t1", "t2", uri("sip:201@t2.test"), nameAddr("<sip:201@t2.test>"), nullptr, &routes);
    ASSERT_EQ(list.targets().size(), 2U);
    EXPECT_TRUE(list.targets()[0].routes.empty());
    EXPECT_EQ(list.targets()[0].requestUri.port, 5070);
    EXPECT_EQ(list.targets()[0].userProfile, profile);
    EXPECT_EQ(list.targets()[1].routes.size(), 1U);
    EXPECT_EQ(list.targets()[1].targetTenant, "t2");
    EXPECT_GE(list.targetCapacity(), 16U);
}

TEST(TargetListFill, resetClearsTheAttemptAndKeepsWhatCarriesAcrossHunts)
{
    TargetList list(TargetList::Kind::MusicOnHold);
    list.addTarget("t1", "", uri("sip:102@t1.test"), nameAddr("<sip:102@t1.test>"), nullptr);
    list.mListType = 2;
    list.ringTime = 30;
    list.overflowUri = uri("sip:8000@t1.test:5060;user=phone");
    list.mGroupConfig = std::make_shared<RingGroupConfig>();
    list.callerIdentity = nameAddr("\"Alice\" <sip:101@t1.test>");
    list.huntCounter = 4;
    list.directionCode = 1;
    list.groupMailbox = true;
    list.mailboxUri = uri("sip:600@t1.test");
    list.forwardUri = uri("sip:103@t1.test");
    list.mailboxHeaderAllowed = false;
    list.markCalled(uri("sip:102@t1.test"));
    // Marked as t1.test and looked up as T1.test: the case of the host must not make a target look
    // uncalled.
    EXPECT_TRUE(list.wasCalled(uri("sip:102@T1.test")));

    list.reset(false);
    EXPECT_TRUE(list.targets().empty());
    // The room for targets has to outlive the reset, although the targets themselves are gone.
    EXPECT_GE(list.targetCapacity(), 16U);
    EXPECT_EQ(list.mListType, 0);
    EXPECT_EQ(list.ringTime, 0);
    EXPECT_EQ(list.mGroupConfig, nullptr);
    EXPECT_FALSE(list.wasCalled(uri("sip:102@t1.test")));
    EXPECT_TRUE(list.overflowUri.user.empty());
    EXPECT_TRUE(list.overflowUri.host.empty());
    EXPECT_EQ(list.overflowUri.port, 0);
    EXPECT_EQ(list.overflowUri.scheme, "sip") << "only host, user and port are cleared";
    // The direction and mailboxHeaderAllowed go back to their defaults, which for the latter is
    // true and not false.
    EXPECT_EQ(list.directionCode, TargetList::kInternalDirection);
    EXPECT_TRUE(list.mailboxHeaderAllowed);
    EXPECT_EQ(list.huntCounter, 4);
    EXPECT_EQ(list.callerIdentity.displayName, "Alice");
    EXPECT_EQ(list.kind(), TargetList::Kind::MusicOnHold);
    EXPECT_TRUE(list.groupMailbox);
    EXPECT_EQ(list.mailboxUri.user, "600");
    EXPECT_EQ(list.forwardUri.user, "103");

    // Only the argument true sets the hunt counter back; the call with false above left it at 4.
    list.reset(true);
    EXPECT_EQ(list.huntCounter, 0);
}

TEST(TargetListFill, aFreshListCalledNobody)
{
    TargetList list(TargetList::Kind::Call);
    EXPECT_FALSE(list.wasCalled(uri("sip:102@t1.test")));
    list.markCalled(uri("sip:102@t1.test"));
    EXPECT_FALSE(list.wasCalled(uri("sip:103@t1.test")));
    EXPECT_FALSE(list.wasCalled(uri("sip:102@t1.test:5070"))) << "a port makes another URI";
}

} // namespace
} // namespace VantPBX
