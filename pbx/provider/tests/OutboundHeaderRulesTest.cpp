/*
 * Applies a provider's outbound header settings to a sample INVITE and compares the resulting
 * request URI or header text with what is expected. The table sets one slot at a time on the
 * record from provider() and the message from invite(), so a difference can be traced to that
 * slot. Separate tests cover line breaks in many slots at once, the order of asserted identities,
 * and the update of slots by name.
 */
#include "pbx/provider/OutboundHeaderRules.hpp"

#include "sip/message/MessageParser.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace VantPBX {
namespace {

/// One slot set on an INVITE to a trunk, and what a header reads afterwards.
struct RuleCase {
    const char* name;
    // Index into the provider's outboundParams. The rows show 0 and 1 acting on the request URI's
    // user and host, 2 and 3 on the Contact's, 5 and 6 on the To's, 7 to 9 on the From's display
    // name, user and host, 10 on User-Agent, and 19 on the P-Called-Party-ID host.
    std::size_t slot;
    const char* keyword;
    const char* custom;
    // With gw_host_port, 5060 is left out of the written URI while 5080 appears as ":5080", so
    // rows use 5080 where the port must be visible.
    std::int32_t providerPort;
    const char* header;     // "request-uri" or a header name
    const char* expected;   // its text afterwards ("" : absent)
    // Rows replace this when the caller's own data matters, for example a From without a user part
    // or one with an escaped user.
    const char* from = "\"Alice\" <sip:101@t1.test>;tag=f1";
    const char* contact = "<sip:101@192.0.2.5:5070;transport=udp>";   // "": none yet, as the layer builds it
};

std::ostream& operator<<(std::ostream& out, const RuleCase& c) { return out << c.name; }

sip::SipMessage invite(const char* from, const char* contact = "<sip:101@192.0.2.5:5070;transport=udp>")
{
    sip::SipMessage m = sip::SipMessage::makeRequest("INVITE", sip::Uri::fromString("sip:0442@gw.provider.example"));
    m.set(sip::HeaderType::From, from);
    m.set(sip::HeaderType::To, "\"Bob\" <sip:0442@gw.provider.example>");
    // An empty argument leaves the header out altogether, which is the state the rows without a
    // Contact need.
    if (*contact != '\0')
        m.set(sip::HeaderType::Contact, contact);
    m.set(sip::HeaderType::UserAgent, "Vantrel PBX 8.1");
    // These two headers are present beforehand so that a refused rule can be told from one that
    // replaced or added a value.
    m.set(sip::HeaderType::PAssertedIdentity, "<sip:old@t1.test>");
    return m;
}

// The gateway host, the outbound server and their ports all differ, so the expected text reveals
// which of them a keyword read.
Vantrel::ProviderRecord provider(std::int32_t port)
{
    Vantrel::ProviderRecord p;
    p.id = "p1";
    p.authId = "acct7";
    p.hostName = "sip.provider.example";
    p.port = port;
    p.outboundServer = "edge.provider.example";
    p.outboundServerPort = 5090;
    return p;
}

class OutboundHeaderRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(OutboundHeaderRules, rewriteTheInviteAsTheSlotSays)
{
    const RuleCase& c = GetParam();
    auto p = provider(c.providerPort);
    // The other slots stay at their defaults and must not alter the message.
    p.outboundParams[c.slot] = {c.keyword, c.custom};
    sip::SipMessage m = invite(c.from, c.contact);
    // The values are the outbound caller id, then the address and port the call leaves from;
    // dev_host_port and a Contact built by the rules take the last two.
    HeaderRuleContext context{"0311223344", "198.51.100.7", 5062};
    applyOutboundHeaderRules(p, context, m);
    const std::string header = c.header;
    // The request URI belongs to the start line and is no header, so it is read through its own
    // accessor.
    const std::string actual = header == "request-uri" ? m.requestUri().toString() : std::string(m.raw(header));
    EXPECT_EQ(actual, c.expected);
}

// Keywords are accepted per slot: contact_uri works for the request host but is refused for the
// Contact host, and a refusal leaves the header as it was. A custom Contact host keeps port 5062,
// whereas gw_host_port brings the provider's own port. Text that does not fit is handled by its
// place: a user part is escaped ('>' becomes %3E), a display name loses its line break, and a host
// or User-Agent text is refused whole. An escape the caller already sent, such as %20, is not
// escaped again.
INSTANTIATE_TEST_SUITE_P(
    Table, OutboundHeaderRules,
    ::testing::Values(
        RuleCase{"defaultChangesNothing", 0, "sip_msg_default_value", "", 5060, "request-uri",
                 "sip:0442@gw.provider.example"},
        RuleCase{"unknownKeyword", 0, "caller_numb", "", 5060, "request-uri", "sip:0442@gw.provider.example"},
        RuleCase{"requestUserAuthId", 0, "USERID_AUTH", "", 5060, "request-uri", "sip:acct7@gw.provider.example"},
        RuleCase{"requestUserEmptyCaller", 0, "caller_num", "", 5060, "request-uri", "sip:gw.provider.example",
                 "<sip:t1.test>;tag=f1"},
        RuleCase{"requestHostGw5060", 1, "gw_host_port", "", 5060, "request-uri",
                 "sip:0442@sip.provider.example"},
        RuleCase{"requestHostGw5080", 1, "gw_host_port", "", 5080, "request-uri",
                 "sip:0442@sip.provider.example:5080"},
        RuleCase{"requestHostOutbound", 1, "out_host_port", "", 5060, "request-uri",
                 "sip:0442@edge.provider.example:5090"},
        RuleCase{"requestHostDevice", 1, "dev_host_port", "", 5060, "request-uri", "sip:0442@198.51.100.7:5062"},
        RuleCase{"requestHostContact", 1, "contact_uri", "", 5060, "request-uri",
                 "sip:101@192.0.2.5:5070;transport=udp"},
        RuleCase{"requestHostCustom", 1, "custom_field", "gw2.example", 5060, "request-uri",
                 "sip:0442@gw2.example"},
        RuleCase{"requestHostEmptyCustom", 1, "custom_field", "", 5060, "request-uri",
                 "sip:0442@gw.provider.example"},
        RuleCase{"contactUserOutboundId", 2, "outbound_caller_id", "", 5060, "Contact",
                 "<sip:0311223344@192.0.2.5:5070;transport=udp>"},
        // The layer adds the Contact only when sending: the rules get the one it would add.
        RuleCase{"contactUserBeforeTheLayerAddsOne", 2, "outbound_caller_id", "", 5060, "Contact",
                 "<sip:0311223344@198.51.100.7:5062>", "\"Alice\" <sip:101@t1.test>;tag=f1", ""},
        RuleCase{"contactHostBeforeTheLayerAddsOne", 3, "gw_host_port", "", 5080, "Contact",
                 "<sip:101@sip.provider.example:5080>", "\"Alice\" <sip:101@t1.test>;tag=f1", ""},
        RuleCase{"contactHostCustomKeepsTheLeavingPort", 3, "custom_field", "pbx.example", 5060, "Contact",
                 "<sip:101@pbx.example:5062>", "\"Alice\" <sip:101@t1.test>;tag=f1", ""},
        RuleCase{"requestUriFromTheContactTheLayerWouldAdd", 1, "contact_uri", "", 5060, "request-uri",
                 "sip:101@198.51.100.7:5062", "\"Alice\" <sip:101@t1.test>;tag=f1", ""},
        RuleCase{"untouchedContactIsTheLayers", 0, "userid_auth", "", 5060, "Contact", "<sip:101@198.51.100.7:5062>",
                 "\"Alice\" <sip:101@t1.test>;tag=f1", ""},
        RuleCase{"contactHostContactUriRefused", 3, "contact_uri", "", 5060, "Contact",
                 "<sip:101@192.0.2.5:5070;transport=udp>"},
        RuleCase{"toUserCalledNumRefused", 5, "called_num", "", 5060, "To", "\"Bob\" <sip:0442@gw.provider.example>"},
        RuleCase{"toHostGw5080", 6, "gw_host_port", "", 5080, "To", "\"Bob\" <sip:0442@sip.provider.example:5080>"},
        RuleCase{"fromDisplayCustom", 7, "custom_field", "Office", 5060, "From", "\"Office\" <sip:101@t1.test>;tag=f1"},
        RuleCase{"fromUserCallerNumRefused", 8, "caller_num", "", 5060, "From", "\"Alice\" <sip:101@t1.test>;tag=f1"},
        RuleCase{"fromUserOutboundId", 8, "outbound_caller_id", "", 5060, "From",
                 "\"Alice\" <sip:0311223344@t1.test>;tag=f1"},
        RuleCase{"fromHostGw", 9, "gw_host_port", "", 5080, "From", "\"Alice\" <sip:101@sip.provider.example:5080>;tag=f1"},
        RuleCase{"userAgentCustomFieldRefused", 10, "custom_field", "X", 5060, "User-Agent", "Vantrel PBX 8.1"},
        RuleCase{"userAgentEmptyText", 10, "sip_msg_user_agent_text", "", 5060, "User-Agent", "Vantrel PBX 8.1"},
        RuleCase{"userAgentText", 10, "sip_msg_user_agent_text", "Office PBX", 5060, "User-Agent", "Office PBX"},
        RuleCase{"identityWithoutHostSlot", 12, "caller_num", "", 5060, "P-Asserted-Identity", "<sip:old@t1.test>"},
        RuleCase{"calledPartyHostOnly", 19, "gw_host_port", "", 5060, "P-Called-Party-ID",
                 "<sip:sip.provider.example>"},
        // Values a user part, display name or host cannot hold as they are: the caller's
        // display name, configured texts with a line break.
        RuleCase{"requestUserCallerDisplayIsEscaped", 0, "caller_display_name", "", 5060, "request-uri",
                 "sip:Alice%20Smith%40home@gw.provider.example", "\"Alice Smith@home\" <sip:101@t1.test>;tag=f1"},
        RuleCase{"requestUserKeepsTheCallersEscapes", 0, "caller_num", "", 5060, "request-uri",
                 "sip:a%20b@gw.provider.example", "<sip:a%20b@t1.test>;tag=f1"},
        RuleCase{"fromUserCustomCannotEndTheHeader", 8, "custom_field", "0311>\r\nX-Injected: 1", 5060, "From",
                 "\"Alice\" <sip:0311%3E%0D%0AX-Injected%3A%201@t1.test>;tag=f1"},
        RuleCase{"fromDisplayCustomLosesItsLineBreak", 7, "custom_field", "Office\r\nX-Injected: 1", 5060, "From",
                 "\"OfficeX-Injected: 1\" <sip:101@t1.test>;tag=f1"},
        RuleCase{"requestHostCustomThatIsNoHost", 1, "custom_field", "gw2.example\r\nX-Injected: 1", 5060,
                 "request-uri", "sip:0442@gw.provider.example"},
        RuleCase{"toHostCustomWithAParameter", 6, "custom_field", "gw2.example;maddr=192.0.2.9", 5060, "To",
                 "\"Bob\" <sip:0442@gw.provider.example>"},
        RuleCase{"userAgentTextWithLineBreakRefused", 10, "sip_msg_user_agent_text", "Office\r\nX-Injected: 1", 5060,
                 "User-Agent", "Vantrel PBX 8.1"},
        RuleCase{"calledPartyCustomHostThatIsNoHost", 19, "custom_field", "gw2 example", 5060, "P-Called-Party-ID",
                 ""}));

// Every slot given a configured value with a line break: the INVITE still parses, with
// no header the values tried to add.
TEST(OutboundRuleValues, lineBreaksInConfiguredValuesAddNoHeader)
{
    auto p = provider(5060);
    // The loop fills every slot alike; slots 10 and 19 are then overwritten because they need
    // other keywords to reach the code under test.
    for (auto& slot : p.outboundParams)
        slot = {"custom_field", "x\r\nX-Injected: 1"};
    // Slot 10 refuses custom_field whatever its text, so its own keyword is needed for the line
    // break to be what decides.
    p.outboundParams[10] = {"sip_msg_user_agent_text", "x\r\nX-Injected: 1"};
    // Slot 19 reads this host through gw_host_port, which brings the line break in from the
    // provider record instead of a custom value.
    p.hostName = "sip.provider.example\r\nX-Injected: 1";
    p.outboundParams[19] = {"gw_host_port", ""};
    sip::SipMessage m = invite("\"Alice\" <sip:101@t1.test>;tag=f1");
    // invite() sets no Via, Call-ID, CSeq or Max-Forwards; SIP requires them in a request, so they
    // are added before the message goes through the parser.
    m.set(sip::HeaderType::Via, "SIP/2.0/UDP 192.0.2.5:5070;branch=z9hG4bKrules1");
    m.set(sip::HeaderType::CallId, "rules1@t1.test");
    m.set(sip::HeaderType::CSeq, "1 INVITE");
    m.set(sip::HeaderType::MaxForwards, "70");
    applyOutboundHeaderRules(p, HeaderRuleContext{"0311223344", "198.51.100.7", 5062}, m);
    // Encoding and parsing again is what would expose an added header: inside the message object
    // the break would merely be part of some value.
    const std::string wire = m.encode();
    sip::SipMessage parsed;
    // Stops the test on failure, since the checks below read the parsed message.
    ASSERT_TRUE(sip::MessageParser::parse(wire, parsed).ok()) << wire;
    EXPECT_TRUE(parsed.raw("X-Injected").empty()) << wire;
    EXPECT_FALSE(parsed.has(sip::HeaderType::PCalledPartyId)) << wire;   // the host is no host
    EXPECT_EQ(parsed.raw(sip::HeaderType::UserAgent), "Vantrel PBX 8.1") << wire;
}

// Slots 11 to 13 together form one asserted identity from display name, user and host. The table's
// identityWithoutHostSlot row shows the counterpart: with the user slot alone nothing is added.
TEST(OutboundIdentity, newAssertedIdentityComesBeforeTheOldOne)
{
    auto p = provider(5080);
    p.outboundParams[11] = {"caller_display_name", ""};
    p.outboundParams[12] = {"caller_num", ""};
    p.outboundParams[13] = {"gw_host_port", ""};
    p.outboundParams[14] = {"caller_num", ""};
    // The preferred identity gets a value in slot 14 but no host, so the header must not appear at
    // all.
    p.outboundParams[16] = {"sip_msg_default_value", ""};
    sip::SipMessage m = invite("\"Alice\" <sip:101@t1.test>;tag=f1");
    // An empty context is enough here: the caller's name and number come from the From header, and
    // the host and port from the provider.
    applyOutboundHeaderRules(p, HeaderRuleContext{}, m);
    const auto values = m.rawAll(sip::HeaderType::PAssertedIdentity);
    // Must hold before the elements are indexed; it also shows that the old identity was kept, not
    // replaced.
    ASSERT_EQ(values.size(), 2U);
    EXPECT_EQ(values[0], "\"Alice\" <sip:101@sip.provider.example:5080>");
    EXPECT_EQ(values[1], "<sip:old@t1.test>");
    EXPECT_FALSE(m.has(sip::HeaderType::PPreferredIdentity));   // host slot left at default
}

TEST(OutboundRuleUpdate, namedSlotsChangeWithoutRegardToCaseAndOthersStay)
{
    auto p = provider(5060);
    // Set beforehand and not named in the update, so it must come through unchanged.
    p.outboundParams[8] = {"userid_auth", ""};
    // The upper-case name must still find slot 5. The entry for sip_msg_from_hostname is expected
    // to leave slot 9, the From host, empty.
    updateOutboundHeaderRules(ParameterDirection::Outbound, p,
                              {{"SIP_MSG_TO_USER", {"caller_num", ""}},
                               {"sip_msg_from_hostname", {"gw_host_port", ""}},
                               {"sip_msg_user_agent_text", {"sip_msg_user_agent_text", "Office"}}});
    EXPECT_EQ(p.outboundParams[5].variable, "caller_num");
    EXPECT_EQ(p.outboundParams[10].customValue, "Office");
    EXPECT_EQ(p.outboundParams[8].variable, "userid_auth");
    EXPECT_TRUE(p.outboundParams[9].variable.empty());
    // Same slot name as before but for the other direction: the outbound slot has to keep
    // caller_num and not take userid_auth.
    updateOutboundHeaderRules(ParameterDirection::Inbound, p, {{"sip_msg_to_user", {"userid_auth", ""}}});
    EXPECT_EQ(p.outboundParams[5].variable, "caller_num");
}

} // namespace
} // namespace VantPBX
