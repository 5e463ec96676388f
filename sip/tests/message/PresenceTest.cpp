#include "sip/message/PresenceContents.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace sip {
namespace {

struct BodyCase {
    std::string name;
    std::string text;
    bool valid;
};
std::ostream& operator<<(std::ostream& os, const BodyCase& c) { return os << c.name; }

const std::string kPidfHead = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                              "\n<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" ";
const std::string kDialogHead = R"(<?xml version="1.0"?>)"
                                "\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" ";

class SipPidfTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(SipPidfTest, parsesOrRefusesAndRoundTrips)
{
    PidfContents parsed;
    ASSERT_EQ(PidfContents::parse(GetParam().text, parsed), GetParam().valid);
    if (!GetParam().valid)
        return;
    PidfContents again;
    ASSERT_TRUE(PidfContents::parse(parsed.encode(), again)) << parsed.encode();
    EXPECT_EQ(again, parsed) << parsed.encode();
}

INSTANTIATE_TEST_SUITE_P(
    Rfc3863, SipPidfTest,
    ::testing::Values(
        BodyCase{"open with contact and notes",
                 kPidfHead + R"(entity="pres:alice@example.com">
  <tuple id="t1"><status><basic>open</basic></status>
    <contact priority="0.8">sip:alice@192.0.2.1</contact>
    <note xml:lang="en">In a meeting &amp; busy</note><timestamp>2026-12-16T22:00:00Z</timestamp></tuple>
  <note>top note</note></presence>)",
                 true},
        BodyCase{"prefixed namespace and an extension element",
                 R"(<p:presence xmlns:p="urn:ietf:params:xml:ns:pidf" xmlns:r="urn:ietf:params:xml:ns:pidf:rpid" entity="sip:bob@example.com">
  <p:tuple id="a"><p:status><p:basic>closed</p:basic></p:status><r:activities><r:away/></r:activities></p:tuple>
  <p:tuple id="b"><p:status/></p:tuple></p:presence>)",
                 true},
        BodyCase{"no tuples", kPidfHead + R"(entity="pres:x@example.com"/>)", true},
        BodyCase{"not xml", "open", false},
        BodyCase{"unclosed element", kPidfHead + R"(entity="pres:x@example.com"><tuple id="t">)", false},
        BodyCase{"wrong namespace", R"(<presence xmlns="urn:example" entity="pres:x@example.com"/>)", false},
        BodyCase{"no entity", kPidfHead + "/>", false},
        BodyCase{"tuple without id", kPidfHead + R"(entity="e"><tuple><status/></tuple></presence>)", false},
        BodyCase{"tuple without status", kPidfHead + R"(entity="e"><tuple id="t"/></presence>)", false},
        BodyCase{"basic neither open nor closed",
                 kPidfHead + R"(entity="e"><tuple id="t"><status><basic>maybe</basic></status></tuple></presence>)", false},
        BodyCase{"external entity",
                 "<?xml version=\"1.0\"?>\n<!DOCTYPE presence [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
                 "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"e\"><note>&x;</note></presence>",
                 false},
        BodyCase{"entity expansion bomb",
                 "<?xml version=\"1.0\"?>\n<!DOCTYPE presence [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>\n"
                 "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"e\"><note>&b;&b;</note></presence>",
                 false}));

TEST(SipPidf, valuesSurviveEscaping)
{
    PidfContents doc;
    doc.entity = "pres:a&b@example.com";
    doc.tuples.push_back(PidfTuple{"t<1>", "open", "sip:x@example.com;p=\"q\"", "0.5", {"a < b & c > d"}, "", {}, {}});
    doc.notes.push_back("\"quoted\"");
    const std::string text = doc.encode();
    PidfContents parsed;
    ASSERT_TRUE(PidfContents::parse(text, parsed)) << text;
    EXPECT_EQ(parsed, doc) << text;
}

