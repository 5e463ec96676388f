/*
 * Tests what presence and mailbox notifications carry: the expiry in Subscription-State, the
 * message-summary body, the one-tuple presence document and the merging of several documents into
 * one. The summary is compared character by character, since its line layout is the format.
 * Presence documents are parsed first and compared by field, so the XML may be laid out
 * differently without failing a test.
 */
#include "pbx/presence/MessageSummary.hpp"
#include "pbx/presence/PresenceDocument.hpp"

#include "sip/message/PresenceContents.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace VantPBX {
namespace {

sip::SipMessage notifyWith(const std::string& state)
{
    sip::Uri target;
    EXPECT_TRUE(sip::Uri::parse("sip:watcher@example.test", target));
    sip::SipMessage notify = sip::SipMessage::makeRequest("NOTIFY", target);
    // An empty state leaves the header out altogether instead of setting an empty one, which the
    // "noHeaderStaysWithout" row depends on.
    if (!state.empty())
        notify.set(sip::HeaderType::SubscriptionState, state);
    return notify;
}

struct ExpiryCase {
    const char* name;
    std::string state;
    std::uint32_t remaining;
    std::string expected;
};

class NotifyExpiry : public ::testing::TestWithParam<ExpiryCase> {};

TEST_P(NotifyExpiry, cutsTheExpiryToTheRegistrationsRemainingTimeWithItsMargin)
{
    auto notify = notifyWith(GetParam().state);
    adjustNotifyExpiresTime(notify, GetParam().remaining);
    EXPECT_EQ(std::string(notify.raw(sip::HeaderType::SubscriptionState)), GetParam().expected);
}

// With r seconds of registration left the candidate is the larger of r + 37 and r * 10 / 9 + 32,
// in whole numbers. The two meet at r = 45, where both give 82; below that the first one decides.
// The candidate is written when it is smaller than the subscription's own expiry or when that has
// none, so an expiry is never lengthened.
INSTANTIATE_TEST_SUITE_P(
    Table, NotifyExpiry,
    ::testing::Values(
        // max(100 + 37, 100 * 10 / 9 + 32) = max(137, 143)
        ExpiryCase{"hundredSecondsLeftGives143", "active;expires=3600", 100, "active;expires=143"},
        ExpiryCase{"shorterSubscriptionKeepsItsOwn", "active;expires=100", 100, "active;expires=100"},
        ExpiryCase{"equalKeepsItsOwn", "active;expires=143", 100, "active;expires=143"},
        ExpiryCase{"nothingLeftGivesTheMargin", "active;expires=3600", 0, "active;expires=37"},
        // max(1037, 1111 + 32)
        ExpiryCase{"longRegistrationUsesTheTenthMore", "active;expires=3600", 1000, "active;expires=1143"},
        ExpiryCase{"noExpiresGetsTheCandidate", "active", 100, "active;expires=143"},
        ExpiryCase{"noHeaderStaysWithout", "", 100, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct SummaryCase {
    const char* name;
    MailCounts counts;
    std::string account;
    std::string expected;
};

class MessageSummaryBody : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(MessageSummaryBody, writesTheVoiceMessageLine)
{
    sip::Uri account;
    // An empty account leaves the URI without a host, and the body is then expected to have no
    // Message-Account line.
    if (!GetParam().account.empty()) {
        ASSERT_TRUE(sip::Uri::parse(GetParam().account, account));
    }
    EXPECT_EQ(messageSummaryBody(GetParam().counts, account), GetParam().expected);
}

// The counts are positional: the first two are the new and old messages, and the third appears
// first inside the brackets. Old messages alone still give "yes", as 0/3 shows, and the brackets
// are left out while the urgent figures are zero.
INSTANTIATE_TEST_SUITE_P(
    Table, MessageSummaryBody,
    ::testing::Values(
        SummaryCase{"emptyMailbox", {}, "sip:101@a.test",
                    "Messages-Waiting: no\r\nMessage-Account: sip:101@a.test\r\nvoice-message: 0/0\r\n"},
        SummaryCase{"newAndOld", {2, 1, 0, 0}, "sip:101@a.test",
                    "Messages-Waiting: yes\r\nMessage-Account: sip:101@a.test\r\nvoice-message: 2/1\r\n"},
        SummaryCase{"oldOnlyStillWaiting", {0, 3, 0, 0}, "sip:101@a.test",
                    "Messages-Waiting: yes\r\nMessage-Account: sip:101@a.test\r\nvoice-message: 0/3\r\n"},
        SummaryCase{"urgentFiguresOnlyWhenCounted", {1, 0, 1, 0}, "sip:101@a.test",
                    "Messages-Waiting: yes\r\nMessage-Account: sip:101@a.test\r\nvoice-message: 1/0 (1/0)\r\n"},
        SummaryCase{"noAccountWithoutHost", {1, 0, 0, 0}, "", "Messages-Waiting: yes\r\nvoice-message: 1/0\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimplePresence, oneTupleNamedByTheDocumentKeyWithTheBasicStatusAndAUtcStamp)
{
    // 2026-12-17T08:05:09Z
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1797494709));
    // Hour, minute and second of the chosen instant are single digits, so a stamp written without
    // leading zeros would fail.
    for (const bool online : {true, false}) {
        sip::PidfContents pidf;
        ASSERT_TRUE(sip::PidfContents::parse(simplePresence("sip:101@a.test", "101@a.test", online, when), pidf));
        EXPECT_EQ(pidf.entity, "sip:101@a.test");
        ASSERT_EQ(pidf.tuples.size(), 1u);
        EXPECT_EQ(pidf.tuples[0].id, "101@a.test");
        EXPECT_EQ(pidf.tuples[0].basic, online ? "open" : "closed");
        EXPECT_EQ(pidf.tuples[0].timestamp, "2026-12-17T08:05:09Z");
        EXPECT_TRUE(pidf.tuples[0].notes.empty());
        EXPECT_TRUE(pidf.tuples[0].contact.empty());
    }
}

// A presence document with one tuple. The tuple is filled by position, id and basic status first,
// so a change to the order of PidfTuple's fields affects this line.
std::string document(const std::string& tupleId, const std::string& basic)
{
    sip::PidfContents pidf;
    pidf.entity = "sip:101@a.test";
    pidf.tuples.push_back(sip::PidfTuple{tupleId, basic, {}, {}, {}, {}, {}, {}});
    return pidf.encode();
}

TEST(PidfMerger, laterTuplesReplaceThoseOfTheSameIdAndAddTheOthers)
{
    PidfMerger merger;
    std::string merged;
    // The first merge starts from an empty result with an empty type and passes true as its last
    // argument; the later ones pass the type of what is already merged, and false.
    ASSERT_TRUE(merger.mergeETag(merged, "", document("phone", "open"), "application/pidf+xml", true));
    ASSERT_TRUE(merger.mergeETag(merged, "application/pidf+xml", document("phone", "closed"), "application/pidf+xml",
                                 false));
    ASSERT_TRUE(merger.mergeETag(merged, "application/pidf+xml", document("desk", "open"), "application/pidf+xml",
                                 false));
    sip::PidfContents pidf;
    ASSERT_TRUE(sip::PidfContents::parse(merged, pidf));
    ASSERT_EQ(pidf.tuples.size(), 2u);
    // "phone" was replaced where it stood and not moved behind "desk": a tuple keeps the place of
    // its first appearance.
    EXPECT_EQ(pidf.tuples[0].id, "phone");
    EXPECT_EQ(pidf.tuples[0].basic, "closed");
    EXPECT_EQ(pidf.tuples[1].id, "desk");

    const std::string before = merged;
    // A body of another type is refused, and the refusal must leave the merged document exactly as
    // it was.
    EXPECT_FALSE(merger.mergeETag(merged, "application/pidf+xml", "<not-presence/>", "application/xml", false));
    EXPECT_EQ(merged, before);
}

} // namespace
} // namespace VantPBX
