/*
 * Checks the last changes made to an outgoing message: header rules the host stored, the IMS
 * service headers, the call-waiting mark on a ringing response, and the removal of headers
 * embedded in the To URI. Each test fills a FeatureHeaders store or the owner's call table first,
 * runs process on one message, which changes it in place, and then compares raw header values.
 * Rules for a single call and call records are both found through the dialog set key of the
 * message.
 */
#include "sipua/agent/SipMessageDumFeature.hpp"

#include "RecordingOwner.hpp"
#include "TestMessages.hpp"
#include "sipua/agent/DialogSetKey.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace Vantrel {
namespace {

using test::request;

// Gives one entry per header line, not per value: a line holding two values separated by a comma
// is one entry. The views are copied into strings, so the result does not depend on the message.
std::vector<std::string> valuesOf(const sip::SipMessage& message, const std::string& name)
{
    std::vector<std::string> values;
    for (std::string_view v : message.rawAll(name))
        values.emplace_back(v);
    return values;
}

struct RuleCase {
    const char* name;
    const char* method;
    // Adding gives way to a header that is already there: Subject "old" stays when "new" is added.
    // Identity headers on INVITE and BYE are the exception, as they replace the values present.
    std::vector<std::pair<const char*, const char*>> added;      // for every message
    // Modifying works the other way round: an absent header stays absent, and a present one ends
    // up with a single value, so X-Tenant lines t1 and t2 become one line t9.
    std::vector<std::pair<const char*, const char*>> modified;   // for every message
    std::vector<std::pair<const char*, const char*>> callAdded;  // for this message's call only
    const char* extraLines;
    const char* header;                        // what to look at afterwards
    std::vector<std::string> values;           // its raw field values
};
std::ostream& operator<<(std::ostream& os, const RuleCase& c) { return os << c.name; }

class FeatureRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(FeatureRuleTest, writesTheHostsHeaders)
{
    const RuleCase& c = GetParam();
    test::RecordingOwner owner;
    FeatureHeaders store;
    sip::SipMessage message = request(c.method, "sip:bob@example.org", "<sip:bob@example.org>", c.extraLines);
    // Each rule must be accepted by the store, otherwise a missing header later on would say
    // nothing about process.
    for (const auto& [name, value] : c.added)
        ASSERT_EQ(store.addHeader(FeatureHeaders::kAllMessages, name, value), HeaderResult::Ok);
    for (const auto& [name, value] : c.modified)
        ASSERT_EQ(store.modifyHeader(name, value), HeaderResult::Ok);
    // The key comes from the message under test, so the rule belongs to its call.
    for (const auto& [name, value] : c.callAdded)
        ASSERT_EQ(store.addHeader(getDialogSetKey(message), name, value), HeaderResult::Ok);
    SipMessageDumFeature(owner, store).process(message);
    EXPECT_EQ(valuesOf(message, c.header), c.values) << message.encode();
}

INSTANTIATE_TEST_SUITE_P(
    Rules, FeatureRuleTest,
    ::testing::Values(
        RuleCase{"identityListOnInviteIsOneHeaderOfTwoValues", "INVITE",
                 {{"Remote-Party-ID", "<sip:100@a.example>;party=calling#\"B\" <sip:200@b.example>"}}, {}, {}, "",
                 "Remote-Party-ID", {"<sip:100@a.example>;party=calling, \"B\" <sip:200@b.example>"}},
        RuleCase{"identityReplacesTheValuesThere", "INVITE", {{"P-Asserted-Identity", "<sip:1@x.example>"}}, {}, {},
                 "P-Asserted-Identity: <sip:old@x.example>\n", "P-Asserted-Identity", {"<sip:1@x.example>"}},
        RuleCase{"identityPieceThatDoesNotParseIsLeftOut", "BYE",
                 {{"P-Preferred-Identity", "<sip:1@x.example>#<bad uri>##"}}, {}, {}, "", "P-Preferred-Identity",
                 {"<sip:1@x.example>"}},
        RuleCase{"identityWithNoPieceLeftKeepsWhatIsThere", "INVITE", {{"P-Asserted-Identity", "<bad uri>"}}, {}, {},
                 "P-Asserted-Identity: <sip:old@x.example>\n", "P-Asserted-Identity", {"<sip:old@x.example>"}},
        RuleCase{"identityOnMessageIsOneRawHeader", "MESSAGE", {{"Remote-Party-ID", "<sip:1@a.example>#<sip:2@b.example>"}},
                 {}, {}, "", "Remote-Party-ID", {"<sip:1@a.example>#<sip:2@b.example>"}},
        RuleCase{"knownHeaderPresentIsLeftAlone", "INVITE", {{"Subject", "new"}}, {}, {}, "Subject: old\n", "Subject",
                 {"old"}},
        RuleCase{"knownHeaderAbsentIsAdded", "INVITE", {{"Subject", "new"}}, {}, {}, "", "Subject", {"new"}},
        RuleCase{"extensionHeaderIsNotAddedTwice", "INVITE", {{"X-Tenant", "t9"}}, {}, {}, "X-Tenant: t1\n", "X-Tenant",
                 {"t1"}},
        RuleCase{"extensionHeaderAbsentIsAdded", "OPTIONS", {{"X-Tenant", "t9"}}, {}, {}, "", "X-Tenant", {"t9"}},
        RuleCase{"modifiedHeaderAbsentIsNotAdded", "INVITE", {}, {{"X-Tenant", "t9"}}, {}, "", "X-Tenant", {}},
        RuleCase{"modifiedHeaderGetsOneValue", "INVITE", {}, {{"X-Tenant", "t9"}}, {}, "X-Tenant: t1\nX-Tenant: t2\n",
                 "X-Tenant", {"t9"}},
        RuleCase{"modifiedKnownHeaderGetsOneValue", "INVITE", {}, {{"Subject", "new"}}, {}, "Subject: old\n", "Subject",
                 {"new"}},
        RuleCase{"callsOwnRuleReachesItsMessages", "INVITE", {}, {}, {{"X-Call", "mine"}}, "", "X-Call", {"mine"}},
        RuleCase{"toUriLosesItsEmbeddedHeaders", "INVITE", {}, {}, {}, "", "To", {"<sip:bob@example.org>"}}));

// The rule is stored under a key other than the message's, so process has to pass it over even
// though the store holds it.
TEST(SipMessageDumFeature, callRuleOfAnotherCallIsNotApplied)
{
    test::RecordingOwner owner;
    FeatureHeaders store;
    ASSERT_EQ(store.addHeader(dialogSetKeyOf("another-call"), "X-Call", "theirs"), HeaderResult::Ok);
    sip::SipMessage message = request("INVITE", "sip:bob@example.org", "<sip:bob@example.org>");
    SipMessageDumFeature(owner, store).process(message);
    EXPECT_FALSE(message.has("X-Call"));
}

// The part after the question mark belongs to the URI inside the angle brackets, while the tag
// after them belongs to the To header. The tag must survive, because the peer matches a BYE to its
// dialog by it.
TEST(SipMessageDumFeature, embeddedHeadersOfTheToUriAreDroppedTagKept)
{
    test::RecordingOwner owner;
    FeatureHeaders store;
    sip::SipMessage message =
        request("BYE", "sip:bob@example.org", "<sip:bob@example.org?Subject=hi&Priority=urgent>;tag=abc");
    SipMessageDumFeature(owner, store).process(message);
    EXPECT_EQ(message.to().uri.headers.size(), 0u);
    EXPECT_EQ(message.toTag(), "abc");
    EXPECT_EQ(message.to().uri.user, "bob");
}

struct ImsCase {
    const char* name;
    const char* method;
    const char* contact;
    const char* header;
    std::vector<std::string> values;
};
std::ostream& operator<<(std::ostream& os, const ImsCase& c) { return os << c.name; }

class ImsServiceTest : public ::testing::TestWithParam<ImsCase> {};

// The mode is switched on before process runs; the contact of the row becomes the message's single
// Contact line.
TEST_P(ImsServiceTest, addsTheServiceHeadersOnce)
{
    const ImsCase& c = GetParam();
    test::RecordingOwner owner;
    FeatureHeaders store;
    store.setImsServiceHeaders(true);
    sip::SipMessage message = request(c.method, "sip:bob@example.org", "<sip:bob@example.org>",
                                      std::string("Contact: ") + c.contact + "\n");
    SipMessageDumFeature(owner, store).process(message);
    EXPECT_EQ(valuesOf(message, c.header), c.values) << message.encode();
}

// REGISTER gets the smsip flag unless one of its contacts, not just the first, already has it.
// INVITE and REFER get the service identifier as a Contact parameter, and OPTIONS stays unchanged.
// Inside a parameter the colons of the identifier are escaped, so "urn:urn-7:" is written
// "urn%3Aurn-7%3A"; P-Preferred-Service carries it with plain colons.
INSTANTIATE_TEST_SUITE_P(
    Ims, ImsServiceTest,
    ::testing::Values(
        ImsCase{"registerGetsTheSmsipFlag", "REGISTER", "<sip:a@192.0.2.4>", "Contact", {"<sip:a@192.0.2.4>;+g.3gpp.smsip"}},
        ImsCase{"registerWithTheFlagIsUnchanged", "REGISTER", "<sip:a@192.0.2.4>;+g.3gpp.smsip", "Contact",
                {"<sip:a@192.0.2.4>;+g.3gpp.smsip"}},
        ImsCase{"registerWithTheFlagOnALaterContactIsUnchanged", "REGISTER",
                "<sip:a@192.0.2.4>, <sip:a@192.0.2.5>;+g.3gpp.smsip", "Contact",
                {"<sip:a@192.0.2.4>, <sip:a@192.0.2.5>;+g.3gpp.smsip"}},
        ImsCase{"inviteGetsTheIcsiContactParameter", "INVITE", "<sip:a@192.0.2.4>", "Contact",
                {"<sip:a@192.0.2.4>;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel\""}},
        ImsCase{"inviteGetsPreferredService", "INVITE", "<sip:a@192.0.2.4>", "P-Preferred-Service",
                {"urn:urn-7:3gpp-service.ims.icsi.mmtel"}},
        ImsCase{"inviteGetsAcceptContact", "INVITE", "<sip:a@192.0.2.4>", "Accept-Contact",
                {"*;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel\""}},
        ImsCase{"referGetsTheIcsiContactParameter", "REFER", "<sip:a@192.0.2.4>", "Contact",
                {"<sip:a@192.0.2.4>;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel\""}},
        ImsCase{"optionsIsLeftAsItIs", "OPTIONS", "<sip:a@192.0.2.4>", "Contact", {"<sip:a@192.0.2.4>"}}));

// A new store has the mode off, so an INVITE that would otherwise qualify gets neither header.
TEST(SipMessageDumFeature, serviceHeadersOnlyWhileTheModeIsOn)
{
    test::RecordingOwner owner;
    FeatureHeaders store;
    sip::SipMessage message = request("INVITE", "sip:bob@example.org", "<sip:bob@example.org>", "Contact: <sip:a@h>\n");
    SipMessageDumFeature(owner, store).process(message);
    EXPECT_FALSE(message.has("P-Preferred-Service"));
    EXPECT_FALSE(message.has(sip::HeaderType::AcceptContact));
}

struct AlertCase {
    const char* name;
    bool callWaiting;
    int status;
    // Zero or more Alert-Info values separated by line breaks; the test adds each as a header of
    // its own.
    const char* alertLines;
    std::vector<std::string> values;
};
std::ostream& operator<<(std::ostream& os, const AlertCase& c) { return os << c.name; }

class CallWaitingAlertTest : public ::testing::TestWithParam<AlertCase> {};

TEST_P(CallWaitingAlertTest, marksTheRingingOfACallWaitingCall)
{
    const AlertCase& c = GetParam();
    test::RecordingOwner owner;
    FeatureHeaders store;
    const sip::SipMessage invite = request("INVITE", "sip:bob@example.org", "<sip:bob@example.org>");
    // Filed under the key of the INVITE. The response is built from that INVITE, so its own key
    // leads to the same record.
    owner.calls[getDialogSetKey(invite)] = {3, 7, c.callWaiting};
    sip::SipMessage ringing = sip::SipMessage::makeResponse(invite, c.status, {}, "tt");
    // For "<a>" and "<b>" with a line break between them, the first round adds "<a>" and drops it
    // with its break. The second finds no break, adds the rest and leaves the view empty, which
    // ends the loop. An empty text adds nothing.
    for (std::string_view line = c.alertLines; !line.empty();) {
        const std::size_t end = line.find('\n');
        ringing.add(sip::HeaderType::AlertInfo, std::string(line.substr(0, end)));
        // Without a break, end is npos and end + 1 would wrap to 0. Nothing would be removed and
        // the loop would not end, so the whole rest is dropped instead.
        line.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
    }
    SipMessageDumFeature(owner, store).process(ringing);
    EXPECT_EQ(valuesOf(ringing, "Alert-Info"), c.values);
}

// Only 180 and 183 of a call-waiting call are marked; 181 and 200 are not. The URI is looked for
// without regard to case and inside comma lists, and when it is missing it is added as a line of
// its own after the values already there.
INSTANTIATE_TEST_SUITE_P(
    Alerts, CallWaitingAlertTest,
    ::testing::Values(
        AlertCase{"ringingGetsTheUri", true, 180, "", {"<urn:alert:service:call-waiting>"}},
        AlertCase{"progressGetsTheUri", true, 183, "", {"<urn:alert:service:call-waiting>"}},
        AlertCase{"upperCaseUriIsNotAddedAgain", true, 180, "<URN:ALERT:SERVICE:CALL-WAITING>",
                  {"<URN:ALERT:SERVICE:CALL-WAITING>"}},
        AlertCase{"uriInAListIsNotAddedAgain", true, 180, "<http://x.example/a>, <urn:alert:service:call-waiting>",
                  {"<http://x.example/a>, <urn:alert:service:call-waiting>"}},
        AlertCase{"twoOtherValuesGetExactlyOneMore", true, 180, "<http://x.example/a>\n<http://x.example/b>",
                  {"<http://x.example/a>", "<http://x.example/b>", "<urn:alert:service:call-waiting>"}},
        AlertCase{"ordinaryCallIsNotMarked", false, 180, "", {}},
        AlertCase{"otherProvisionalIsNotMarked", true, 181, "", {}},
        AlertCase{"answerIsNotMarked", true, 200, "", {}}));

// The owner's table is empty here, so the lookup finds no record and the ringing goes out without
// a mark.
TEST(SipMessageDumFeature, ringingOfAnUnknownCallIsNotMarked)
{
    test::RecordingOwner owner;
    FeatureHeaders store;
    const sip::SipMessage invite = request("INVITE", "sip:bob@example.org", "<sip:bob@example.org>");
    sip::SipMessage ringing = sip::SipMessage::makeResponse(invite, 180, {}, "tt");
    SipMessageDumFeature(owner, store).process(ringing);
    EXPECT_FALSE(ringing.has(sip::HeaderType::AlertInfo));
}

}  // namespace
}  // namespace Vantrel