// RFC 4480 section 5's shape: activities in a person element, a class in a tuple, an
// instant-messaging capability in a status, each under its own prefix or default namespace.
TEST(SipPidf, elementsOfOtherNamespacesSurviveParseAndEncode)
{
    const std::string published = R"(<?xml version="1.0" encoding="UTF-8"?>
<presence xmlns="urn:ietf:params:xml:ns:pidf" xmlns:dm="urn:ietf:params:xml:ns:pidf:data-model"
    xmlns:rpid="urn:ietf:params:xml:ns:pidf:rpid" entity="pres:someone@example.com">
  <tuple id="bs35r9">
    <status><basic>open</basic><im:im xmlns:im="urn:ietf:params:xml:ns:pidf:im">busy</im:im></status>
    <rpid:class>assistant</rpid:class>
    <contact priority="0.8">im:someone@mobilecarrier.net</contact>
  </tuple>
  <note>Don't Disturb Please!</note>
  <dm:person id="p1">
    <rpid:activities><rpid:on-the-phone/></rpid:activities>
    <dm:note>on a call &amp; unavailable</dm:note>
  </dm:person>
  <device xmlns="urn:ietf:params:xml:ns:pidf:data-model" id="pc122"><deviceID>mac:8asd7d7d70</deviceID></device>
</presence>)";
    PidfContents doc;
    ASSERT_TRUE(PidfContents::parse(published, doc));
    ASSERT_EQ(doc.tuples.size(), 1u);
    ASSERT_EQ(doc.tuples[0].statusExtensions.size(), 1u);
    ASSERT_EQ(doc.tuples[0].extensions.size(), 1u);
    ASSERT_EQ(doc.extensions.size(), 2u);
    EXPECT_EQ(doc.tuples[0].basic, "open");
    EXPECT_EQ(doc.tuples[0].contact, "im:someone@mobilecarrier.net");

    const std::string encoded = doc.encode();
    for (const char* kept : {"<rpid:on-the-phone/>", "on a call &amp; unavailable", ">assistant</rpid:class>",
                             ">busy</im:im>", "<deviceID>mac:8asd7d7d70</deviceID>",
                             "xmlns:rpid=\"urn:ietf:params:xml:ns:pidf:rpid\""})
        EXPECT_NE(encoded.find(kept), std::string::npos) << kept << "\n" << encoded;
    PidfContents again;
    ASSERT_TRUE(PidfContents::parse(encoded, again)) << encoded;
    EXPECT_EQ(again, doc) << encoded;
    EXPECT_EQ(again.encode(), encoded) << "a second pass changes nothing";
}

struct PersonCase {
    std::string name;
    std::string elements;   // under <presence>, after one open tuple
    bool found;
    PidfPerson want;
};
std::ostream& operator<<(std::ostream& os, const PersonCase& c) { return os << c.name; }

class SipPidfPersonTest : public ::testing::TestWithParam<PersonCase> {};

TEST_P(SipPidfPersonTest, firstPersonIsMatchedByNamespace)
{
    const std::string text = R"(<presence xmlns="urn:ietf:params:xml:ns:pidf" xmlns:dm="urn:ietf:params:xml:ns:pidf:data-model"
    xmlns:rpid="urn:ietf:params:xml:ns:pidf:rpid" entity="sip:a@example.com">
  <tuple id="t"><status><basic>open</basic></status></tuple>)" +
                             GetParam().elements + "</presence>";
    PidfContents doc;
    ASSERT_TRUE(PidfContents::parse(text, doc)) << text;
    PidfPerson person{"before", "before"};
    EXPECT_EQ(doc.firstPerson(person), GetParam().found);
    const PidfPerson untouched{"before", "before"};
    EXPECT_EQ(person, GetParam().found ? GetParam().want : untouched);
}

