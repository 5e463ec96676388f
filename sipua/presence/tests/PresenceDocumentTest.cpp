#include "sipua/presence/PresenceDocument.hpp"

#include "sip/message/MessageParser.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>

namespace Vantrel {
namespace {

std::string dataFile(const std::string& name)
{
    std::ifstream in(std::string(VT_PRESENCE_DATA_DIR) + "/pidf/" + name);
    EXPECT_TRUE(in) << name;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string presence(const std::string& inner, const std::string& entity = "sip:1002@pbx.example.com")
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<presence xmlns="urn:ietf:params:xml:ns:pidf" xmlns:dm="urn:ietf:params:xml:ns:pidf:data-model"
    xmlns:rpid="urn:ietf:params:xml:ns:pidf:rpid" entity=")" +
           entity + "\">" + inner + "</presence>";
}

struct ReadCase {
    std::string name;
    std::string contentType;
    std::string body;
    // Expected.
    bool open;
    bool written;   // the outputs were filled
    std::string entity;
    std::string note;
    std::string activity;
};
std::ostream& operator<<(std::ostream& os, const ReadCase& c) { return os << c.name; }

class PresenceReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PresenceReadTest, readsOpenEntityNoteAndActivity)
{
    const ReadCase& c = GetParam();
    std::string entity = "untouched";
    std::string note = "untouched";
    std::string activity = "untouched";
    EXPECT_EQ(parsePresenceDocument(c.contentType, c.body, entity, note, activity), c.open);
    if (c.written) {
        EXPECT_EQ(entity, c.entity);
        EXPECT_EQ(note, c.note);
        EXPECT_EQ(activity, c.activity);
    } else {
        EXPECT_EQ(entity, "untouched");
        EXPECT_EQ(note, "untouched");
        EXPECT_EQ(activity, "untouched");
    }
}

const std::string kOpenTuple = R"(<tuple id="a"><status><basic>open</basic></status></tuple>)";

INSTANTIATE_TEST_SUITE_P(
    Documents, PresenceReadTest,
    ::testing::Values(
        ReadCase{"personNoteAndFirstActivity", "application/pidf+xml", dataFile("person-activities.xml"), true, true,
                 "sip:1002@pbx.example.com", "In a meeting & on a call", "on-the-phone"},
        ReadCase{"imStatusFirstTupleOpenSecondClosed", "application/pidf+xml", dataFile("im-status.xml"), true, true,
                 "pres:someone@example.com", "", ""},
        ReadCase{"pidfElementsUnderAPrefix", "application/pidf+xml", dataFile("prefixed-namespace.xml"), true, true,
                 "pres:someone@example.com", "", ""},
        ReadCase{"closedIsWrittenButNotOpen", "application/pidf+xml", dataFile("closed.xml"), false, true,
                 "sip:1003@pbx.example.com", "Offline", ""},
        ReadCase{"contentTypeInCapitalsWithParameter", "Application/PIDF+XML; charset=UTF-8",
                 dataFile("closed.xml"), false, true, "sip:1003@pbx.example.com", "Offline", ""},
        ReadCase{"personUnderAnotherPrefix", "application/pidf+xml",
                 presence(kOpenTuple + R"(<p:person xmlns:p="urn:ietf:params:xml:ns:pidf:data-model" id="x">)"
                                       R"(<p:note>away</p:note></p:person>)"),
                 true, true, "sip:1002@pbx.example.com", "away", ""},
        ReadCase{"firstPersonOnly", "application/pidf+xml",
                 presence(kOpenTuple + R"(<dm:person id="1"><dm:note>first</dm:note></dm:person>)"
                                       R"(<dm:person id="2"><dm:note>second</dm:note></dm:person>)"),
                 true, true, "sip:1002@pbx.example.com", "first", ""},
        ReadCase{"noteOfAnotherNamespaceIsNotThePersonsNote", "application/pidf+xml",
                 presence(kOpenTuple + R"(<dm:person id="1"><x:note xmlns:x="urn:example:x">no</x:note></dm:person>)"),
                 true, true, "sip:1002@pbx.example.com", "", ""},
        ReadCase{"tupleWithoutBasicIsNotOpen", "application/pidf+xml",
                 presence(R"(<tuple id="a"><status/></tuple>)"), false, true, "sip:1002@pbx.example.com", "", ""},
        ReadCase{"noTupleIsNotOpen", "application/pidf+xml",
                 presence(R"(<dm:person id="1"><dm:note>idle</dm:note></dm:person>)"), false, true,
                 "sip:1002@pbx.example.com", "idle", ""},
        // RFC 3863 section 4.1.4: basic is "open" or "closed"; the stack refuses other texts.
        ReadCase{"basicInCapitalsIsRefused", "application/pidf+xml",
                 presence(R"(<tuple id="a"><status><basic>OPEN</basic></status></tuple>)"), false, false, "", "", ""},
        ReadCase{"basicLongerThanOpenIsRefused", "application/pidf+xml",
                 presence(R"(<tuple id="a"><status><basic>opened</basic></status></tuple>)"), false, false, "", "",
                 ""},
        ReadCase{"unclosedElement", "application/pidf+xml",
                 R"(<presence xmlns="urn:ietf:params:xml:ns:pidf" entity="sip:a@b"><tuple id="a">)", false, false,
                 "", "", ""},
        ReadCase{"resourceListIsNotRead", "application/rlmi+xml", dataFile("person-activities.xml"), false, false, "",
                 "", ""},
        ReadCase{"multipartIsNotRead", "multipart/related;type=\"application/rlmi+xml\";boundary=b",
                 "--b\r\nContent-Type: application/pidf+xml\r\n\r\n" + dataFile("closed.xml") + "\r\n--b--\r\n",
                 false, false, "", "", ""},
        ReadCase{"documentTypeDeclarationIsRefused", "application/pidf+xml",
                 R"(<!DOCTYPE presence [<!ENTITY x "open">]><presence xmlns="urn:ietf:params:xml:ns:pidf" )"
                 R"(entity="sip:a@b"><tuple id="a"><status><basic>&x;</basic></status></tuple></presence>)",
                 false, false, "", "", ""},
        ReadCase{"emptyBody", "application/pidf+xml", "", false, false, "", "", ""}),
    [](const auto& info) { return info.param.name; });

TEST(PresenceRead, bodiesOfTheLimitOrMoreAreNotRead)
{
    const std::size_t frame = presence(kOpenTuple + "<!---->").size();
    const std::string fits = presence(kOpenTuple + "<!--" + std::string(kMaxPresenceDocumentSize - 1 - frame, 'x') + "-->");
    ASSERT_EQ(fits.size(), kMaxPresenceDocumentSize - 1);
    std::string entity;
    std::string note;
    std::string activity;
    EXPECT_TRUE(parsePresenceDocument(kPidfContentType, fits, entity, note, activity));
    std::string tooLarge = fits;
    tooLarge.insert(tooLarge.size() - std::string("</presence>").size(), " ");
    ASSERT_EQ(tooLarge.size(), kMaxPresenceDocumentSize);
    entity.clear();
    EXPECT_FALSE(parsePresenceDocument(kPidfContentType, tooLarge, entity, note, activity));
    EXPECT_TRUE(entity.empty());
}

// A NOTIFY as a presence agent sends it, parsed from the wire.
TEST(PresenceRead, notifyBodyFromTheWire)
{
    const std::string body = dataFile("person-activities.xml");
    const std::string wire = "NOTIFY sip:1001@10.0.0.7:5060 SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK776asdhds\r\n"
                             "Max-Forwards: 70\r\n"
                             "From: <sip:1002@pbx.example.com>;tag=1928301774\r\n"
                             "To: <sip:1001@pbx.example.com>;tag=a73kszlfl\r\n"
                             "Call-ID: a84b4c76e66710@pbx.example.com\r\n"
                             "CSeq: 2 NOTIFY\r\n"
                             "Event: presence\r\n"
                             "Subscription-State: active;expires=3599\r\n"
                             "Content-Type: application/pidf+xml\r\n"
                             "Content-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
    sip::SipMessage notify;
    ASSERT_TRUE(sip::MessageParser::parse(std::string_view(wire), notify).ok());
    std::string entity;
    std::string note;
    std::string activity;
    EXPECT_TRUE(parsePresenceDocument(notify.contentType(), notify.body(), entity, note, activity));
    EXPECT_EQ(entity, "sip:1002@pbx.example.com");
    EXPECT_EQ(note, "In a meeting & on a call");
}

struct WriteCase {
    std::string name;
    bool publish;
    std::string statusText;
    // Expected.
    std::string basic;
};
std::ostream& operator<<(std::ostream& os, const WriteCase& c) { return os << c.name; }

class PresenceWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(PresenceWriteTest, writesOneTupleWithTheStatusAsNoteAndReadsBack)
{
    const WriteCase& c = GetParam();
    sip::NameAddr address;
    ASSERT_TRUE(sip::NameAddr::parse("\"Front Desk\" <sip:1001@pbx.example.com>", address));
    sip::DefaultRandom& random = sip::DefaultRandom::instance();
    const sip::PidfContents doc = c.publish ? buildPublishPresence(c.statusText, address, random)
                                            : buildNotifyPresence(c.statusText, address, random);
    EXPECT_EQ(doc.entity, "sip:1001@pbx.example.com");
    ASSERT_EQ(doc.tuples.size(), 1u);
    EXPECT_EQ(doc.tuples[0].basic, c.basic);
    EXPECT_EQ(doc.tuples[0].id.size(), 16u);
    EXPECT_EQ(doc.tuples[0].id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(doc.tuples[0].contact.empty());
    EXPECT_TRUE(doc.tuples[0].timestamp.empty());

    // What a watcher reads of it.
    sip::PidfContents read;
    ASSERT_TRUE(sip::PidfContents::parse(doc.encode(), read));
    EXPECT_EQ(read, doc);
    const std::vector<std::string> wantNotes =
        c.statusText.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.statusText};
    EXPECT_EQ(read.tuples[0].notes, wantNotes);

    const sip::PidfContents again = c.publish ? buildPublishPresence(c.statusText, address, random)
                                              : buildNotifyPresence(c.statusText, address, random);
    EXPECT_NE(again.tuples[0].id, doc.tuples[0].id);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, PresenceWriteTest,
    ::testing::Values(WriteCase{"publishOffline", true, "Offline", "closed"},
                      WriteCase{"publishOfflineInCapitals", true, "OFFLINE", "closed"},
                      WriteCase{"publishOfflineWithMoreIsOpen", true, "Offline soon", "open"},
                      WriteCase{"publishAvailable", true, "Available", "open"},
                      WriteCase{"publishEmpty", true, "", "open"},
                      WriteCase{"publishMarkup", true, "<b>back</b> & \"soon\"", "open"},
                      WriteCase{"notifyOfflineStaysOpen", false, "Offline", "open"},
                      WriteCase{"notifyAway", false, "Away", "open"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace Vantrel
