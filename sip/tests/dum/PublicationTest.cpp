/*
 * Checks presence publication in three settings: a server agent fed hand-built PUBLISH requests by
 * a bare endpoint, the in-memory store used alone, and a client agent publishing to that same
 * server. Entity tags tie the requests together: the answer to an accepted publication carries
 * one, and the next refresh, change or removal must name the latest. Handler callbacks and store
 * notifications go into the agent's one event log, so a test can check their order. Expiry is
 * driven by the manual clock, and an empty call() or settle() lets the layer finish earlier work
 * before the clock moves.
 */
#include "sip/dum/ClientPublication.hpp"
#include "sip/dum/EventUsages.hpp"
#include "sip/dum/PublicationPersistenceManager.hpp"
#include "sip/dum/ServerPublication.hpp"
#include "sip/message/PresenceContents.hpp"
#include "sip/tests/dum/DumAgent.hpp"
#include "sip/tests/support/TransportEndpoint.hpp"

#include <gtest/gtest.h>

namespace sip::test {
namespace {

using Events = std::vector<std::string>;

std::string pidf(const std::string& basic, const std::string& id = "t1")
{
    return "<?xml version=\"1.0\"?><presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"sip:bob@127.0.0.1\">"
           "<tuple id=\"" + id + "\"><status><basic>" + basic + "</basic></status></tuple></presence>";
}

// Listens to the publication usage and to the store at once and logs both in one place, which is
// how a test sees that "onInitial" comes before the "modified" it leads to.
class Presence : public ServerPublicationHandler, public PublicationPersistenceManager::Observer {
public:
    explicit Presence(DumAgent& agent) : mAgent(agent) {}
    void onInitial(ServerPublicationHandle, const std::string&, const SipMessage&, std::uint32_t) override
    {
        mAgent.record("onInitial");
    }
    void onRefresh(ServerPublicationHandle, const std::string&, const SipMessage&, std::uint32_t) override
    {
        mAgent.record("onRefresh");
    }
    void onUpdate(ServerPublicationHandle, const std::string&, const SipMessage&, std::uint32_t) override
    {
        mAgent.record("onUpdate");
    }
    void onRemoved(ServerPublicationHandle, const std::string&, const SipMessage&, std::uint32_t) override
    {
        mAgent.record("onRemoved");
    }
    void onExpired(const std::string&, const std::string&, const std::string&) override { mAgent.record("onExpired"); }
    void onDocumentModified(bool, const PublishedDocument& d) override { mAgent.record("modified(" + d.documentKey + ")"); }
    void onDocumentRemoved(bool, const std::string&, const std::string& key, const std::string&, std::uint64_t) override
    {
        mAgent.record("removed(" + key + ")");
    }

private:
    DumAgent& mAgent;
};

class SipDumPublicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EventSettings settings;
        settings.maxPublicationsPerAor = 2;
        agent.dum.setEventSettings(settings);
        agent.dum.addServerPublicationHandler("presence", &presence);
        agent.dum.setPublicationPersistenceManager(&store);
        store.addObserver(&presence);
        agent.start();
        me = peer.open(TransportSettings{});
    }
    // The store and the handler are destroyed before the agent, being declared after it, so the
    // layer must be stopped first.
    void TearDown() override { agent.stop(); }
    // Sends one PUBLISH and returns its final answer. An empty argument leaves its header or body
    // out, which is how callers shape the kinds of request: no ifMatch with a body is an initial
    // publication, an ifMatch without a body a refresh, an ifMatch with a body a change, and
    // Expires "0" a removal.
    SipMessage publish(const std::string& ifMatch, const std::string& body, std::string expires = "120",
                       std::string event = "presence")
    {
        SipMessage msg = SipMessage::makeRequest("PUBLISH", Uri::fromString("sip:bob@127.0.0.1:" + std::to_string(agent.address.port)));
        // The counter gives every request its own branch, From tag and Call-ID, so none is taken
        // for a retransmission of an earlier one and only the entity tag links it to a stored
        // document.
        msg.add(HeaderType::Via, "SIP/2.0/UDP 127.0.0.1:" + std::to_string(me.port) + ";branch=z9hG4bKp" +
                                     std::to_string(++mN) + ";rport");
        msg.add(HeaderType::From, "<sip:bob@127.0.0.1>;tag=p" + std::to_string(mN));
        msg.add(HeaderType::To, "<sip:bob@127.0.0.1>");
        msg.add(HeaderType::CallId, "pub-" + std::to_string(mN));
        msg.add(HeaderType::CSeq, "1 PUBLISH");
        msg.add(HeaderType::MaxForwards, "70");
        if (!event.empty())
            msg.add(HeaderType::Event, event);
        if (!expires.empty())
            msg.add(HeaderType::Expires, expires);
        if (!ifMatch.empty())
            msg.add(HeaderType::SipIfMatch, ifMatch);
        if (!body.empty())
            msg.setBody("application/pidf+xml", body);
        EXPECT_EQ(peer.send(msg, agent.address), TransportResult::Ok);
        // Provisional answers and requests are read past. When nothing more arrives the test is
        // marked failed and the caller gets a default-built message.
        while (auto got = peer.next())
            if (got->msg.isResponse() && got->msg.statusCode() >= 200)
                return got->msg;
        ADD_FAILURE() << "no answer";
        return {};
    }
    std::vector<PublishedDocument> documents() { return store.getDocuments("presence", "bob@127.0.0.1"); }