INSTANTIATE_TEST_SUITE_P(
    Persons, SipPidfPersonTest,
    ::testing::Values(
        PersonCase{"noteAndFirstActivity",
                   R"(<dm:person id="p"><rpid:activities><rpid:away/><rpid:meal/></rpid:activities>)"
                   R"(<dm:note>lunch &amp; back</dm:note></dm:person>)",
                   true, {"lunch & back", "away"}},
        PersonCase{"anotherPrefix",
                   R"(<x:person xmlns:x="urn:ietf:params:xml:ns:pidf:data-model" id="p"><x:note>out</x:note></x:person>)",
                   true, {"out", ""}},
        PersonCase{"defaultNamespace",
                   R"(<person xmlns="urn:ietf:params:xml:ns:pidf:data-model" id="p"><note>in</note></person>)", true,
                   {"in", ""}},
        PersonCase{"firstOfTwo",
                   R"(<dm:person id="1"><dm:note>one</dm:note></dm:person><dm:person id="2"><dm:note>two</dm:note></dm:person>)",
                   true, {"one", ""}},
        PersonCase{"deviceIsNoPerson", R"(<dm:device id="d"><dm:note>pc</dm:note></dm:device>)", false, {}},
        PersonCase{"sameNameOtherNamespace", R"(<p:person xmlns:p="urn:example:p"><p:note>no</p:note></p:person>)",
                   false, {}},
        PersonCase{"emptyPerson", R"(<dm:person id="p"/>)", true, {"", ""}},
        PersonCase{"none", "", false, {}}),
    [](const auto& info) { return info.param.name; });

const std::string kTransferredDialog = R"(version="3" state="partial" entity="sip:bob@example.com">
  <dialog id="d2" call-id="new@host" local-tag="nl" remote-tag="nr" direction="recipient">
    <state>confirmed</state>
    <replaces call-id="old@host" local-tag="ol" remote-tag="or"/>
    <referred-by display="Carol">sip:carol@example.com</referred-by>
    <local><identity>sip:bob@example.com</identity>
      <target uri="sip:bob@192.0.2.4"><param pname="+sip.rendering" pvalue="yes"/><param pname="isfocus" pvalue="true"/></target></local>
    <remote><identity>sip:alice@example.com</identity><target uri="sip:alice@192.0.2.1"/></remote>
  </dialog></dialog-info>)";

class SipDialogInfoTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(SipDialogInfoTest, parsesOrRefusesAndRoundTrips)
{
    DialogInfoContents parsed;
    ASSERT_EQ(DialogInfoContents::parse(GetParam().text, parsed), GetParam().valid);
    if (!GetParam().valid)
        return;
    DialogInfoContents again;
    ASSERT_TRUE(DialogInfoContents::parse(parsed.encode(), again)) << parsed.encode();
    EXPECT_EQ(again, parsed) << parsed.encode();
}

