/*
 * Exercises SIP message parsing, editing, checking and framing with literal wire texts. The usual
 * path is text through MessageParser::parse into a SipMessage, then checkMessage, typed reads, and
 * often encode followed by a second parse to compare what a peer would see. Many tests turn on the
 * state a SipMessage keeps beside its text, namely typed values parsed on first read and the
 * verdict of the last check. They make a copy, change the original, and then look at both, so the
 * order of copy, change and read matters in them. Table-driven cases cover malformed lists, bad
 * requests, stream cutting and authentication challenges.
 */
#include "sip/message/MessageCheck.hpp"
#include "sip/message/MessageParser.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace sip {
namespace {

// Shared by several tests, so an edit here reaches their expectations. The two Vias sit in one
// comma-separated value on purpose, which lets tests tell elements from header lines, and From and
// Call-ID use the compact names f and i. Content-Length must stay equal to the body: "v=0\n" is 4
// bytes.
const std::string kInvite =
    "INVITE sip:bob@biloxi.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP pc33.atlanta.com;branch=z9hG4bK776asdhds, SIP/2.0/UDP p2.atlanta.com;branch=z9hG4bK2\r\n"
    "Max-Forwards: 70\r\n"
    "To: Bob <sip:bob@biloxi.com>\r\n"
    "f: Alice <sip:alice@atlanta.com>;tag=1928301774\r\n"
    "i: a84b4c76e66710@pc33.atlanta.com\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Record-Route: <sip:p1.example.com;lr>\r\n"
    "Contact: <sip:alice@pc33.atlanta.com>\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 4\r\n"
    "\r\n"
    "v=0\n";

TEST(SipParser, typedAccessToARequest)
{
    SipMessage msg;
    ASSERT_TRUE(MessageParser::parse(kInvite, msg).ok());
    // Parsing and checking are separate steps, and each has to succeed before the typed getters
    // below are worth reading.
    ASSERT_TRUE(checkMessage(msg).ok());
    EXPECT_EQ(msg.methodType(), MethodType::Invite);
    EXPECT_EQ(msg.requestUri().user, "bob");
    EXPECT_EQ(msg.callId(), "a84b4c76e66710@pc33.atlanta.com");
    EXPECT_EQ(msg.from().tag(), "1928301774");
    Via via;
    // This overload copies the first element into the caller's Via and reports success, while the
    // overload without arguments returns a pointer to the value the message keeps.
    ASSERT_TRUE(msg.topVia(via));
    EXPECT_EQ(via.branch(), "z9hG4bK776asdhds");
    EXPECT_TRUE(via.hasRfc3261Branch());
    EXPECT_EQ(msg.body(), "v=0\n");
    EXPECT_EQ(msg.contentType(), "application/sdp");
}

TEST(SipParser, typedValueIsParsedOnceAndDroppedWhenTheHeaderChanges)
{
    SipMessage msg;
    ASSERT_TRUE(MessageParser::parse(kInvite, msg).ok());
    // Taken before the first typed read, so that the later comparison can show that filling the
    // cache leaves the encoding alone.
    const std::string bytes = msg.encode();
    const Via* via = msg.topVia();
    ASSERT_NE(via, nullptr);
    // Compares addresses, not contents: a value parsed a second time into new storage would be
    // equal but fail here.
    EXPECT_EQ(msg.topVia(), via);   // the second read is the kept value
    const NameAddr* from = msg.firstOf<NameAddr>(HeaderType::From);
    ASSERT_NE(from, nullptr);
    EXPECT_EQ(msg.firstOf<NameAddr>(HeaderType::From), from);
    EXPECT_EQ(msg.encode(), bytes);   // reading changes nothing on the wire

    // Copies share what was parsed, and keep it when the original changes.
    const SipMessage copy = msg;
    // The same address in the copy shows that the parsed value is shared rather than parsed or
    // cloned again.
    EXPECT_EQ(copy.topVia(), via);
    // Removes one element, not the header line. The Via value holds two elements, so z9hG4bK2
    // moves to the top of the message while the copy still starts with z9hG4bK776asdhds.
    msg.removeFirstElement(HeaderType::Via);
    ASSERT_NE(msg.topVia(), nullptr);
    EXPECT_EQ(msg.topVia()->branch(), "z9hG4bK2");
    EXPECT_EQ(copy.topVia()->branch(), "z9hG4bK776asdhds");
    msg.prepend(HeaderType::Via, "SIP/2.0/TCP proxy.example.com;branch=z9hG4bKnew");
    EXPECT_EQ(msg.topVia()->branch(), "z9hG4bKnew");

    // To has not been read before this point, so this covers a header whose first typed read comes
    // after the change.
    msg.set(HeaderType::To, "<sip:carol@chicago.com>;tag=9");
    ASSERT_NE(msg.firstOf<NameAddr>(HeaderType::To), nullptr);
    EXPECT_EQ(msg.firstOf<NameAddr>(HeaderType::To)->uri.user, "carol");
    EXPECT_EQ(msg.to().tag(), "9");
    // The sequence must be a number, so the typed read gives null. The next set shows that this
    // failure is not kept either: "5 INVITE" reads as 5, while the copy still has 314159.
    msg.set(HeaderType::CSeq, "x INVITE");
    EXPECT_EQ(msg.cseq(), nullptr);
    msg.set(HeaderType::CSeq, "5 INVITE");
    ASSERT_NE(msg.cseq(), nullptr);
    EXPECT_EQ(msg.cseq()->sequence, 5u);
    EXPECT_EQ(copy.cseq()->sequence, 314159u);
}

// One Contact value with two separate expectations, because reading the first element may succeed
// where reading the whole list fails.
struct ListCase {
    std::string value;
    bool firstOk;
    bool allOk;
};
// Lets GoogleTest print the header text of a failing case. It has to stay in the namespace of
// ListCase to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const ListCase& c) { return os << "Contact: " << c.value; }

class SipListHeaderTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(SipListHeaderTest, firstAndAllAgreeWhateverIsReadFirst)
{
    const ListCase& c = GetParam();
    // Both orders are run because each read may leave something in the message's cache that the
    // other then uses. The answer must not depend on which came first.
    for (const bool firstBeforeAll : {true, false}) {
        // Built anew in each pass, so nothing kept from the previous order can influence this one.
        SipMessage msg = SipMessage::makeRequest("REGISTER", Uri::fromString("sip:example.com"));
        msg.add(HeaderType::Contact, c.value);
        std::vector<NameAddr> items;
        bool firstOk = false;
        bool allOk = false;
        if (firstBeforeAll) {
            firstOk = msg.firstOf<NameAddr>(HeaderType::Contact) != nullptr;
            allOk = msg.all(HeaderType::Contact, items);
        } else {
            allOk = msg.all(HeaderType::Contact, items);
            firstOk = msg.firstOf<NameAddr>(HeaderType::Contact) != nullptr;
        }
        EXPECT_EQ(firstOk, c.firstOk) << (firstBeforeAll ? "first read first" : "all read first");
        EXPECT_EQ(allOk, c.allOk) << (firstBeforeAll ? "first read first" : "all read first");
        // By now both reads have happened, so this asks a message with a filled cache. allValid
        // has to agree with what all() reported.
        EXPECT_EQ(msg.allValid<NameAddr>(HeaderType::Contact), c.allOk);
    }
}

// An unclosed quote or angle bracket in the second element makes the first one unreadable too,
// since the end of an element cannot be trusted any more. An empty element between two commas is
// milder: the first is still read and only the full list fails. An empty value has no first
// element and also fails as a list.
INSTANTIATE_TEST_SUITE_P(
    Elements, SipListHeaderTest,
    ::testing::Values(ListCase{"<sip:a@example.com>, <sip:b@example.com>", true, true},
                      ListCase{"<sip:a@example.com>, \"unclosed <sip:b@example.com>", false, false},
                      ListCase{"<sip:a@example.com>, <sip:b@example.com", false, false},
                      ListCase{"<sip:a@example.com>, , <sip:b@example.com>", true, false},
                      ListCase{"<sip:a@example.com>;=x, <sip:b@example.com>", false, false},
                      ListCase{"", false, false}));

TEST(SipParser, responseCopiesTheDialogHeadersAndAddsTag)
{
    SipMessage req;
    ASSERT_TRUE(MessageParser::parse(kInvite, req).ok());
    // The empty reason asks for the standard phrase of the status code, which is why 180 comes
    // back as "Ringing" below.
    const SipMessage resp = SipMessage::makeResponse(req, 180, {}, "abc");
    SipMessage parsed;
    ASSERT_TRUE(MessageParser::parse(resp.encode(), parsed).ok());
    ASSERT_TRUE(checkMessage(parsed).ok());
    EXPECT_EQ(parsed.statusCode(), 180);
    EXPECT_EQ(parsed.reason(), "Ringing");
    EXPECT_EQ(parsed.to().tag(), "abc");
    // One raw value, not two: the request's two Vias share a single comma-separated line and the
    // response keeps that line whole.
    EXPECT_EQ(parsed.rawAll(HeaderType::Via).size(), 1u);
    EXPECT_EQ(parsed.raw(HeaderType::RecordRoute), "<sip:p1.example.com;lr>");
    EXPECT_TRUE(parsed.body().empty());
    // A 100 response is treated differently although the same tag is passed in: it gets neither
    // the To tag nor the Record-Route.
    const SipMessage trying = SipMessage::makeResponse(req, 100, {}, "abc");
    EXPECT_TRUE(trying.to().tag().empty());
    EXPECT_FALSE(trying.has(HeaderType::RecordRoute));
}

// A response's To is the request's with the tag added: as it came where it carried no tag
// parameter, rebuilt where a valueless one was there, untouched where it had a tag.
TEST(SipParser, responseToGetsTheTagOnce)
{
    // The new parameter goes at the very end, behind the closing bracket and any existing header
    // parameter, so ";x=1" becomes ";x=1;tag=abc". The quoted comma in "Bob, B." and the URI's own
    // ";transport=udp" must not be mistaken for a separator or a header parameter.
    const struct {
        const char* to;        // the request's To value
        const char* expected;  // the response's
    } cases[] = {
        {"<sip:bob@biloxi.com>", "<sip:bob@biloxi.com>;tag=abc"},
        {"sip:bob@biloxi.com", "sip:bob@biloxi.com;tag=abc"},
        {"\"Bob, B.\" <sip:bob@biloxi.com;transport=udp>;x=1", "\"Bob, B.\" <sip:bob@biloxi.com;transport=udp>;x=1;tag=abc"},
        {"<sip:bob@biloxi.com>;tag=old", "<sip:bob@biloxi.com>;tag=old"},
        {"<sip:bob@biloxi.com>;tag", "<sip:bob@biloxi.com>;tag=abc"},
    };
    for (const auto& c : cases) {
        const std::string text = std::string("OPTIONS sip:bob@biloxi.com SIP/2.0\r\nVia: SIP/2.0/UDP a.com;branch=z9hG4bK1\r\n") +
                                 "To: " + c.to + "\r\nFrom: <sip:alice@atlanta.com>;tag=1\r\n"
                                 "Call-ID: to-tag\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
        SipMessage req;
        ASSERT_TRUE(MessageParser::parse(text, req).ok()) << c.to;
        const SipMessage resp = SipMessage::makeResponse(req, 200, {}, "abc");
        SipMessage parsed;
        ASSERT_TRUE(MessageParser::parse(resp.encode(), parsed).ok()) << c.to;
        ASSERT_TRUE(checkMessage(parsed).ok()) << c.to;
        // Compares the raw text, so a change of quoting or parameter order would fail even if the
        // typed value were equal.
        EXPECT_EQ(parsed.raw(HeaderType::To), c.expected) << c.to;
        // Guards against the tag being taken into the URI, which matters most for the row without
        // angle brackets.
        EXPECT_EQ(parsed.to().uri.host, "biloxi.com") << c.to;
    }
}

// An OPTIONS with the Via lines given, parsed (a failure is the caller's test's).
SipMessage withVias(const char* vias)
{
    // The argument must hold complete header lines, each with its own CRLF, because it is placed
    // directly between the request line and To.
    const std::string text = std::string("OPTIONS sip:bob@biloxi.com SIP/2.0\r\n") + vias +
                             "To: <sip:bob@biloxi.com>\r\nFrom: <sip:alice@atlanta.com>;tag=1\r\n"
                             "Call-ID: top-via\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    SipMessage msg;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns a message.
    EXPECT_TRUE(MessageParser::parse(text, msg).ok());
    return msg;
}

// The top Via replaced in place (the transport's received and rport): in a value of its
// own it is kept parsed, in a comma list the rest of the list stays; either way the wire
// form reads back as the Via given, above the ones that were below it.
TEST(SipParser, topViaReplacedInItsOwnValueOrInAList)
{
    struct Case {
        const char* vias;   // the Via header lines of the request
        std::vector<std::string> branchesAfter;
    };
    // The first two rows give the same two branches, once as separate header lines and once as one
    // list, so both must end with the same order of elements. The third has a bracketed IPv6 host
    // with a port, whose colons must survive being written and read again.
    const Case cases[] = {
        {"Via: SIP/2.0/UDP pc33.atlanta.com;branch=z9hG4bKa;rport\r\nVia: SIP/2.0/UDP p2.atlanta.com;branch=z9hG4bKb\r\n",
         {"z9hG4bKa", "z9hG4bKb"}},
        {"Via: SIP/2.0/UDP pc33.atlanta.com;branch=z9hG4bKa;rport, SIP/2.0/TCP p2.atlanta.com;branch=z9hG4bKb\r\n",
         {"z9hG4bKa", "z9hG4bKb"}},
        {"Via: SIP/2.0/UDP [2001:db8::9]:5070;rport;branch=z9hG4bKa\r\n", {"z9hG4bKa"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vias);
        SipMessage msg = withVias(c.vias);
        ASSERT_NE(msg.topVia(), nullptr);
        // A copy of the kept Via, since the pointer gives no right to change it. The edited copy
        // is handed back through replaceTopVia.
        Via stamped = *msg.topVia();
        stamped.params.set("received", "192.0.2.7");
        stamped.params.set("rport", "40000");
        // Copied after the Via was parsed and before it is replaced, so the two messages share the
        // parsed value at the moment of the change.
        const SipMessage before = msg;
        msg.replaceTopVia(stamped);

        ASSERT_NE(msg.topVia(), nullptr);
        EXPECT_EQ(msg.topVia()->params.get("received"), "192.0.2.7");
        EXPECT_EQ(msg.topVia()->params.get("rport"), "40000");
        EXPECT_EQ(before.topVia()->params.get("received"), "");   // a copy keeps what it had
        SipMessage reread;
        ASSERT_TRUE(MessageParser::parse(msg.encode(), reread).ok());
        std::vector<Via> vias;
        ASSERT_TRUE(reread.all(HeaderType::Via, vias));
        ASSERT_EQ(vias.size(), c.branchesAfter.size());
        for (std::size_t i = 0; i < vias.size(); ++i)
            EXPECT_EQ(vias[i].branch(), c.branchesAfter[i]);
        // Ties the wire form to the exact Via handed in. The checks after it compare what the
        // message itself keeps with what was read back from its bytes.
        EXPECT_EQ(vias.front().toString(), stamped.toString());
        EXPECT_EQ(reread.topVia()->host, msg.topVia()->host);
        EXPECT_EQ(reread.topVia()->port, msg.topVia()->port);
    }
}

// Stamping in place is for a top Via in a value of its own that no copy of the message
// shares: a copy made before must keep what it had, and the wire form must read back with
// the stamp; everywhere else nothing changes and the caller replaces the Via instead.
TEST(SipParser, topViaStampedInPlaceOnlyWhereNoCopySharesIt)
{
    // A stamp is expected only in the first row. The second fails because of the living copy, the
    // third because the top Via shares its value with another element.
    struct Case {
        const char* vias;
        bool copyAlive;
        bool stamped;
    };
    const Case cases[] = {
        {"Via: SIP/2.0/UDP pc33.atlanta.com;branch=z9hG4bKa;rport\r\nVia: SIP/2.0/UDP p2;branch=z9hG4bKb\r\n", false, true},
        {"Via: SIP/2.0/UDP pc33.atlanta.com;branch=z9hG4bKa;rport\r\n", true, false},
        {"Via: SIP/2.0/UDP pc33.atlanta.com;branch=z9hG4bKa;rport, SIP/2.0/TCP p2;branch=z9hG4bKb\r\n", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vias);
        SipMessage msg = withVias(c.vias);
        ASSERT_NE(msg.topVia(), nullptr);
        // Optional, so that a copy exists only in the rows that ask for one. An unconditional
        // second SipMessage holding the same content would turn the first row into a shared one.
        std::optional<SipMessage> copy;
        if (c.copyAlive)
            copy = msg;
        const std::string before = msg.encode();
        EXPECT_EQ(msg.stampTopVia("192.0.2.7", "40000"), c.stamped);
        if (copy) {
            EXPECT_EQ(copy->topVia()->params.get("received"), "");
        }
        // A refused stamp must leave the bytes exactly as they were, because the caller then goes
        // on to replace the Via itself. The remaining checks apply to a stamped message only.
        if (!c.stamped) {
            EXPECT_EQ(msg.encode(), before);
            continue;
        }
        EXPECT_EQ(msg.topVia()->params.get("received"), "192.0.2.7");
        SipMessage reread;
        ASSERT_TRUE(MessageParser::parse(msg.encode(), reread).ok());
        std::vector<Via> vias;
        ASSERT_TRUE(reread.all(HeaderType::Via, vias));
        // The fixed count works because the one row that reaches this point has two Via lines. A
        // new stamped row with another number of Vias would need its own expectation.
        ASSERT_EQ(vias.size(), 2u);
        EXPECT_EQ(vias[0].params.get("received"), "192.0.2.7");
        EXPECT_EQ(vias[0].params.get("rport"), "40000");
        EXPECT_EQ(vias[0].branch(), "z9hG4bKa");
        EXPECT_EQ(vias[1].branch(), "z9hG4bKb");
    }
}


// The stamp is written into the Via's own text where the text holds rport plainly, and is
// then what encoding the stamped Via gives; any other text is encoded again. Either way the
// text reads back as the parsed Via the message keeps.
TEST(SipParser, topViaStampIsTheViaTextWithTheStampWhereThatTextIsPlain)
{
    struct Case {
        const char* via;
        const char* rport;
        const char* stamped;
    };
    const Case cases[] = {
        {"SIP/2.0/UDP h:5070;rport;branch=z9hG4bKa", "40000",
         "SIP/2.0/UDP h:5070;rport=40000;branch=z9hG4bKa;received=192.0.2.7"},
        {"SIP/2.0/UDP h;branch=z9hG4bKa;rport", "40000",
         "SIP/2.0/UDP h;branch=z9hG4bKa;rport=40000;received=192.0.2.7"},
        {"SIP/2.0/UDP h;branch=z9hG4bKa", "", "SIP/2.0/UDP h;branch=z9hG4bKa;received=192.0.2.7"},
        {"SIP/2.0/TCP [2001:db8::1]:5060;branch=z9hG4bKa;rport", "40000",
         "SIP/2.0/TCP [2001:db8::1]:5060;branch=z9hG4bKa;rport=40000;received=192.0.2.7"},
        // Encoded again: a name in upper case, blanks, a value already, a received already,
        // a quoted value, a longer name that starts the same.
        {"SIP/2.0/UDP h;branch=z9hG4bKa;RPORT", "40000",
         "SIP/2.0/UDP h;branch=z9hG4bKa;RPORT=40000;received=192.0.2.7"},
        {"SIP/2.0/UDP h ; rport ; branch=z9hG4bKa", "40000",
         "SIP/2.0/UDP h;rport=40000;branch=z9hG4bKa;received=192.0.2.7"},
        {"SIP/2.0/UDP h;rport=1;branch=z9hG4bKa", "40000",
         "SIP/2.0/UDP h;rport=40000;branch=z9hG4bKa;received=192.0.2.7"},
        {"SIP/2.0/UDP h;received=10.0.0.1;rport;branch=z9hG4bKa", "40000",
         "SIP/2.0/UDP h;received=192.0.2.7;rport=40000;branch=z9hG4bKa"},
        {"SIP/2.0/UDP h;x=\";rport\";rport;branch=z9hG4bKa", "40000",
         "SIP/2.0/UDP h;x=\";rport\";rport=40000;branch=z9hG4bKa;received=192.0.2.7"},
        {"SIP/2.0/UDP h;rportx;rport;branch=z9hG4bKa", "40000",
         "SIP/2.0/UDP h;rportx;rport=40000;branch=z9hG4bKa;received=192.0.2.7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.via);
        // The temporary string lives until the end of this statement, and withVias has copied its
        // characters by then, so passing c_str() is enough.
        SipMessage msg = withVias((std::string("Via: ") + c.via + "\r\n").c_str());
        ASSERT_NE(msg.topVia(), nullptr);
        ASSERT_TRUE(msg.stampTopVia("192.0.2.7", c.rport));
        EXPECT_EQ(msg.raw(HeaderType::Via), c.stamped);
        Via reread;
        ASSERT_TRUE(Via::parse(msg.raw(HeaderType::Via), reread));
        // Compares the text with the parsed Via kept beside it. If only one of the two had been
        // updated, getters and wire would disagree.
        EXPECT_EQ(reread.toString(), msg.topVia()->toString());
    }
}

// A field set from a typed value reads back as that value and, once sent, parses to the
// same: what the builder keeps must not differ from what the peer reads.
TEST(SipParser, typedFieldsReadBackAsTheirValueAndAsWhatTheirTextParsesTo)
{
    Uri target;
    ASSERT_TRUE(Uri::parse("sip:watcher@192.0.2.9:5062;transport=tcp", target));
    SipMessage msg = SipMessage::makeRequest("NOTIFY", target);
    NameAddr from;
    // The display name holds escaped quotes, so the value must be unescaped on reading and escaped
    // again on writing to compare equal after the round trip.
    ASSERT_TRUE(NameAddr::parse("\"Desk \\\"7\\\"\" <sip:107@pbx.example.test>;tag=a1", from));
    NameAddr to;
    ASSERT_TRUE(NameAddr::parse("<sip:watcher@pbx.example.test;user=phone>;tag=b2", to));
    NameAddr contact;
    ASSERT_TRUE(NameAddr::parse("<sip:107@[2001:db8::7]:5070;transport=udp>;expires=30", contact));
    Via via;
    // The host is stored with its brackets, the same form that parsing gives back at the end of
    // the test.
    via.host = "[2001:db8::7]";
    via.port = 5070;
    via.params.set("branch", "z9hG4bKtyped");
    via.params.setFlag("rport");
    // Set as plain text first, since set replaces what is there and prependTyped then adds above
    // it. The list below therefore mixes one typed and one textual value, in that order.
    msg.set(HeaderType::Via, "SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKbelow");
    msg.prependTyped(HeaderType::Via, via);
    msg.setTyped(HeaderType::From, from);
    msg.setTyped(HeaderType::To, to);
    msg.setTyped(HeaderType::Contact, contact);
    msg.set(HeaderType::CallId, "typed-fields");
    msg.set(HeaderType::CSeq, "4 NOTIFY");

    EXPECT_EQ(msg.fromTag(), "a1");
    EXPECT_EQ(msg.toTag(), "b2");
    ASSERT_NE(msg.topVia(), nullptr);
    EXPECT_EQ(msg.topVia()->branch(), "z9hG4bKtyped");
    std::vector<Via> vias;
    ASSERT_TRUE(msg.all(HeaderType::Via, vias));
    ASSERT_EQ(vias.size(), 2u);
    EXPECT_EQ(vias[1].branch(), "z9hG4bKbelow");
    EXPECT_TRUE(checkMessage(msg, CheckDepth::Full).ok());

    SipMessage reread;
    ASSERT_TRUE(MessageParser::parse(msg.encode(), reread).ok());
    // An ASSERT that fails in here leaves only the lambda, not the test. That is still enough to
    // protect the dereferences that follow it.
    const auto same = [](const NameAddr* kept, const NameAddr* parsed) {
        ASSERT_NE(kept, nullptr);
        ASSERT_NE(parsed, nullptr);
        EXPECT_EQ(kept->displayName, parsed->displayName);
        EXPECT_TRUE(kept->uri.equals(parsed->uri)) << kept->uri.toString() << " / " << parsed->uri.toString();
        EXPECT_EQ(kept->toString(), parsed->toString());
    };
    same(msg.firstOf<NameAddr>(HeaderType::From), reread.firstOf<NameAddr>(HeaderType::From));
    same(msg.firstOf<NameAddr>(HeaderType::To), reread.firstOf<NameAddr>(HeaderType::To));
    same(msg.firstOf<NameAddr>(HeaderType::Contact), reread.firstOf<NameAddr>(HeaderType::Contact));
    ASSERT_NE(reread.topVia(), nullptr);
    EXPECT_EQ(reread.topVia()->toString(), msg.topVia()->toString());
    EXPECT_EQ(reread.topVia()->host, "[2001:db8::7]");
}
TEST(SipParser, editingHeaders)
{
    SipMessage msg;
    ASSERT_TRUE(MessageParser::parse(kInvite, msg).ok());
    msg.removeFirstElement(HeaderType::Via);
    Via via;
    ASSERT_TRUE(msg.topVia(via));
    EXPECT_EQ(via.host, "p2.atlanta.com");
    msg.prepend(HeaderType::Via, "SIP/2.0/TCP new.example.com;branch=z9hG4bKnew");
    ASSERT_TRUE(msg.topVia(via));
    EXPECT_EQ(via.transport, "TCP");
    // Names outside HeaderType are matched without regard to case: set and add use different
    // spellings, yet "X-CUSTOM" finds both values and one remove takes them both away.
    msg.set("X-Custom", "one");
    msg.add("x-custom", "two");
    EXPECT_EQ(msg.rawAll("X-CUSTOM").size(), 2u);
    msg.remove("X-Custom");
    EXPECT_FALSE(msg.has("X-Custom"));
    // Also brings Content-Length along. The parsed message had 4, and after the new body "hello"
    // it has to read 5.
    msg.setBody("text/plain", "hello");
    SipMessage parsed;
    ASSERT_TRUE(MessageParser::parse(msg.encode(), parsed).ok());
    EXPECT_EQ(parsed.body(), "hello");
    EXPECT_EQ(parsed.raw(HeaderType::ContentLength), "5");
    // A copy stays valid after the original is gone.
    SipMessage copy;
    {
        SipMessage temp;
        ASSERT_TRUE(MessageParser::parse(kInvite, temp).ok());
        copy = temp;
    }
    EXPECT_EQ(copy.callId(), "a84b4c76e66710@pc33.atlanta.com");
}

// The status and reason may come from the parser or from checkMessage. The case does not say
// which, so a check can move between the two without touching the table.
struct BadCase {
    std::string text;
    int status;
    std::string reason;
};
std::ostream& operator<<(std::ostream& os, const BadCase& c) { return os << c.reason; }
class SipBadRequestTest : public ::testing::TestWithParam<BadCase> {};
// Max-Forwards fails at 256 because the field allows 0 to 255. The two Via rows also lack From,
// To, Call-ID and CSeq, so they fix the order of complaints as well: the malformed Via is reported
// ahead of the missing headers.
INSTANTIATE_TEST_SUITE_P(
    Cases, SipBadRequestTest,
    ::testing::Values(
        BadCase{"OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\nno colon here\r\n\r\n", 400,
                "Malformed header line"},
        BadCase{"OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\nFrom: <sip:a@b>;tag=1\r\nTo: "
                "<sip:a@b>\r\nCall-ID: x\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 256\r\n\r\n",
                400, "Malformed Max-Forwards"},
        BadCase{"OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\nFrom: <sip:a@b>;tag=1\r\nTo: "
                "<sip:a@b>\r\nCSeq: 1 OPTIONS\r\n\r\n",
                400, "Missing Call-ID"},
        BadCase{"OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\nFrom: <sip:a@b>;tag=1\r\nTo: "
                "<sip:a@b>\r\nCall-ID: x\r\nCSeq: x OPTIONS\r\n\r\n",
                400, "Malformed CSeq"},
        // A bracketed Via host is an IPv6 reference, not whatever runs to the next ']'.
        BadCase{"OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP [2001:db8::1;branch=z9hG4bK1]\r\n\r\n", 400,
                "Malformed Via"},
        BadCase{"OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP [];branch=z9hG4bK1\r\n\r\n", 400, "Malformed Via"}));
TEST_P(SipBadRequestTest, answersWithTheReason)
{
    SipMessage msg;
    ParseResult result = MessageParser::parse(GetParam().text, msg);
    // The check runs only on a message that parsed. Otherwise the parser's own status and reason
    // are kept and not overwritten.
    if (result.ok())
        result = checkMessage(msg);
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.reason, GetParam().reason);
    // Enough of the message is there to build the answer.
    const SipMessage answer = SipMessage::makeResponse(msg, result.status, result.reason);
    EXPECT_NE(answer.encode().find(GetParam().reason), std::string::npos);
}

// A message that passed the check keeps the verdict through copies, and loses it with any
// change: a header made bad after the check is caught when the next layer checks.
struct EditCase {
    std::string name;
    CheckDepth depth;
    std::function<void(SipMessage&)> edit;
    // A view without ownership, which is fine for the string literals used here. A reason built at
    // run time would have to outlive the case.
    std::string_view reason;
};
std::ostream& operator<<(std::ostream& os, const EditCase& c) { return os << c.name; }
class SipCheckVerdictTest : public ::testing::TestWithParam<EditCase> {};
INSTANTIATE_TEST_SUITE_P(
    Cases, SipCheckVerdictTest,
    ::testing::Values(
        EditCase{"contactSet", CheckDepth::Full, [](SipMessage& m) { m.set(HeaderType::Contact, "<sip:a@b"); },
                 "Malformed Contact"},
        EditCase{"fromAdded", CheckDepth::Basic, [](SipMessage& m) { m.add(HeaderType::From, "<sip:c@d>"); },
                 "Duplicate From"},
        EditCase{"viaPrepended", CheckDepth::Basic, [](SipMessage& m) { m.prepend(HeaderType::Via, "SIP/2.0/UDP <"); },
                 "Malformed Via"},
        EditCase{"callIdRemoved", CheckDepth::Basic, [](SipMessage& m) { m.remove(HeaderType::CallId); },
                 "Missing Call-ID"},
        EditCase{"requestUriSet", CheckDepth::Basic,
                 [](SipMessage& m) {
                     Uri uri;
                     // The ASSERT is allowed because the lambda returns nothing. If it fails, it
                     // leaves only the lambda and the test body carries on with an unedited
                     // message.
                     ASSERT_TRUE(Uri::parse("sip:bob@biloxi.com?Subject=x", uri));
                     m.setRequestUri(uri);
                 },
                 "Request-URI carries headers"}));
TEST_P(SipCheckVerdictTest, aChangeIsCheckedAgain)
{
    SipMessage msg;
    ASSERT_TRUE(MessageParser::parse(kInvite, msg).ok());
    // Passing at Full depth is what records the verdict. The copy is made afterwards so that it
    // takes the verdict along.
    ASSERT_TRUE(checkMessage(msg, CheckDepth::Full).ok());
    const SipMessage copy = msg;
    EXPECT_TRUE(copy.passedCheck(CheckDepth::Full));
    EXPECT_TRUE(checkMessage(copy, CheckDepth::Full).ok());
    GetParam().edit(msg);
    // Even the Basic verdict must be gone, although the message had passed the deeper Full check
    // before the edit.
    EXPECT_FALSE(msg.passedCheck(CheckDepth::Basic));
    const ParseResult result = checkMessage(msg, GetParam().depth);
    EXPECT_EQ(result.status, 400);
    EXPECT_EQ(result.reason, GetParam().reason);
}

struct FrameCase {
    std::string name;
    std::string data;
    FrameResult::Kind kind;
    std::size_t length;
};
std::ostream& operator<<(std::ostream& os, const FrameCase& c) { return os << c.name; }
class SipFrameTest : public ::testing::TestWithParam<FrameCase> {};
INSTANTIATE_TEST_SUITE_P(
    Cases, SipFrameTest,
    ::testing::Values(
        FrameCase{"keepalive", "\r\n\r\nOPTIONS", FrameResult::Kind::KeepAlive, 4},
        FrameCase{"partialHeaders", "OPTIONS sip:a@b SIP/2.0\r\nVia: x\r\n", FrameResult::Kind::Incomplete, 0},
        FrameCase{"partialBody", "MESSAGE sip:a@b SIP/2.0\r\nl: 5\r\n\r\nabc", FrameResult::Kind::Incomplete, 0},
        FrameCase{"complete", "MESSAGE sip:a@b SIP/2.0\r\nl: 5\r\n\r\nabcdeNEXT", FrameResult::Kind::Message, 38},
        FrameCase{"noLength", "OPTIONS sip:a@b SIP/2.0\r\nVia: x\r\n\r\n", FrameResult::Kind::Garbage, 0},
        FrameCase{"badLength", "OPTIONS sip:a@b SIP/2.0\r\nContent-Length: -1\r\n\r\n", FrameResult::Kind::Garbage, 0},
        FrameCase{"bodyTooLarge", "OPTIONS sip:a@b SIP/2.0\r\nContent-Length: 5000\r\n\r\n", FrameResult::Kind::TooLarge, 0},
        FrameCase{"headersTooLarge", std::string(3000, 'x'), FrameResult::Kind::TooLarge, 0}));
TEST_P(SipFrameTest, cutsTheStream)
{
    // The size rows depend on this limit of 2048: 5000 is refused from the announced length before
    // any body has arrived, and 3000 bytes without an end of headers are refused rather than
    // waited on.
    const FrameResult r = MessageParser::frame(GetParam().data, 2048);
    EXPECT_EQ(static_cast<int>(r.kind), static_cast<int>(GetParam().kind));
    EXPECT_EQ(r.length, GetParam().length);
}

TEST(SipHeaderType, namesRoundTrip)
{
    // Relies on the enumerators being consecutive up to Count_, so a type added before Count_ is
    // covered without touching the test. The value 0 is left out.
    for (int i = 1; i < static_cast<int>(HeaderType::Count_); ++i) {
        const auto type = static_cast<HeaderType>(i);
        EXPECT_EQ(headerTypeOf(headerName(type)), type) << headerName(type);
    }
    EXPECT_EQ(headerTypeOf("v"), HeaderType::Via);
    EXPECT_EQ(headerTypeOf("L"), HeaderType::ContentLength);
    EXPECT_EQ(headerTypeOf("X-Unknown"), HeaderType::Unknown);
}

TEST(SipHeaders, authCredentials)
{
    Auth auth;
    ASSERT_TRUE(Auth::parse("Digest username=\"bob\", realm=\"biloxi.com\", nonce=\"dcd98b\", "
                            "uri=\"sip:bob@biloxi.com\", response=\"6629fae49393a05397450978507c4ef1\", algorithm=MD5",
                            auth));
    EXPECT_EQ(auth.scheme, "Digest");
    EXPECT_EQ(auth.params.get("username"), "bob");
    EXPECT_EQ(auth.params.get("algorithm"), "MD5");
    Auth again;
    // Writing and parsing again must keep the quoting intact, since the uri value contains
    // characters that are read here from inside quotes.
    ASSERT_TRUE(Auth::parse(auth.toString(), again));
    EXPECT_EQ(again.params.get("uri"), "sip:bob@biloxi.com");
    // One name=value after another: commas inside quotes belong to the value, and an empty
    // element, a stray character or an open quote refuse the whole header.
    const struct {
        const char* text;
        bool ok;
        // The expected number of parameters, compared only when the text parses. The 0 in the
        // refused rows has no meaning.
        std::size_t params;
    } cases[] = {
        {"Digest realm=\"a,b\", nonce=\"n\"", true, 2},
        {"Digest realm=\"a\"  ,  nonce=n ,qop=auth", true, 3},
        {"Digest realm=\"a\",\tnonce=\"x\\\"y\"", true, 2},
        {"Negotiate", true, 0},
        {"Digest realm=\"a\",, nonce=n", false, 0},
        {"Digest realm=\"a\",", false, 0},
        {"Digest , realm=\"a\"", false, 0},
        {"Digest realm=\"a", false, 0},
        {"Digest realm=\"a\" nonce=n", false, 0},
        {"Digest realm=<sip:a,b>", false, 0},
        {"Digest realm=", false, 0},
    };
    for (const auto& c : cases) {
        Auth parsed;
        EXPECT_EQ(Auth::parse(c.text, parsed), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(parsed.params.items().size(), c.params) << c.text;
        }
    }
    Auth quoted;
    ASSERT_TRUE(Auth::parse("Digest realm=\"a,b\", nonce=\"x\\\"y\"", quoted));
    EXPECT_EQ(quoted.params.get("realm"), "a,b");
    // The backslash escape is resolved on reading, so the stored value is x"y without the
    // backslash.
    EXPECT_EQ(quoted.params.get("nonce"), "x\"y");
    RAck rack;
    ASSERT_TRUE(RAck::parse("776656 1 INVITE", rack));
    EXPECT_EQ(rack.rseq, 776656u);
    // RAck needs three parts, two numbers and a method. With one number missing the parse must
    // fail instead of taking the method for a number.
    EXPECT_FALSE(RAck::parse("776656 INVITE", rack));
}

// The one walk over a list of challenges reads what splitting the list and parsing each
// challenge reads; a value it does not read whole goes that way, and a message's parse
// cache gives the same either way.
TEST(SipHeaders, challengeListsReadInOneWalk)
{
    // The reference reading that parseList is measured against. It fails if either the list cannot
    // be cut into elements or one element does not parse.
    const auto split = [](std::string_view text, std::vector<Auth>& out) {
        bool ok = true;
        const bool lexOk = Auth::forEachElement(text, [&](std::string_view element) {
            // Parse stands before "&& ok" so that it still runs for elements after a failed one.
            // The callback returns true to keep the walk going, and the failure is remembered in
            // ok.
            ok = Auth::parse(element, out.emplace_back()) && ok;
            return true;
        });
        return lexOk && ok;
    };
    // Commas separate both parameters and challenges, so a new challenge shows only by a scheme
    // name ahead of its first parameter: "stale b=2" opens a second challenge, while the comma in
    // "a,b" is quoted text. The uri row with brackets is the one where the results differ:
    // parseList declines it, yet splitting reads it.
    const struct {
        const char* text;
        bool oneWalk;   // parseList reads it whole
        bool valid;     // every challenge parses
    } cases[] = {
        {"Digest realm=\"a\", nonce=\"n\", algorithm=SHA-256, Digest realm=\"a\", nonce=\"m\", algorithm=MD5", true, true},
        {"Negotiate, Digest realm=\"a\"", true, true},
        {"Negotiate , Basic realm=x", true, true},
        {"Digest realm=\"a,b\", stale b=2", true, true},
        {"Digest realm=\"a\\\",Basic x\", qop=\"auth,auth-int\"", true, true},
        {"  Digest realm=a  ", true, true},
        {"Digest uri=\"sip:[::1]\", realm=a", false, true},
        {"Digest realm=\"a\",, nonce=n", false, false},
        {"Digest realm=\"a\",", false, false},
        {"Negotiate, a=1", false, false},
        {"Digest realm=\"a", false, false},
        {"Digest realm=<sip:a,b>", false, false},
        {"Digest a=[x, Basic y]", false, false},
        {"Digest realm=\"a\" nonce=n", false, false},
        {"Digest a=1, foo \"bar\"", false, false},
        {",Digest a=1", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        std::vector<Auth> walked;
        std::vector<Auth> parsed;
        EXPECT_EQ(Auth::parseList(c.text, walked), c.oneWalk) << c.text;
        EXPECT_EQ(split(c.text, parsed), c.valid) << c.text;
        if (c.oneWalk) {
            ASSERT_EQ(walked.size(), parsed.size()) << c.text;
            for (std::size_t i = 0; i < walked.size(); ++i)
                EXPECT_EQ(walked[i].toString(), parsed[i].toString()) << c.text;
        }
        // The message is only read here and never encoded, so an empty Uri is enough.
        SipMessage msg = SipMessage::makeRequest("OPTIONS", Uri());
        msg.add(HeaderType::WWWAuthenticate, c.text);
        std::vector<Auth> cached;
        // Expects valid rather than oneWalk: a value that parseList declines must still be
        // readable through the message when its challenges parse one by one.
        EXPECT_EQ(msg.all<Auth>(HeaderType::WWWAuthenticate, cached), c.valid) << c.text;
        if (c.valid) {
            ASSERT_EQ(cached.size(), parsed.size()) << c.text;
            for (std::size_t i = 0; i < cached.size(); ++i)
                EXPECT_EQ(cached[i].toString(), parsed[i].toString()) << c.text;
        }
    }
}

} // namespace
} // namespace sip