    ManualClock clock;
    DumAgent agent{clock, "bob"};
    InMemorySyncPubDb store{2};
    Presence presence{agent};
    Endpoint peer;
    Tuple me;
    int mN = 0;
};

TEST_F(SipDumPublicationTest, initialRefreshModifyRemove)
{
    SipMessage ok = publish({}, pidf("open"));
    ASSERT_EQ(ok.statusCode(), 200) << ok.encode();
    const std::string e1(ok.raw(HeaderType::SipETag));
    ASSERT_FALSE(e1.empty());
    EXPECT_EQ(ok.raw(HeaderType::Expires), "120");

    ok = publish(e1, {});   // refresh: no body, a new ETag, the document kept
    ASSERT_EQ(ok.statusCode(), 200);
    const std::string e2(ok.raw(HeaderType::SipETag));
    EXPECT_NE(e2, e1);
    ASSERT_EQ(documents().size(), 1u);
    EXPECT_EQ(documents().front().eTag, e2);
    EXPECT_EQ(documents().front().body, pidf("open"));
    EXPECT_EQ(publish(e1, {}).statusCode(), 412);   // the old ETag is gone

    ok = publish(e2, pidf("closed"));
    ASSERT_EQ(ok.statusCode(), 200);
    const std::string e3(ok.raw(HeaderType::SipETag));
    ASSERT_EQ(documents().size(), 1u);
    EXPECT_EQ(documents().front().body, pidf("closed"));

    EXPECT_EQ(publish(e3, {}, "0").statusCode(), 200);
    EXPECT_TRUE(documents().empty());
    // Each of the four accepted requests logs the handler's callback and then the store's; the one
    // refused with 412 leaves no entry.
    EXPECT_EQ(agent.events(),
              (Events{"onInitial", "modified(bob@127.0.0.1)", "onRefresh", "modified(bob@127.0.0.1)", "onUpdate",
                      "modified(bob@127.0.0.1)", "onRemoved", "removed(bob@127.0.0.1)"}));
}

TEST_F(SipDumPublicationTest, documentExpires)
{
    ASSERT_EQ(publish({}, pidf("open"), "60").statusCode(), 200);
    // The empty call returns once the layer has finished what it was doing for the PUBLISH, so the
    // 60 seconds are counted from before the clock moves.
    agent.call([] {});
    agent.advance(Millis(60000));
    ASSERT_TRUE(agent.waitFor("onExpired")) << joined(agent.events());
    EXPECT_TRUE(documents().empty());
}