// Watchers of one resource share one encoded state; each reads its own version in it.
TEST_P(SipDialogInfoTest, sharedTextCarriesEachWatchersVersion)
{
    DialogInfoContents parsed;
    if (!GetParam().valid || !DialogInfoContents::parse(GetParam().text, parsed))
        return;
    const DialogInfoText shared = parsed.encodeShared();
    for (const std::uint32_t version : {0u, 9u, 4294967295u}) {
        DialogInfoContents expected = parsed;
        expected.version = version;
        const std::string text = shared.withVersion(version);
        EXPECT_EQ(text, expected.encode());
        DialogInfoContents again;
        ASSERT_TRUE(DialogInfoContents::parse(text, again)) << text;
        EXPECT_EQ(again, expected) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rfc4235, SipDialogInfoTest,
    ::testing::Values(
        BodyCase{"confirmed dialog with both sides",
                 kDialogHead + R"(version="7" state="full" entity="sip:alice@example.com">
  <dialog id="d1" call-id="c1@host" local-tag="lt" remote-tag="rt" direction="initiator">
    <state event="replaced" code="200">confirmed</state><duration>42</duration>
    <local><identity display="Alice &quot;A&quot;">sip:alice@example.com</identity><target uri="sip:alice@192.0.2.1"/></local>
    <remote><identity>sip:bob@example.com</identity></remote>
  </dialog></dialog-info>)",
                 true},
        BodyCase{"partial, no dialogs", kDialogHead + R"(version="0" state="partial" entity="sip:x@example.com"/>)", true},
        BodyCase{"early dialog, recipient",
                 kDialogHead + R"(version="1" state="full" entity="sip:x@example.com"><dialog id="9" direction="recipient"><state>early</state></dialog></dialog-info>)",
                 true},
        BodyCase{"bad version", kDialogHead + R"(version="-1" state="full" entity="sip:x@example.com"/>)", false},
        BodyCase{"version too large", kDialogHead + R"(version="4294967296" state="full" entity="sip:x@example.com"/>)", false},
        BodyCase{"bad document state", kDialogHead + R"(version="1" state="some" entity="sip:x@example.com"/>)", false},
        BodyCase{"no entity", kDialogHead + R"(version="1" state="full"/>)", false},
        BodyCase{"dialog without id",
                 kDialogHead + R"(version="1" state="full" entity="e"><dialog><state>early</state></dialog></dialog-info>)", false},
        BodyCase{"dialog without state",
                 kDialogHead + R"(version="1" state="full" entity="e"><dialog id="1"/></dialog-info>)", false},
        BodyCase{"unknown dialog state",
                 kDialogHead + R"(version="1" state="full" entity="e"><dialog id="1"><state>ringing</state></dialog></dialog-info>)", false},
        BodyCase{"bad direction",
                 kDialogHead + R"(version="1" state="full" entity="e"><dialog id="1" direction="up"><state>early</state></dialog></dialog-info>)", false},
        BodyCase{"target without uri",
                 kDialogHead + R"(version="1" state="full" entity="e"><dialog id="1"><state>early</state><local><target/></local></dialog></dialog-info>)", false},
        BodyCase{"replaces, referred-by and target parameters",
                 kDialogHead + kTransferredDialog, true},
        BodyCase{"replaces without remote-tag",
                 kDialogHead + R"(version="1" state="full" entity="e"><dialog id="1"><state>early</state><replaces call-id="c" local-tag="l"/></dialog></dialog-info>)", false},
        BodyCase{"target parameter without value",
                 kDialogHead + R"(version="1" state="full" entity="e"><dialog id="1"><state>early</state><local><target uri="sip:a@h"><param pname="x"/></target></local></dialog></dialog-info>)", false},
        BodyCase{"presence document", kPidfHead + R"(entity="e"/>)", false}));

// What a dialog state agent writes for a transferred call (RFC 4235 sections 4.1.2 and 4.1.6).
TEST(SipDialogInfo, replacesReferredByAndTargetParametersAreRead)
{
    DialogInfoContents doc;
    ASSERT_TRUE(DialogInfoContents::parse(kDialogHead + kTransferredDialog, doc));
    ASSERT_EQ(doc.dialogs.size(), 1u);
    const DialogInfoDialog& d = doc.dialogs[0];
    EXPECT_EQ(d.replacesCallId, "old@host");
    EXPECT_EQ(d.replacesLocalTag, "ol");
    EXPECT_EQ(d.replacesRemoteTag, "or");
    EXPECT_EQ(d.referredBy, "sip:carol@example.com");
    EXPECT_EQ(d.referredByDisplay, "Carol");
    const std::vector<std::pair<std::string, std::string>> params{{"+sip.rendering", "yes"}, {"isfocus", "true"}};
    EXPECT_EQ(d.local.targetParams, params);
    EXPECT_TRUE(d.remote.targetParams.empty());
    const std::string encoded = doc.encode();
    for (const char* kept : {R"(<replaces call-id="old@host" local-tag="ol" remote-tag="or"/>)",
                             R"(<referred-by display="Carol">sip:carol@example.com</referred-by>)",
                             R"(<param pname="+sip.rendering" pvalue="yes"/>)"})
        EXPECT_NE(encoded.find(kept), std::string::npos) << kept << "\n" << encoded;
}

} // namespace
} // namespace sip
