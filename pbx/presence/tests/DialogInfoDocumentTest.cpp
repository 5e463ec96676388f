/*
 * Pins how a call's dialog event record is turned into the dialog-info element a watcher is sent:
 * the event word of an ended dialog, the rendering flag read out of SDP, the entity and key made
 * from a URI, and the finished element. The first two run as tables, one row per case, through
 * value-parameterised fixtures. The element tests start from the record callFrom101 builds and
 * change single fields of it. Times are fixed steady-clock points handed in, so a duration comes
 * out exact without waiting.
 */
#include "pbx/presence/DialogInfoDocument.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace VantPBX {
namespace {

using Reason = sip::TerminatedReason;
using State = sip::DialogEventInfo::State;

// A row of the event table. The name becomes the suffix of the generated test's name, so it has to
// be unique in the table and made of letters and digits.
struct EventCase {
    const char* name;
    Reason reason;
    std::string event;
};

class TerminatedEvent : public ::testing::TestWithParam<EventCase> {};

TEST_P(TerminatedEvent, isWrittenFromTheWatchedPartysSide)
{
    EXPECT_EQ(terminatedEvent(GetParam().reason), GetParam().event);
}

// The two BYE rows cross over: LocalBye means the PBX hung up, which the watched party sees as
// "remote-bye", and RemoteBye becomes "local-bye". The two cancel reasons share one word whichever
// side cancelled, and Referred is written with the same word as Rejected.
INSTANTIATE_TEST_SUITE_P(Table, TerminatedEvent,
                         ::testing::Values(EventCase{"error", Reason::Error, "error"},
                                           EventCase{"timeout", Reason::Timeout, "timeout"},
                                           EventCase{"replaced", Reason::Replaced, "replaced"},
                                           EventCase{"weHungUp", Reason::LocalBye, "remote-bye"},
                                           EventCase{"partyHungUp", Reason::RemoteBye, "local-bye"},
                                           EventCase{"weCancelled", Reason::LocalCancel, "cancelled"},
                                           EventCase{"partyCancelled", Reason::RemoteCancel, "cancelled"},
                                           EventCase{"rejected", Reason::Rejected, "rejected"},
                                           EventCase{"referred", Reason::Referred, "rejected"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RenderingCase {
    const char* name;
    std::string sdp;
    bool rendering;
};

class Rendering : public ::testing::TestWithParam<RenderingCase> {};

TEST_P(Rendering, followsDirectionAddressAndPortOfEveryStream)
{
    sip::SdpContents sdp;
    // ASSERT ends the test here, so a row whose SDP doesn't parse is reported with its text
    // instead of as a wrong rendering answer from an empty description.
    ASSERT_TRUE(sip::SdpContents::parse(GetParam().sdp, sdp)) << GetParam().sdp;
    EXPECT_EQ(isRendering(sdp), GetParam().rendering);
}

// The session lines the rows have in common. It stops before the connection line because that
// address is one of the things the rows vary, and SDP wants it ahead of the time and media lines.
const std::string kHead = "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, Rendering,
    ::testing::Values(
        RenderingCase{"sendrecv", kHead + "c=IN IP4 10.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n", true},
        RenderingCase{"recvonly", kHead + "c=IN IP4 10.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\na=recvonly\r\n", true},
        RenderingCase{"sendonly", kHead + "c=IN IP4 10.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\na=sendonly\r\n", false},
        RenderingCase{"inactive", kHead + "c=IN IP4 10.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\na=inactive\r\n", false},
        RenderingCase{"sessionSendonly",
                      kHead + "c=IN IP4 10.0.0.1\r\nt=0 0\r\na=sendonly\r\nm=audio 4000 RTP/AVP 0\r\n", false},
        RenderingCase{"zeroAddress", kHead + "c=IN IP4 0.0.0.0\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n", false},
        RenderingCase{"streamZeroAddressOverSession",
                      kHead + "c=IN IP4 10.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\nc=IN IP4 0.0.0.0\r\n", false},
        RenderingCase{"streamAddressOverZeroSession",
                      kHead + "c=IN IP4 0.0.0.0\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\nc=IN IP4 10.0.0.1\r\n", true},
        RenderingCase{"portZero", kHead + "c=IN IP4 10.0.0.1\r\nt=0 0\r\nm=audio 0 RTP/AVP 0\r\n", false},
        RenderingCase{"oneOfTwoStreams",
                      kHead + "c=IN IP4 10.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\na=sendonly\r\n"
                              "m=video 4002 RTP/AVP 96\r\n",
                      true},
        RenderingCase{"noStreams", kHead + "c=IN IP4 10.0.0.1\r\nt=0 0\r\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DialogInfoEntity, dropsTheDefaultPortAndParameters)
{
    EXPECT_EQ(dialogInfoEntity(sip::Uri::fromString("sip:101@example.test:5060;transport=udp")),
              "sip:101@example.test");
    // A port other than 5060 is part of the entity, while the key of the same URI has neither
    // scheme nor port. The two strings are therefore not interchangeable for lookups.
    EXPECT_EQ(dialogInfoEntity(sip::Uri::fromString("sip:101@example.test:5080")), "sip:101@example.test:5080");
    EXPECT_EQ(dialogInfoKey(sip::Uri::fromString("sip:101@example.test:5080")), "101@example.test");
}

TEST(DialogInfoKey, hostsCompareWithoutCaseUsersAsWritten)
{
    // Only the host is folded to lower case. SIP user parts are case-sensitive, so "Alice" has to
    // keep its capital in the key.
    EXPECT_EQ(dialogInfoKey(sip::Uri::fromString("sip:101@Example.TEST")), "101@example.test");
    EXPECT_EQ(dialogInfoKey(sip::Uri::fromString("sip:Alice@example.test")), "Alice@example.test");
}

// The record of a call between the PBX and phone 101, as the PBX holds it: 101 is the remote party
// and 102 the local one. Reason, response code, replaced dialog and referrer keep their defaults
// for the tests to fill in. The parses are checked with EXPECT because ASSERT can't be used in a
// function that returns a value.
sip::DialogEventInfo callFrom101(State state, sip::DialogEventInfo::Direction direction, sip::SteadyTime created)
{
    sip::DialogEventInfo event;
    event.dialogEventId = "7";
    event.state = state;
    event.direction = direction;
    event.callId = "call-1";
    event.localTag = "pbx-tag";
    event.remoteTag = "phone-tag";
    EXPECT_TRUE(sip::NameAddr::parse("\"Desk\" <sip:101@example.test>", event.remoteIdentity));
    EXPECT_TRUE(sip::NameAddr::parse("<sip:102@example.test>", event.localIdentity));
    event.remoteTarget = sip::Uri::fromString("sip:101@10.0.0.5:5062");
    event.localTarget = sip::Uri::fromString("sip:pbx@10.0.0.1:5060");
    event.created = created;
    return event;
}

// The record is the PBX's view; the element is the watched phone's: parties swapped and
// the direction reversed.
TEST(DialogElement, isWrittenFromTheWatchedPhonesSide)
{
    const sip::SteadyTime created{std::chrono::seconds(100)};
    auto event = callFrom101(State::Confirmed, sip::DialogEventInfo::Direction::Recipient, created);
    // The second argument is the current time: created at 100 s and asked at 142 s gives the
    // duration "42".
    const auto dialog = dialogElement(event, created + std::chrono::seconds(42), true);
    EXPECT_EQ(dialog.id, "7");
    EXPECT_EQ(dialog.callId, "call-1");
    // Identities, targets and direction change sides, but the tags are expected just as the record
    // holds them: "pbx-tag" stays the local one.
    EXPECT_EQ(dialog.localTag, "pbx-tag");
    EXPECT_EQ(dialog.remoteTag, "phone-tag");
    EXPECT_EQ(dialog.direction, "initiator");
    EXPECT_EQ(dialog.state, "confirmed");
    EXPECT_EQ(dialog.stateEvent, "");
    EXPECT_EQ(dialog.duration, "42");
    EXPECT_EQ(dialog.local.identity, "sip:101@example.test");
    EXPECT_EQ(dialog.local.identityDisplay, "Desk");
    EXPECT_EQ(dialog.local.target, "sip:101@10.0.0.5:5062");
    EXPECT_EQ(dialog.local.targetParams,
              (std::vector<std::pair<std::string, std::string>>{{"+sip.rendering", "yes"}}));
    EXPECT_EQ(dialog.remote.identity, "sip:102@example.test");
    // A target keeps its port even when it is 5060, unlike the entity, which drops it.
    EXPECT_EQ(dialog.remote.target, "sip:pbx@10.0.0.1:5060");
    EXPECT_TRUE(dialog.remote.targetParams.empty());

    event.direction = sip::DialogEventInfo::Direction::Initiator;
    // The rendering argument has three outcomes: true writes "yes", false writes "no", and leaving
    // it out writes no parameter, so an unknown state isn't passed off as "no".
    EXPECT_EQ(dialogElement(event, created, false).direction, "recipient");
    EXPECT_EQ(dialogElement(event, created, false).local.targetParams.front().second, "no");
    EXPECT_TRUE(dialogElement(event, created).local.targetParams.empty());
}

TEST(DialogElement, terminatedCarriesEventCodeReplacesAndReferrerThroughTheDocument)
{
    const sip::SteadyTime created{std::chrono::seconds(5)};
    auto event = callFrom101(State::Terminated, sip::DialogEventInfo::Direction::Initiator, created);
    event.reason = Reason::Rejected;
    event.responseCode = 486;
    event.replaces = sip::DialogEventInfo::ReplacedDialog{"old-call", "old-local", "old-remote"};
    sip::NameAddr referrer;
    ASSERT_TRUE(sip::NameAddr::parse("\"Boss\" <sip:100@example.test>", referrer));
    event.referredBy = referrer;

    sip::DialogInfoContents document;
    document.state = "partial";
    document.version = 3;
    // The entity is taken from the record's remote identity, since the watched phone is the remote
    // party in the PBX's view.
    document.entity = dialogInfoEntity(event.remoteIdentity.uri);
    document.dialogs.push_back(dialogElement(event, created));
    sip::DialogInfoContents parsed;
    // The document goes through encode and parse, and the checks below read the parsed copy. A
    // field that the element sets but the XML loses or misnames fails here, with the encoded text
    // printed if it can't be parsed at all.
    ASSERT_TRUE(sip::DialogInfoContents::parse(document.encode(), parsed)) << document.encode();
    EXPECT_EQ(parsed, document);
    const auto& dialog = parsed.dialogs.front();
    EXPECT_EQ(dialog.state, "terminated");
    EXPECT_EQ(dialog.stateEvent, "rejected");
    EXPECT_EQ(dialog.stateCode, "486");
    EXPECT_EQ(dialog.replacesCallId, "old-call");
    EXPECT_EQ(dialog.replacesLocalTag, "old-local");
    EXPECT_EQ(dialog.replacesRemoteTag, "old-remote");
    EXPECT_EQ(dialog.referredBy, "sip:100@example.test");
    EXPECT_EQ(dialog.referredByDisplay, "Boss");
    EXPECT_EQ(parsed.entity, "sip:101@example.test");

    // A dialog ended without a final answer has no code.
    event.responseCode = 0;
    EXPECT_EQ(dialogElement(event, created).stateCode, "");
}

} // namespace
} // namespace VantPBX