TEST_F(SipDumPublicationTest, fullResourceRefusesNewDocumentsAndKeepsItsOwn)
{
    ASSERT_EQ(publish({}, pidf("open", "a")).statusCode(), 200);
    const SipMessage b = publish({}, pidf("open", "b"));
    ASSERT_EQ(b.statusCode(), 200);
    const SipMessage busy = publish({}, pidf("open", "c"));
    EXPECT_EQ(busy.statusCode(), 503);
    EXPECT_TRUE(busy.has(HeaderType::RetryAfter));
    EXPECT_EQ(documents().size(), 2u);
    // Its own documents are still refreshed and modified: the new ETag takes the old one's place.
    const SipMessage refreshed = publish(std::string(b.raw(HeaderType::SipETag)), {});
    ASSERT_EQ(refreshed.statusCode(), 200);
    EXPECT_EQ(publish(std::string(refreshed.raw(HeaderType::SipETag)), pidf("closed", "b")).statusCode(), 200);
    EXPECT_EQ(documents().size(), 2u);
}

TEST_F(SipDumPublicationTest, refreshesAndRemovalLeaveOneExpiryTimerPerDocument)
{
    const auto timers = [this] {
        std::size_t n = 0;
        agent.call([&] { n = agent.dum.timerCount(); });
        return n;
    };
    const std::size_t before = timers();
    SipMessage ok = publish({}, pidf("open"), "60");
    ASSERT_EQ(ok.statusCode(), 200);
    const std::size_t armed = timers();
    EXPECT_EQ(armed, before + 1);
    // Each refresh must name the tag from the answer before it. Were the old timer left behind
    // each time, the count would end 50 above armed.
    for (int i = 0; i < 50; ++i) {
        ok = publish(std::string(ok.raw(HeaderType::SipETag)), {}, "60");
        ASSERT_EQ(ok.statusCode(), 200) << i;
    }
    EXPECT_EQ(timers(), armed);
    // The timer left is the last refresh's: the document lapses once, at its expiry.
    agent.advance(Millis(59000));
    // At 59 of 60 seconds the document must still be there; the next 1000 ms reach its expiry. The
    // refreshes took no time on the manual clock, so all count from the same instant.
    agent.settle();
    EXPECT_EQ(documents().size(), 1u);
    agent.advance(Millis(1000));
    ASSERT_TRUE(agent.waitFor("onExpired")) << joined(agent.events());
    EXPECT_TRUE(documents().empty());
    EXPECT_EQ(timers(), before);

    ok = publish({}, pidf("open"), "60");
    ASSERT_EQ(ok.statusCode(), 200);
    EXPECT_EQ(publish(std::string(ok.raw(HeaderType::SipETag)), {}, "0").statusCode(), 200);
    EXPECT_EQ(timers(), before);
}

/// A PUBLISH that is refused, and what it must be answered.
struct BadPublishCase {
    // Also becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    std::string name;
    std::string ifMatch;
    std::string body;
    std::string expires;
    std::string event;
    int status;
    // A header the answer must carry; Unknown means none is checked.
    HeaderType header;
};
std::ostream& operator<<(std::ostream& os, const BadPublishCase& c) { return os << c.name; }

// The fixture already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class SipDumBadPublishTest : public SipDumPublicationTest, public ::testing::WithParamInterface<BadPublishCase> {};

TEST_P(SipDumBadPublishTest, isRefusedAndNothingStored)
{
    const auto& c = GetParam();
    const SipMessage answer = publish(c.ifMatch, c.body, c.expires, c.event);
    EXPECT_EQ(answer.statusCode(), c.status) << answer.encode();
    if (c.header != HeaderType::Unknown) {
        EXPECT_TRUE(answer.has(c.header));
    }
    EXPECT_TRUE(documents().empty());
}

