/*
 * Checks what the decorator does with an outgoing message: it may teach the owner its local
 * address, and while enabled it posts a copy of the message with the ids of its call. Each test
 * hands a message and two address tuples to decorateMessage, then looks at what the RecordingOwner
 * was given. The calls run on the test's own thread, so the results can be read straight after
 * them.
 */
#include "sipua/agent/SipMessageDecorator.hpp"

#include "RecordingOwner.hpp"
#include "TestMessages.hpp"
#include "sipua/agent/DialogSetKey.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace Vantrel {
namespace {

using test::request;

// The address must be a valid literal, as make_address throws on anything else.
sip::Tuple tuple(const char* address)
{
    sip::Tuple t;
    t.address = boost::asio::ip::make_address(address);
    t.port = 5060;
    return t;
}

struct SourceCase {
    const char* name;
    const char* method;
    bool allInterfaces;
    const char* source;
    const char* localIpAfter;
};
std::ostream& operator<<(std::ostream& os, const SourceCase& c) { return os << c.name; }

class LocalAddressTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(LocalAddressTest, isLearnedFromRegistersOnAWildcardBind)
{
    const SourceCase& c = GetParam();
    test::RecordingOwner owner;
    owner.allInterfaces = c.allInterfaces;
    SipMessageDecorator decorator(owner);
    sip::SipMessage message = request(c.method, "sip:example.org", "<sip:alice@example.org>");
    // The second address differs from every row's source, so a decorator that learned from the
    // wrong tuple would fail the first row.
    decorator.decorateMessage(message, tuple(c.source), tuple("192.0.2.99"));
    EXPECT_EQ(owner.localIp, c.localIpAfter);
}

// The first row meets all conditions, and each later row breaks one of them: the wildcard bind, a
// source that is a real address, or the REGISTER method.
INSTANTIATE_TEST_SUITE_P(
    Sources, LocalAddressTest,
    ::testing::Values(SourceCase{"registerOnWildcardBind", "REGISTER", true, "192.0.2.7", "192.0.2.7"},
                      SourceCase{"registerOnOneAddress", "REGISTER", false, "192.0.2.7", "10.1.1.1"},
                      SourceCase{"registerWithoutSource", "REGISTER", true, "0.0.0.0", "10.1.1.1"},
                      SourceCase{"inviteOnWildcardBind", "INVITE", true, "192.0.2.7", "10.1.1.1"}));

TEST(SipMessageDecorator, copiesEachMessageOnlyWhileEnabled)
{
    test::RecordingOwner owner;
    SipMessageDecorator decorator(owner);
    sip::SipMessage invite = request("INVITE", "sip:bob@example.org", "<sip:bob@example.org>");
    // Filed under the key computed from the message itself, which is how the decorator finds the
    // call: session 4, account 9, not call waiting.
    owner.calls[getDialogSetKey(invite)] = {4, 9, false};

    decorator.decorateMessage(invite, tuple("127.0.0.1"), tuple("127.0.0.2"));
    EXPECT_TRUE(owner.takeCopies().empty());

    decorator.setEnabled(1);
    decorator.decorateMessage(invite, tuple("127.0.0.1"), tuple("127.0.0.2"));
    const auto copies = owner.takeCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].sessionId, 4);
    EXPECT_EQ(copies[0].accountId, 9);
    // The invite is encoded after the call, so the copy has to match the message as decoration
    // left it.
    EXPECT_EQ(copies[0].message, invite.encode());

    decorator.setEnabled(0);
    decorator.decorateMessage(invite, tuple("127.0.0.1"), tuple("127.0.0.2"));
    EXPECT_TRUE(owner.takeCopies().empty());
}

TEST(SipMessageDecorator, messageOfNoCallIsCopiedWithZeroIds)
{
    test::RecordingOwner owner;
    // The second constructor argument is the switch, so this decorator copies from its first
    // message on.
    SipMessageDecorator decorator(owner, 1);
    sip::SipMessage options = request("OPTIONS", "sip:bob@example.org", "<sip:bob@example.org>");
    decorator.decorateMessage(options, tuple("127.0.0.1"), tuple("127.0.0.2"));
    const auto copies = owner.takeCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].sessionId, 0);
    EXPECT_EQ(copies[0].accountId, 0);
}

TEST(SipMessageDecorator, cloneKeepsOwnerAndSwitch)
{
    test::RecordingOwner owner;
    SipMessageDecorator decorator(owner, 1);
    const auto copy = decorator.clone();
    EXPECT_EQ(copy->enabled(), 1);
    sip::SipMessage options = request("OPTIONS", "sip:bob@example.org", "<sip:bob@example.org>");
    // The copy is posted to the owner of the decorator it was cloned from, which shows that both
    // share one owner.
    copy->decorateMessage(options, tuple("127.0.0.1"), tuple("127.0.0.2"));
    EXPECT_EQ(owner.takeCopies().size(), 1u);
    EXPECT_FALSE(copy->copyToStackCancels());
    EXPECT_FALSE(copy->copyToStackFailureAcks());
}

}  // namespace
}  // namespace Vantrel