// Some refusals must also tell the publisher what would be accepted: 423 comes with Min-Expires,
// 489 with Allow-Events. The rows with a DOCTYPE expect 400 whether the entity is declared inside
// the document or the DTD is external.
INSTANTIATE_TEST_SUITE_P(
    Table, SipDumBadPublishTest,
    ::testing::Values(
        BadPublishCase{"unknownETag412", "nosuch", {}, "120", "presence", 412, HeaderType::Unknown},
        BadPublishCase{"tooBrief423", {}, pidf("open"), "10", "presence", 423, HeaderType::MinExpires},
        BadPublishCase{"unknownPackage489", {}, pidf("open"), "120", "dialog", 489, HeaderType::AllowEvents},
        BadPublishCase{"noEvent489", {}, pidf("open"), "120", "", 489, HeaderType::AllowEvents},
        BadPublishCase{"initialWithoutBody400", {}, {}, "120", "presence", 400, HeaderType::Unknown},
        BadPublishCase{"withDtd400", {},
                       "<?xml version=\"1.0\"?><!DOCTYPE presence [<!ENTITY a \"aaaa\">]>"
                       "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"sip:b@h\"><tuple id=\"t\">"
                       "<status><basic>&a;</basic></status></tuple></presence>",
                       "120", "presence", 400, HeaderType::Unknown},
        BadPublishCase{"externalEntity400", {},
                       "<?xml version=\"1.0\"?><!DOCTYPE p SYSTEM \"file:///etc/passwd\">"
                       "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"sip:b@h\"/>",
                       "120", "presence", 400, HeaderType::Unknown},
        BadPublishCase{"notXml400", {}, "<presence", "120", "presence", 400, HeaderType::Unknown}),
    [](const auto& info) { return info.param.name; });

/// Tuples merged by id, the first document copied whole (as a presence agent merges).
class TupleMerger : public PublicationPersistenceManager::ETagMerger {
public:
    // Folds one document into merged. A tuple whose id is already there is replaced in place and
    // keeps its position; a new id is appended. False means that one side did not parse, and
    // merged is then left as it was.
    bool mergeETag(std::string& merged, std::string_view, std::string_view incoming, std::string_view,
                   bool first) override
    {
        // Parsed even for the first document, whose text is then copied as is, so unreadable text
        // never becomes the base for later ones.
        PidfContents in;
        if (!PidfContents::parse(incoming, in))
            return false;
        if (first) {
            merged = std::string(incoming);
            return true;
        }
        PidfContents out;
        if (!PidfContents::parse(merged, out))
            return false;
        for (const auto& t : in.tuples) {
            auto it = std::find_if(out.tuples.begin(), out.tuples.end(), [&](const auto& o) { return o.id == t.id; });
            if (it != out.tuples.end())
                *it = t;
            else
                out.tuples.push_back(t);
        }
        merged = out.encode();
        return true;
    }
};

TEST(SipPublicationStoreTest, mergesDocumentsOldestFirstAndExpiresThem)
{
    InMemorySyncPubDb store(10);
    // Each document expires 100 after its update: e1 at 110, e2 at 120 and e3 at 130.
    auto doc = [](const std::string& eTag, std::uint64_t updated, std::string body) {
        return PublishedDocument{"presence", "bob@h", eTag, updated + 100, updated, "application/pidf+xml", std::move(body)};
    };
    // Stored as e2, e1, e3, yet merged by update time: desk comes from e1, phone from e2 as
    // closed, and e3 then replaces that phone with open.
    ASSERT_TRUE(store.addUpdateDocument(doc("e2", 20, pidf("closed", "phone"))));
    ASSERT_TRUE(store.addUpdateDocument(doc("e1", 10, pidf("open", "desk"))));
    ASSERT_TRUE(store.addUpdateDocument(doc("e3", 30, pidf("open", "phone"))));
    TupleMerger merger;
    std::string type;
    std::string body;
    ASSERT_TRUE(store.getMergedETags("presence", "bob@h", merger, type, body));
    PidfContents merged;
    ASSERT_TRUE(PidfContents::parse(body, merged)) << body;
    ASSERT_EQ(merged.tuples.size(), 2u);
    EXPECT_EQ(merged.tuples[0].id, "desk");
    EXPECT_EQ(merged.tuples[1].id, "phone");
    EXPECT_EQ(merged.tuples[1].basic, "open");   // the later publication wins
    // At 125 e1 and e2 have lapsed and e3 has 5 left.
    EXPECT_EQ(store.removeExpired(125), 2u);
    EXPECT_EQ(store.getDocuments("presence", "bob@h").size(), 1u);
    EXPECT_FALSE(store.getMergedETags("presence", "alice@h", merger, type, body));
}

class Publisher : public ClientPublicationHandler {
public:
    explicit Publisher(DumAgent& agent) : mAgent(agent) {}
    void onSuccess(ClientPublicationHandle, const SipMessage& r) override { note("onSuccess", r); }
    void onRemove(ClientPublicationHandle, const SipMessage& r) override { note("onRemove", r); }
    void onFailure(ClientPublicationHandle, const SipMessage& r) override { note("onFailure", r); }

private:
    void note(const std::string& name, const SipMessage& r)
    {
        mAgent.record(name + "(" + std::to_string(r.statusCode()) + ")");
    }
    DumAgent& mAgent;
};

TEST_F(SipDumPublicationTest, clientPublishesRefreshesUpdatesAndStartsAfreshAfter412)
{
    // Shares the fixture's clock with the server agent, so advancing it through alice moves time
    // for both.
    DumAgent alice{clock, "alice"};
    Publisher publisher{alice};
    alice.dum.setClientPublicationHandler(&publisher);
    alice.start();
    ClientPublicationHandle pub;
    const NameAddr target(Uri::fromString("sip:bob@127.0.0.1:" + std::to_string(agent.address.port)));
    alice.call([&] {
        pub = alice.dum.makePublication(target, alice.dum.getMasterProfile(), "application/pidf+xml", pidf("open"),
                                        "presence", 300);
    });
    ASSERT_TRUE(alice.waitFor("onSuccess(200)")) << joined(alice.events());
    ASSERT_EQ(documents().size(), 1u);
    std::string first;
    alice.call([&] { first = pub->eTag(); });
    EXPECT_EQ(documents().front().eTag, first);

    // The refresh leaves ahead of expiry, without a body, and gets a new ETag.
    alice.call([] {});
    // 30 seconds short of the 300 asked for, so the server still has the document and the refresh
    // finds it.
    alice.advance(Millis(270000));
    ASSERT_TRUE(alice.waitFor("onSuccess(200)", 2)) << joined(alice.events());
    ASSERT_EQ(documents().size(), 1u);
    EXPECT_NE(documents().front().eTag, first);
    EXPECT_EQ(documents().front().body, pidf("open"));

    // The notifier lost the document: the update's 412 makes a fresh initial PUBLISH.
    (void)store.removeDocument("presence", "bob@127.0.0.1", documents().front().eTag, 0);
    // The client still holds the tag of the removed document and learns of the loss from the 412.
    // The body it sends afresh is the new one, as the store shows below.
    alice.call([&] { EXPECT_EQ(pub->update("application/pidf+xml", pidf("closed")), DumResult::Ok); });
    ASSERT_TRUE(alice.waitFor("onSuccess(200)", 3)) << joined(alice.events());
    ASSERT_EQ(documents().size(), 1u);
    EXPECT_EQ(documents().front().body, pidf("closed"));

    alice.call([&] { pub->end(); });
    ASSERT_TRUE(alice.waitFor("onRemove(200)")) << joined(alice.events());
    EXPECT_TRUE(documents().empty());
    alice.call([&] { EXPECT_FALSE(pub.isValid()); });   // freed once the answer's event ended
    // The publisher is destroyed before alice at the end of the scope, so her layer is stopped
    // while its handler still exists.
    alice.stop();
}

} // namespace
} // namespace sip::test
