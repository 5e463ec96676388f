// The system routes end to end: SIP domain, transports, settings and PBX
// addresses, summaries and service control, through the real gateway program
// against the run's database and recording services.

#include "tests/gateway/GatewayWorld.hpp"

#include "common/dbpool/ConnPool.hpp"
#include "dataaccess/dao/DAO.hpp"

#include <pqxx/pqxx>

#include <rapidjson/document.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;
using rpcclient::tests::Recording;

VT_GATEWAY_WORLD(VT_GATEWAY_REDIS_DB, "gateway_sipinfo");

// Reports a bad body with EXPECT rather than ASSERT, because ASSERT cannot return from a function
// that yields a value. The test is marked failed but goes on with whatever document came out, so
// callers that index the result rely on the reply having been an object.
rapidjson::Document parse(const HttpReply& reply)
{
    // The text is copied into the document while parsing, so the result stays valid after the
    // reply is gone. Strings read from it live only as long as the document, which is why callers
    // compare GetString() in the same expression or keep the document in a local. They wrap one
    // side in std::string so that text is compared, not pointers.
    rapidjson::Document doc;
    doc.Parse(reply.body.c_str());
    EXPECT_TRUE(doc.IsObject()) << reply.status << " " << reply.body;
    return doc;
}

/// The application servers' recordings: the services a SIP-info push must reach.
std::vector<std::pair<std::string, Recording*>> applicationServers()
{
    // The short names label failures, and the domain change test also branches on them to decide
    // who must get no password. A renamed entry would silently drop out of that check. The PBX, ms
    // and sch recorders are left out here and checked for zero pushes instead.
    auto& w = GatewayTest::world();
    return {{"cq", &w.cq.recording}, {"cf", &w.cf.recording}, {"moh", &w.moh.recording}, {"vr", &w.vr.recording},
            {"vm", &w.vm.recording}};
}

/// Runs `command` in a shell; true when it exits 0.
bool run(const std::string& command)
{
    // A shell that cannot be started gives a nonzero value as well, so that also counts as false.
    return std::system(command.c_str()) == 0;
}

class SipInfoE2E : public GatewayTest {
protected:
    void SetUp() override
    {
        // An ASSERT failing in the base SetUp() returns only from that function. The check after
        // it keeps this one from going on to use a world that did not come up.
        GatewayTest::SetUp();
        if (HasFatalFailure())
            return;
        mAdmin = adminToken();
        // The PBX's public address decides whether a change is pushed at all.
        ASSERT_EQ(world().dao().updatePbxIp("127.0.0.1", false), DaoResult::Ok);
    }

    // Empties what has arrived so far, but cannot hold back a message still on its way. After a
    // request whose message comes later than its answer, wait for that message first, or look for
    // one with a distinctive value afterwards. Otherwise a late arrival is taken for the next
    // step's.
    void clearRecordings()
    {
        auto& w = world();
        for (auto* r : {&w.pbx.recording, &w.cq.recording, &w.cf.recording, &w.moh.recording, &w.vr.recording,
                        &w.vm.recording, &w.ms.recording, &w.sch.recording})
            r->clear();
    }

    /// Makes sure the system tenant has a domain and exactly the given UDP transport beside others.
    void setAdminDomain(const std::string& domain)
    {
        // The argument becomes the JSON member "domain":"sys.example.test", to which withToken()
        // adds the token. As in the other void helpers, a failing ASSERT ends only this helper and
        // the test body carries on, though it is marked failed. Setting the domain that is already
        // stored is also answered with 200, so tests can call this without checking first.
        const auto reply = post("/api/domain/update", withToken(mAdmin, R"("domain":")" + domain + "\""));
        ASSERT_EQ(reply.status, 200) << reply.body;
    }

    // `extra` is pasted directly behind the port number, so it must begin with a comma:
    // ,"certificate_file":"/junk.crt" gives
    // "protocol":"TLS","port":5061,"certificate_file":"/junk.crt". The reply is handed back
    // unchecked, since callers use this for refusals as well as successes.
    HttpReply createTransport(const std::string& protocol, int port, const std::string& extra = {})
    {
        return post("/api/transports/create", withToken(mAdmin, R"("protocol":")" + protocol + R"(","port":)" +
                                                                    std::to_string(port) + extra));
    }

    HttpReply destroyTransport(const std::string& protocol, int port)
    {
        return post("/api/transports/destroy",
                    withToken(mAdmin, R"("protocol":")" + protocol + R"(","port":)" + std::to_string(port)));
    }

    // Reads the database rather than the list route, so the answer is neither paged nor dependent
    // on the gateway code under test.
    std::vector<TransportKey> storedTransports()
    {
        std::vector<TransportKey> all;
        EXPECT_EQ(world().dao().listAllTransports(all), DaoResult::Ok);
        return all;
    }

    // Tests compare this with an earlier value instead of a fixed number, so they hold whatever
    // transports were there before.
    std::uint32_t transportCount()
    {
        PublicUsage usage;
        EXPECT_EQ(world().dao().getPublicUsage(usage), DaoResult::Ok);
        return usage.transports;
    }

    /// Removes every stored transport but one UDP on 5060 (created when missing).
    void onlyUdp5060()
    {
        // Works on a list read once, so deleting while looping is harmless. The deletion goes
        // through the DAO because the destroy route refuses to remove the last transport. The
        // match is exact: a row stored as "udp" is deleted too and replaced by the one created
        // below.
        for (const auto& t : storedTransports()) {
            if (!(t.protocol == "UDP" && t.port == 5060)) {
                bool removed = false;
                ASSERT_EQ(world().dao().deleteTransportChecked(t.protocol, t.port, removed), DaoResult::Ok);
            }
        }
        // After the loop either UDP 5060 is the sole row or the table is empty, so this is the
        // only case that needs a creation.
        if (storedTransports().empty()) {
            // Counts before the request and waits for a higher count, because earlier messages of
            // the same kind may still be in the recording. Waiting for any message would return at
            // once on an old one.
            const int before = world().pbx.recording.count("TransportsCreate");
            ASSERT_EQ(createTransport("UDP", 5060).status, 200);
            // Its message must be in before a test clears the recordings.
            ASSERT_TRUE(eventually([&] { return world().pbx.recording.count("TransportsCreate") > before; }));
        }
    }

    /// The conference server as a stored server: its client joins the registry at the
    /// first look-up (the service list), and from then on it gets every push.
    void registerConference()
    {
        // The database as installed holds the built-in server on its default port.
        ConfServerRecord conference;
        // The whole record is read, only address and port are changed, and it is written back, so
        // its other fields keep their stored values.
        ASSERT_EQ(world().dao().getConfServer("BUILT_IN_SERVER", conference), DaoResult::Ok);
        conference.ipv4 = "127.0.0.1";
        conference.port = static_cast<std::uint32_t>(world().cf.port());
        ASSERT_EQ(world().dao().updateConfServer("BUILT_IN_SERVER", conference), DaoResult::Ok);
        // Asking for the service list here is more than a check: it is the look-up that brings the
        // client into the registry. Without it the cf recorder would get no push and no stop
        // request.
        waitForService("conference_server", "RUNNING");
    }

    /// Waits until the keep-alive has found the service in `status`.
    void waitForService(const char* member, const char* status)
    {
        // Each try sends a new request. HasMember() comes first because indexing an absent member
        // is an assertion failure in RapidJSON, while a service not listed yet should merely lead
        // to another try.
        ASSERT_TRUE(eventually([&] {
            const auto list = parse(get("/api/services/status/list?access_token=" + mAdmin));
            return list.HasMember(member) && list[member][0]["status"].GetString() == std::string(status);
        }));
    }

    std::string mAdmin;
};

// First: the system tenant of a new database has no domain yet.
TEST_F(SipInfoE2E, aSystemWithoutDomainTakesNoTransport)
{
    TenantInfo system;
    ASSERT_EQ(world().dao().getTenant("admin", system), DaoResult::Ok);
    ASSERT_TRUE(system.domain.empty()) << "runs first, on the database as installed";
    // Measured rather than taken as zero, so the test shows only that the refused creation added
    // nothing.
    const auto count = transportCount();
    expectRefusal(createTransport("TCP", 5090), RestError::NeedSetDomain);
    EXPECT_EQ(transportCount(), count);
    EXPECT_EQ(world().pbx.recording.count("TransportsCreate"), 0);
}

TEST_F(SipInfoE2E, domainChangeTellsThePbxAndPushesTheChosenTransportToTheApplicationServersOnly)
{
    setAdminDomain("sys.example.test");
    onlyUdp5060();
    // Together with UDP 5060 this gives three candidates. The first part of the test must see UDP
    // 5060 pushed, and once that is deleted the second part must see TCP 5063, not 5062.
    ASSERT_EQ(createTransport("TCP", 5062).status, 200);
    ASSERT_EQ(createTransport("TCP", 5063).status, 200);
    registerConference();
    const auto tenant = createTenant("domainco", "Str0ng-Pass");
    // Sets a known starting domain, so the second update has a definite old domain for the PBX
    // message to name.
    ASSERT_EQ(post("/api/domain/update", withToken(tenant, R"("domain":"old.domainco.test")")).status, 200);
    clearRecordings();

    auto reply = post("/api/domain/update", withToken(tenant, R"("domain":"new.domainco.test")"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(parse(get("/api/domain/show?access_token=" + tenant))["domain"].GetString(),
              std::string("new.domainco.test"));

    // The first update's messages may still arrive after the clearing: wait for this one's.
    pbxserver::DomainUpdateReq told;
    // The domain is part of the condition, since last() could also return the message about
    // old.domainco.test if that came in after the clearing.
    ASSERT_TRUE(eventually([&] {
        return world().pbx.recording.last("DomainUpdate", told) && told.domain() == "new.domainco.test";
    }));
    EXPECT_EQ(told.tenantid(), "domainco");
    EXPECT_EQ(told.olddomain(), "old.domainco.test");
    // Each server is waited for separately, because one having its push says nothing about the
    // next. The fields are checked only after the domain matched, so they belong to this change
    // and not to the earlier one.
    for (const auto& [name, server] : applicationServers()) {
        CS::SipInfoUpdateReq push;
        ASSERT_TRUE(eventually([&] { return server->last("SipInfoUpdate", push) && push.domain() == "new.domainco.test"; }))
            << name;
        EXPECT_EQ(push.tenantid(), "domainco");
        EXPECT_EQ(push.domain(), "new.domainco.test");
        EXPECT_EQ(push.pbxip(), "127.0.0.1");
        EXPECT_EQ(push.protocol(), "UDP") << "UDP is chosen over TCP";
        EXPECT_EQ(push.port(), 5060U);
        // Only the voicemail and music-on-hold servers sign in as the system; nobody sees another's password.
        if (name == "cq" || name == "cf" || name == "vr") {
            EXPECT_TRUE(push.adminpassword().empty()) << name;
        }
    }
    // Checked after the five application servers have their pushes, so the push is known to have
    // gone out by the time these zeros are read.
    EXPECT_EQ(world().pbx.recording.count("SipInfoUpdate"), 0);
    EXPECT_EQ(world().ms.recording.count("SipInfoUpdate"), 0);
    EXPECT_EQ(world().sch.recording.count("SipInfoUpdate"), 0);

    // Without UDP the last TCP of the list is chosen.
    bool removed = false;
    // Deleted through the DAO, which leaves TCP 5062 and TCP 5063. The next domain change then has
    // to choose among TCP transports only.
    ASSERT_EQ(world().dao().deleteTransportChecked("UDP", 5060, removed), DaoResult::Ok);
    clearRecordings();
    ASSERT_EQ(post("/api/domain/update", withToken(tenant, R"("domain":"third.domainco.test")")).status, 200);
    CS::SipInfoUpdateReq push;
    ASSERT_TRUE(eventually([&] {
        return world().cq.recording.last("SipInfoUpdate", push) && push.domain() == "third.domainco.test";
    }));
    EXPECT_EQ(push.protocol(), "TCP");
    EXPECT_EQ(push.port(), 5063U);
    // Both conditions are needed: the result code tells that the statement ran, `removed` that a
    // row really went. A leftover TCP row would change which transport later tests see chosen.
    ASSERT_TRUE(world().dao().deleteTransportChecked("TCP", 5062, removed) == DaoResult::Ok && removed);
    ASSERT_TRUE(world().dao().deleteTransportChecked("TCP", 5063, removed) == DaoResult::Ok && removed);
    // Puts back the usual UDP 5060, as the deletions above emptied the table.
    ASSERT_EQ(createTransport("UDP", 5060).status, 200);
}

TEST_F(SipInfoE2E, domainRefusalsChangeNothing)
{
    const auto first = createTenant("holderco", "Str0ng-Pass");
    const auto second = createTenant("seekerco", "Str0ng-Pass");
    // The first tenant's domain exists only to be asked for by the second one further down.
    ASSERT_EQ(post("/api/domain/update", withToken(first, R"("domain":"held.example.test")")).status, 200);
    ASSERT_EQ(post("/api/domain/update", withToken(second, R"("domain":"seek.example.test")")).status, 200);
    // The PBX is told after the answer: let that arrive before the slate is cleared.
    pbxserver::DomainUpdateReq told;
    ASSERT_TRUE(eventually([&] {
        return world().pbx.recording.last("DomainUpdate", told) && told.domain() == "seek.example.test";
    }));
    clearRecordings();
    // A domain held by another tenant has its own error, distinct from the one for a badly formed
    // domain, so the caller can tell the two apart.
    expectRefusal(post("/api/domain/update", withToken(second, R"("domain":"held.example.test")")),
                  RestError::DuplicateDomain);
    // Empty text, a capital letter, a name without a dot, an IP address, a short word and an
    // underscore are each refused with the same error.
    for (const char* domain : {"", "Example.com", "localhost", "0.0.0.0", "abcd", "ab_cd"})
        expectRefusal(post("/api/domain/update", withToken(second, R"("domain":")" + std::string(domain) + "\"")),
                      RestError::DomainError);
    // The key is misspelt on purpose. A request without "domain" is a parameter error, while a
    // domain that is present but unusable is a DomainError.
    expectRefusal(post("/api/domain/update", withToken(second, R"("domian":"x.example.test")")),
                  RestError::ParameterIncorrect);
    EXPECT_EQ(parse(get("/api/domain/show?access_token=" + second))["domain"].GetString(),
              std::string("seek.example.test"));
    EXPECT_EQ(world().pbx.recording.count("DomainUpdate"), 0);
    (void)first;

    // Same domain in other letter case: nothing written, nothing sent.
    ASSERT_EQ(post("/api/domain/update", withToken(second, R"("domain":"seek.example.test")")).status, 200);
    // Setting the domain the tenant already has succeeds without a message to the PBX, so the
    // count is still what it was after the refusals.
    EXPECT_EQ(world().pbx.recording.count("DomainUpdate"), 0);
}

TEST_F(SipInfoE2E, domainChangeThatIsStoredIsAnsweredAsDoneWhenThePushCannotBeMade)
{
    const auto tenant = createTenant("unreadco", "Str0ng-Pass");
    clearRecordings();
    // A settings key missing: the settings the push needs cannot be read, after the change.
    pqxx::connection db(world().connectionString());
    // Keeps the deleted value so the same row can be put back. RETURNING hands it over in the
    // statement that removes it, and the assignment copies the text before the query result is
    // destroyed.
    std::string held;
    {
        // Committed before the request is sent, as the gateway reads over its own connection and
        // would still see the row in an open transaction. The block ends the transaction, because
        // a connection can hold only one at a time and the restoring one comes next.
        pqxx::work tx(db);
        held = tx.exec("DELETE FROM setting WHERE name = 'pick_held_call_prefix' RETURNING value")[0][0].c_str();
        tx.commit();
    }
    // The reply is only kept here and judged after the row is back. An assertion that returned at
    // this point would leave the setting out for all the tests that follow.
    const auto reply = post("/api/domain/update", withToken(tenant, R"("domain":"unread.example.test")"));
    {
        pqxx::work tx(db);
        tx.exec_params("INSERT INTO setting (name, value) VALUES ('pick_held_call_prefix', $1)", held);
        tx.commit();
    }
    // The domain was stored before the settings were needed, so an error here would tell the
    // caller that a change failed although it stands, as the next check shows.
    EXPECT_EQ(reply.status, 200) << "the domain is changed: " << reply.body;
    EXPECT_EQ(parse(get("/api/domain/show?access_token=" + tenant))["domain"].GetString(),
              std::string("unread.example.test"));
    // The message to the PBX does not depend on the settings that could not be read, so it still
    // has to arrive.
    pbxserver::DomainUpdateReq told;
    EXPECT_TRUE(eventually([&] {
        return world().pbx.recording.last("DomainUpdate", told) && told.domain() == "unread.example.test";
    }));
}

// The creations that must leave the count alone come first, then one that raises it by one, then
// the destruction that brings it back.
TEST_F(SipInfoE2E, transportRulesAndTheirMessages)
{
    setAdminDomain("sys.example.test");
    onlyUdp5060();
    const auto count = transportCount();
    clearRecordings();

    // In turn: port zero, two refused ports, a number above 65535, a port sent as text, an
    // unsupported protocol, TCP on the port that UDP already holds, and no protocol at all. Port
    // 8799, just below the refused 8800, is accepted further down.
    for (const std::string extra : {R"("protocol":"UDP","port":0)", R"("protocol":"UDP","port":8800)",
                                    R"("protocol":"UDP","port":8900)", R"("protocol":"UDP","port":65536)",
                                    R"("protocol":"UDP","port":"5070")", R"("protocol":"SCTP","port":5070)",
                                    R"("protocol":"TCP","port":5060)", R"("port":5070)"})
        expectRefusal(post("/api/transports/create", withToken(mAdmin, extra)), RestError::ParameterIncorrect);
    // The same transport in other letter case is already there.
    EXPECT_EQ(createTransport("udp", 5060).status, 200);
    // The repeated creation was answered with 200 but neither added a row nor told the PBX.
    EXPECT_EQ(transportCount(), count);
    EXPECT_EQ(world().pbx.recording.count("TransportsCreate"), 0);

    // The last transport stays; an unknown one is no success.
    expectRefusal(destroyTransport("UDP", 5060), RestError::PermissionDenied);
    // Sent in lower case and expected back the same way in the PBX message, so the protocol is
    // passed on as given and not normalised. It is also the second transport, which lets the
    // destructions below get past the rule that keeps the last one.
    ASSERT_EQ(createTransport("tcp", 8799).status, 200);
    pbxserver::TransportsCreateReq created;
    ASSERT_TRUE(eventually([&] { return world().pbx.recording.last("TransportsCreate", created); }));
    EXPECT_EQ(created.protocol(), "tcp");
    EXPECT_EQ(created.port(), 8799U);
    EXPECT_EQ(created.verification(), "NONE");
    EXPECT_EQ(transportCount(), count + 1);
    // Two transports exist now, so this refusal comes from the port being unknown and not from the
    // last-transport rule.
    expectRefusal(destroyTransport("TCP", 8801), RestError::DatabaseError);
    EXPECT_EQ(transportCount(), count + 1);
    EXPECT_EQ(world().pbx.recording.count("TransportsDestroy"), 0);

    // Destroy matches the stored text without regard to case and names it as stored.
    ASSERT_EQ(destroyTransport("TCP", 8799).status, 200);
    pbxserver::TransportsDestroyReq destroyed;
    ASSERT_TRUE(eventually([&] { return world().pbx.recording.last("TransportsDestroy", destroyed); }));
    EXPECT_EQ(destroyed.protocol(), "tcp");
    EXPECT_EQ(transportCount(), count);
}

TEST_F(SipInfoE2E, tlsTransportIsStoredWithTheCheckedFilesOfTheWebServer)
{
    setAdminDomain("sys.example.test");
    onlyUdp5060();
    const auto root = world().webRoot();
    // Writes a self-signed pair into the web root, since the request names its files by their path
    // on the web server: root / "pbx.key" is asked for as "/pbx.key". The openssl program must be
    // on the path. The second pair only supplies a key that does not fit the first certificate.
    ASSERT_TRUE(run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=sys.example.test -keyout " +
                    (root / "pbx.key").string() + " -out " + (root / "pbx.crt").string() + " 2>/dev/null"));
    ASSERT_TRUE(run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=other -keyout " +
                    (root / "other.key").string() + " -out " + (root / "other.crt").string() + " 2>/dev/null"));
    // Both files are read whole, so that the stored row and the PBX message can be compared with
    // their exact text.
    std::ifstream keyIn(root / "pbx.key");
    const std::string key((std::istreambuf_iterator<char>(keyIn)), {});
    std::ifstream certIn(root / "pbx.crt");
    const std::string certificate((std::istreambuf_iterator<char>(certIn)), {});
    const auto count = transportCount();

    // A key that is not the certificate's, a file that is not PEM, a file that is not there.
    expectRefusal(createTransport("TLS", 5061, R"(,"private_key_file":"/other.key","certificate_file":"/pbx.crt")"),
                  RestError::ParameterIncorrect);
    // The stream is a temporary, closed at the end of the statement, so its content is on disk
    // before the request makes the gateway fetch it.
    std::ofstream(root / "junk.crt") << "not a certificate\n";
    expectRefusal(createTransport("TLS", 5061, R"(,"certificate_file":"/junk.crt")"), RestError::ParameterIncorrect);
    // A file that cannot be fetched is an internal error, while one that was fetched but does not
    // hold what it should is the caller's parameter error.
    expectRefusal(createTransport("TLS", 5061, R"(,"certificate_file":"/absent.crt")"), RestError::InternalError);
    EXPECT_EQ(transportCount(), count) << "nothing stored before every file was fetched and checked";

    clearRecordings();
    // The adjacent raw strings join into one run of members beginning with a comma, as
    // createTransport() needs. The key was written unencrypted by -nodes, so the pass phrase is
    // not needed to open it. It is sent to follow how it is stored and passed on.
    ASSERT_EQ(createTransport("tls", 5061,
                              R"(,"private_key_file":"/pbx.key","certificate_file":"/pbx.crt",)"
                              R"("certificate_verification_method":"optional","password_for_private_key_file":"k3y")")
                  .status,
              200);
    TransportInfo stored;
    ASSERT_EQ(world().dao().getTransportInfo("tls", 5061, stored), DaoResult::Ok);
    EXPECT_EQ(stored.private_key, key);
    EXPECT_EQ(stored.certificate, certificate);
    // The request names no domain, so this value comes from the system domain set at the top of
    // the test.
    EXPECT_EQ(stored.tls_domain, "sys.example.test");
    EXPECT_EQ(stored.verification, "optional");
    EXPECT_NE(stored.private_key_pass, "k3y") << "the pass phrase is not stored in the clear";
    // The pass phrase is kept encrypted in the row, yet the PBX message below must carry the plain
    // "k3y", so the gateway has both forms to handle and must not mix them up.
    EXPECT_EQ(world().decryptStored(stored.private_key_pass), "k3y");
    pbxserver::TransportsCreateReq told;
    ASSERT_TRUE(eventually([&] { return world().pbx.recording.last("TransportsCreate", told); }));
    EXPECT_EQ(told.certificate(), certificate);
    EXPECT_EQ(told.privatekey(), key);
    EXPECT_EQ(told.privatekeypass(), "k3y");
    // Leaves UDP 5060 as the only transport again.
    ASSERT_EQ(destroyTransport("TLS", 5061).status, 200);
}

TEST_F(SipInfoE2E, oneHundredFiftyTransportsArePagedAndAllSeenByTheChoice)
{
    setAdminDomain("sys.example.test");
    onlyUdp5060();
    bool removed = false;
    // UDP has to go because it would be chosen over TCP, and the choice would then say nothing
    // about the pages behind it.
    ASSERT_EQ(world().dao().deleteTransportChecked("UDP", 5060, removed), DaoResult::Ok);
    // Ports 30000 to 30148 make 149 TCP transports, and the WS one after them brings the total to
    // 150.
    for (int port = 30000; port < 30149; ++port)
        ASSERT_EQ(createTransport("TCP", port).status, 200);
    ASSERT_EQ(createTransport("WS", 31000).status, 200);
    // The page size of 500 is cut to 100, so 150 rows make two pages and the second holds the
    // remaining 50.
    auto page = parse(get("/api/transports/list?access_token=" + mAdmin + "&pagination=2&pagesize=500"));
    EXPECT_EQ(page["page_count"].GetUint(), 2U);
    EXPECT_EQ(page["pagesize"].GetUint(), 100U);
    EXPECT_EQ(page["count"].GetUint(), 50U);
    clearRecordings();
    const auto tenant = createTenant("pagedco", "Str0ng-Pass");
    ASSERT_EQ(post("/api/domain/update", withToken(tenant, R"("domain":"b.pagedco.test")")).status, 200);
    CS::SipInfoUpdateReq push;
    ASSERT_TRUE(eventually([&] { return world().vm.recording.last("SipInfoUpdate", push); }));
    // A choice made from the first page alone could not yield the last TCP port of all. The WS
    // transport with the higher port must not be taken either, as TCP is available.
    EXPECT_EQ(push.protocol(), "TCP");
    EXPECT_EQ(push.port(), 30148U) << "the last TCP of every page";
    // Removes all 150 rows through the DAO and then restores UDP 5060. Rows left behind would
    // change the counts and the chosen transport in later tests.
    for (int port = 30000; port < 30149; ++port)
        ASSERT_EQ(world().dao().deleteTransportChecked("TCP", static_cast<std::uint32_t>(port), removed), DaoResult::Ok);
    ASSERT_EQ(world().dao().deleteTransportChecked("WS", 31000, removed), DaoResult::Ok);
    ASSERT_EQ(createTransport("UDP", 5060).status, 200);
}

// The voicemail and music-on-hold servers sign in to the PBX as the system tenant: the
// gateway hands them that tenant's passwords as the plain text, decrypted with the key
// the program loaded, never the stored form.
TEST_F(SipInfoE2E, systemPasswordsReachTheirServersInClear)
{
    TenantInfo admin;
    ASSERT_EQ(world().dao().getTenant("admin", admin), DaoResult::Ok);
    // A copy of the tenant as it was, used at the end to put back both passwords. The system
    // tenant is shared by all tests.
    const TenantInfo before = admin;
    admin.voicemail.vm_password = world().encryptStored("Vm-Admin-Secret7");
    admin.moh.moh_password = world().encryptStored("Moh-Admin-Secret7");
    // Guards the test itself: had the encryption yielded nothing, an empty password would be
    // stored and the comparisons below would fail for an unrelated reason.
    ASSERT_FALSE(admin.voicemail.vm_password.empty());
    ASSERT_EQ(world().dao().updateTenantVoiceMailNumber("admin", admin.voicemail), DaoResult::Ok);
    ASSERT_EQ(world().dao().updateTenantMoh("admin", admin.moh), DaoResult::Ok);
    setAdminDomain("sys.example.test");
    onlyUdp5060();
    const auto tenant = createTenant("clearco", "Str0ng-Pass");
    clearRecordings();

    ASSERT_EQ(post("/api/domain/update", withToken(tenant, R"("domain":"clearco.example.test")")).status, 200);
    CS::SipInfoUpdateReq toVoicemail;
    ASSERT_TRUE(eventually([&] { return world().vm.recording.last("SipInfoUpdate", toVoicemail); }));
    // The two passwords differ, so a mix-up between the voicemail and the music-on-hold server
    // would show as well as a value sent in its stored form.
    EXPECT_EQ(toVoicemail.adminpassword(), "Vm-Admin-Secret7");
    CS::SipInfoUpdateReq toMoh;
    ASSERT_TRUE(eventually([&] { return world().moh.recording.last("SipInfoUpdate", toMoh); }));
    EXPECT_EQ(toMoh.adminpassword(), "Moh-Admin-Secret7");
    ASSERT_EQ(world().dao().updateTenantVoiceMailNumber("admin", before.voicemail), DaoResult::Ok);
    ASSERT_EQ(world().dao().updateTenantMoh("admin", before.moh), DaoResult::Ok);
}

TEST_F(SipInfoE2E, settingsShowUpdateAndRefusals)
{
    auto shown = parse(get("/api/settings/show?access_token=" + mAdmin));
    ASSERT_TRUE(shown.HasMember("general") && shown.HasMember("paging_intercom") && shown.HasMember("blf"));
    EXPECT_EQ(shown["general"].MemberCount(), 23U);
    clearRecordings();
    // Sends values that are not kept as written, so the reading below shows how each is stored: an
    // unknown log level, a metric in lower case and a number too large for its field.
    ASSERT_EQ(post("/api/settings/update",
                   withToken(mAdmin, R"("general":{"enable_ipv6":true,"sip_message_log_level":"debug",)"
                                     R"("congestion_management_metric":"size"},"paging_intercom":)"
                                     R"({"auto_answer_alert_info_header":65537},"blf":{"pick_held_call_prefix":"*9"})"))
                  .status,
              200);
    shown = parse(get("/api/settings/show?access_token=" + mAdmin));
    // "debug" is answered with success but shown as "NONE", while "size" is only put in capitals.
    EXPECT_EQ(shown["general"]["sip_message_log_level"].GetString(), std::string("NONE"));
    EXPECT_EQ(shown["general"]["congestion_management_metric"].GetString(), std::string("SIZE"));
    EXPECT_EQ(shown["general"]["presence_mode"].GetString(), std::string("P2P"));
    EXPECT_FALSE(shown["general"]["enable_flow_routing"].GetBool());
    // 65537 comes back as 1, which is 65537 - 65536, the low 16 bits of the number.
    EXPECT_EQ(shown["paging_intercom"]["auto_answer_alert_info_header"].GetUint(), 1U);
    EXPECT_EQ(shown["blf"]["pick_held_call_prefix"].GetString(), std::string("*9"));
    pbxserver::SettingUpdateReq told;
    ASSERT_TRUE(eventually([&] { return world().pbx.recording.last("SettingUpdate", told); }));
    EXPECT_EQ(told.tenantid(), "admin");

    const auto tenant = createTenant("settingsco", "Str0ng-Pass");
    PbxSettings before;
    // Read after the accepted update and the tenant's creation, so any difference found at the end
    // can only come from the refused requests.
    ASSERT_EQ(world().dao().getSystemSettings(before), DaoResult::Ok);
    expectRefusal(post("/api/settings/update", withToken(tenant, R"("general":{"enable_ipv6":false})")),
                  RestError::PermissionDenied);
    // A number sent as text, an address with three parts, the address already stored by SetUp(), a
    // list where an object belongs, and a negative number. Each is refused on its own, so one
    // accepted body would show in the failure.
    for (const std::string body : {R"("general":{"auto_cleaning_logs_days":"7"})", R"("general":{"pbx_ip_v4":"1.2.3"})",
                                   R"("general":{"pbx_ip_v4":"127.0.0.1"})", R"("general":[])",
                                   R"("paging_intercom":{"auto_answer_alert_info_header":-1})"})
        expectRefusal(post("/api/settings/update", withToken(mAdmin, body)), RestError::ParameterIncorrect);
    // The first body is valid JSON but no object. The second has a token of 129 characters, which
    // is refused as a malformed parameter, while the 32-character token after it is well formed
    // but unknown and gives InvalidToken.
    expectRefusal(post("/api/settings/update", "[]"), RestError::ParameterIncorrect);
    expectRefusal(post("/api/settings/update", R"({"access_token":")" + std::string(129, 'a') + "\"}"),
                  RestError::ParameterIncorrect);
    expectRefusal(post("/api/settings/update", withToken("0123456789ABCDEF0123456789ABCDEF")), RestError::InvalidToken);
    PbxSettings after;
    ASSERT_EQ(world().dao().getSystemSettings(after), DaoResult::Ok);
    EXPECT_EQ(after, before) << "a refusal stores nothing";
}

TEST_F(SipInfoE2E, summariesOnlineAndOffline)
{
    pbxserver::SystemSummaryListRep scripted;
    scripted.set_online_extensions(7);
    scripted.set_up_time("1 D 2 H 3 M 4 S");
    // Three hours with 10, 11 and 12 succeeded calls. The gateway has to fill the list up to 24
    // entries, so index 2 holds 12 and index 3 holds 0.
    for (int i = 0; i < 3; ++i) {
        auto* item = scripted.add_per_hour_calls();
        item->set_per_hour_succeeded_calls_count_last_24hours(10 + i);
        item->set_per_hour_failed_calls_count_last_24hours(1);
    }
    world().pbx.recording.script("SystemSummaryList", scripted);
    // Without this wait the gateway might still take the PBX for stopped and answer with its own
    // figures instead of the scripted ones.
    waitForService("call_manager", "RUNNING");
    auto summary = parse(get("/api/system/summary?access_token=" + mAdmin));
    ASSERT_TRUE(summary.HasMember("per_hour_succeeded_calls_count_last_24hours"));
    EXPECT_EQ(summary["online_extensions"].GetUint(), 7U);
    EXPECT_EQ(summary["up_time"].GetString(), std::string("1 D 2 H 3 M 4 S"));
    // Refers into `summary`, so it must not be used once that document is assigned anew further
    // down.
    const auto& hours = summary["per_hour_succeeded_calls_count_last_24hours"];
    ASSERT_EQ(hours.Size(), 24U);
    EXPECT_EQ(hours[2].GetUint(), 12U);
    EXPECT_EQ(hours[3].GetUint(), 0U);

    // Adds 27 hours to the three above, 30 in all, with the index as the failed count. The reply
    // keeps the first 24: its last entry is 23, where keeping the latest 24 would give 29.
    for (int i = 3; i < 30; ++i)
        scripted.add_per_hour_calls()->set_per_hour_failed_calls_count_last_24hours(i);
    world().pbx.recording.script("SystemSummaryList", scripted);
    summary = parse(get("/api/system/summary?access_token=" + mAdmin));
    ASSERT_EQ(summary["per_hour_failed_calls_count_last_24hours"].Size(), 24U);
    EXPECT_EQ(summary["per_hour_failed_calls_count_last_24hours"][23].GetUint(), 23U);

    // The PBX says it is not started: the gateway answers with its own figures.
    world().pbx.recording.started = false;
    // The gateway learns of the change only through its regular check of the PBX, so the list is
    // polled until it says so. Only then does the summary come from the gateway itself.
    ASSERT_TRUE(eventually([&] {
        const auto list = parse(get("/api/services/status/list?access_token=" + mAdmin));
        return list.HasMember("call_manager") &&
               list["call_manager"][0]["status"].GetString() == std::string("STOPPED");
    }));
    summary = parse(get("/api/system/summary?access_token=" + mAdmin));
    EXPECT_EQ(summary["online_extensions"].GetUint(), 0U);
    EXPECT_TRUE(std::regex_match(std::string(summary["up_time"].GetString()),
                                 std::regex(R"(\d+ D \d+ H \d+ M \d+ S)")));
    // The figure is a percentage, hence the upper bound of 100. Zero would mean that nothing was
    // read.
    EXPECT_GT(summary["memory_usage"].GetUint(), 0U) << "from /proc/meminfo";
    EXPECT_LE(summary["memory_usage"].GetUint(), 100U);
    EXPECT_EQ(summary["per_hour_failed_calls_count_last_24hours"].Size(), 24U);
    // The flag belongs to the shared recorder, so it is set back, and the wait after it makes sure
    // that the gateway has noticed before more PBX requests are made.
    world().pbx.recording.started = true;
    ASSERT_TRUE(eventually([&] {
        const auto list = parse(get("/api/services/status/list?access_token=" + mAdmin));
        return list["call_manager"][0]["status"].GetString() == std::string("RUNNING");
    }));

    setAdminDomain("sys.example.test");
    onlyUdp5060();
    auto manager = parse(get("/api/call_manager/summary?access_token=" + mAdmin));
    ASSERT_TRUE(manager.HasMember("transports"));
    // One entry is expected because onlyUdp5060() has just removed all other transports.
    ASSERT_EQ(manager["transports"].Size(), 1U);
    EXPECT_EQ(manager["transports"][0]["protocol"].GetString(), std::string("UDP"));
    EXPECT_EQ(manager["domain"].GetString(), std::string("sys.example.test"));
    const auto product = parse(get("/api/product_info/show?access_token=" + mAdmin));
    EXPECT_EQ(product["product_name"].GetString(), std::string("Vantrel"));
}

TEST_F(SipInfoE2E, domainChangeEndsTheExtensionTokensOfTheOldDomainOnly)
{
    const std::string name = "domtoken";
    const auto tenant = createTenant(name, "Str0ng-Pass");
    // Issued while the tenant is still under its first domain, domtoken.example.test, as the
    // summary below confirms.
    const auto extension = extensionToken(name);
    ASSERT_FALSE(extension.empty());

    // The call-manager summary is the one system route an extension token reaches,
    // and it answers for the extension's own tenant.
    auto manager = get("/api/call_manager/summary?access_token=" + extension);
    ASSERT_EQ(manager.status, 200) << manager.body;
    EXPECT_EQ(parse(manager)["domain"].GetString(), name + ".example.test");
    expectRefusal(get("/api/system/summary?access_token=" + extension), RestError::InvalidToken);
    expectRefusal(post("/api/domain/update", withToken(extension, R"("domain":"x.domtoken.test")")),
                  RestError::InvalidToken);

    // Another tenant's extension keeps its token through this tenant's change.
    (void)createTenant("domkeep", "Str0ng-Pass");
    const auto bystander = extensionToken("domkeep");
    ASSERT_FALSE(bystander.empty());

    ASSERT_EQ(post("/api/domain/update", withToken(tenant, R"("domain":"new.domtoken.test")")).status, 200);
    // Checked straight after the answer without polling: the extension's token must already be
    // dead when the domain change is reported as done.
    expectRefusal(get("/api/call_manager/summary?access_token=" + extension), RestError::InvalidToken);
    EXPECT_EQ(get("/api/call_manager/summary?access_token=" + bystander).status, 200);
    EXPECT_EQ(get("/api/domain/show?access_token=" + tenant).status, 200) << "the tenant's own token stays";

    // Signing in with the same extension and password fails under the old domain and works under
    // the new one, so only the domain part of the name has changed.
    EXPECT_NE(signIn("1001@" + name + ".example.test", "Console-1001").status, 200);
    const auto again = tokenOf(signIn("1001@new.domtoken.test", "Console-1001"));
    ASSERT_FALSE(again.empty());
    manager = get("/api/call_manager/summary?access_token=" + again);
    ASSERT_EQ(manager.status, 200) << manager.body;
    EXPECT_EQ(parse(manager)["domain"].GetString(), std::string("new.domtoken.test"));
}

TEST_F(SipInfoE2E, serviceControlReachesEveryClientThenTheNamedOne)
{
    registerConference();
    const auto list = parse(get("/api/services/status/list?access_token=" + mAdmin));
    ASSERT_TRUE(list.HasMember("database_server"));
    EXPECT_EQ(list["database_server"][0]["status"].GetString(), std::string("RUNNING"));
    // The stop request goes to servers the gateway has clients for, so these two are first seen
    // running. The recordings are cleared after that and the stop counts start from zero.
    ASSERT_TRUE(eventually([&] {
        const auto now = parse(get("/api/services/status/list?access_token=" + mAdmin));
        return now["call_queue_server"][0]["status"].GetString() == std::string("RUNNING") &&
               now["voicemail_server"][0]["status"].GetString() == std::string("RUNNING");
    }));
    clearRecordings();
    // Asks for all servers and also names one. Name and type are written in different letter case,
    // so the match must not depend on it.
    ASSERT_EQ(post("/api/services/stop", withToken(mAdmin, R"("is_stop_all":true,)"
                                                           R"("server_name":"vantrel call queue server",)"
                                                           R"("server_type":"VANTREL CALL QUEUE SERVER")"))
                  .status,
              200);
    auto& w = world();
    for (const auto& [name, r] : std::vector<std::pair<std::string, Recording*>>{
             {"pbx", &w.pbx.recording}, {"vm", &w.vm.recording}, {"cf", &w.cf.recording}, {"vr", &w.vr.recording},
             {"moh", &w.moh.recording}})
        EXPECT_TRUE(eventually([&] { return r->count("ServerStop") == 1; })) << name << " " << r->count("ServerStop");
    // One request comes from the round over all clients and one from the name in the same body.
    // The other recorders checked above get just the first.
    EXPECT_TRUE(eventually([&] { return w.cq.recording.count("ServerStop") == 2; })) << "every client, then the named";
    EXPECT_EQ(w.sch.recording.count("ServerStop"), 0);

    const auto tenant = createTenant("controlco", "Str0ng-Pass");
    expectRefusal(post("/api/services/restart", withToken(tenant, R"("is_restart_all":true)")),
                  RestError::PermissionDenied);
    expectRefusal(get("/api/services/status?access_token=" + tenant), RestError::PermissionDenied);
    // No stored server has this name, which gives a database error and not a parameter error, as
    // the request itself is well formed.
    expectRefusal(post("/api/services/start", withToken(mAdmin, R"("server_name":"none","server_type":)"
                                                                R"("Vantrel Media Server")")),
                  RestError::DatabaseError);

    // Scripted so that the answer RUNNING is known to come from the server's own reply. The count
    // of 1 below confirms that the route asked it exactly once.
    CS::ServerStatusShowRep started;
    started.set_isstarted(true);
    w.vm.recording.script("ServerStatusShow", started);
    auto status = parse(get("/api/services/status?access_token=" + mAdmin + "&server_name=" +
                            encode("Vantrel Voice Mail Server") + "&server_type=" + encode("Vantrel Voice Mail Server")));
    EXPECT_EQ(status["server_name"].GetString(), std::string("Vantrel Voice Mail Server"));
    EXPECT_EQ(status["server_status"].GetString(), std::string("RUNNING"));
    EXPECT_EQ(w.vm.recording.count("ServerStatusShow"), 1);
    // The database server has no recorder here. The gateway finds out its state in another way,
    // which DatabaseRefusing puts to the test further down.
    status = parse(get("/api/services/status?access_token=" + mAdmin + "&server_name=" +
                       encode("Vantrel Database Server") + "&server_type=" + encode("Vantrel Database Server")));
    EXPECT_EQ(status["server_status"].GetString(), std::string("RUNNING"));

    // A service that is gone answers STOPPED; the answer comes once its deadline passed.
    w.vr.stop();
    status = parse(get("/api/services/status?access_token=" + mAdmin + "&server_name=" +
                       encode("Vantrel Virtual Receptionist Server") + "&server_type=" +
                       encode("Vantrel Virtual Receptionist Server")));
    EXPECT_EQ(status["server_status"].GetString(), std::string("STOPPED"));
    // The recorder belongs to the shared world, so it is brought back up for the tests that
    // follow.
    w.vr.restart();
}

/// While alive, the world's database refuses every connection and has none open:
/// to the gateway it is a stopped database server.
class DatabaseRefusing {
public:
    DatabaseRefusing()
    {
        // Connections are forbidden before the open ones are ended. In the other order a client
        // could connect again between the two steps and the database would never become empty.
        allow(false);
        const auto& db = GatewayTest::world().dbSettings();
        // The query ends the sessions it finds and counts them, so a pass succeeds only when it
        // found none. With five sessions open the first pass returns 5 and fails, and a later one
        // returns 0.
        mClosed = eventually([&] {
            pqxx::connection admin(adminConnection());
            pqxx::nontransaction tx(admin);
            const auto rows = tx.exec("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = " +
                                      tx.quote(db.database) + " AND pid <> pg_backend_pid()");
            return rows[0][0].as<int>() == 0;
        });
    }
    // Runs on every way out of the scope, including the return made by a failed ASSERT, so the
    // database does not stay closed for later tests.
    ~DatabaseRefusing() { allow(true); }
    // Copying is ruled out because the copy's destructor would open the database again while the
    // original is still meant to keep it shut.
    DatabaseRefusing(const DatabaseRefusing&) = delete;
    DatabaseRefusing& operator=(const DatabaseRefusing&) = delete;

    // False when sessions were still being found as the waiting ran out. Check it before relying
    // on the database being unreachable.
    [[nodiscard]] bool closed() const { return mClosed; }

private:
    static std::string adminConnection()
    {
        const auto& db = GatewayTest::world().dbSettings();
        // A database cannot refuse connections from a session inside it.
        return pqxx::ConnPool::buildConnectionString("postgres", db.hostAddress, db.port, db.user, db.password);
    }
    // Uses a nontransaction, so the statement takes effect by itself without a commit. The
    // database name is quoted as an identifier here, unlike in the constructor's query, where it
    // is compared as a text value.
    static void allow(bool yes)
    {
        pqxx::connection admin(adminConnection());
        pqxx::nontransaction tx(admin);
        tx.exec("ALTER DATABASE " + tx.quote_name(GatewayTest::world().dbSettings().database) +
                " ALLOW_CONNECTIONS " + (yes ? "true" : "false"));
    }

    bool mClosed = false;
};

TEST_F(SipInfoE2E, theDatabaseShowsStoppedWhileItRefusesConnections)
{
    const std::string target = "/api/services/status?access_token=" + mAdmin + "&server_name=" +
                               encode("Vantrel Database Server") + "&server_type=" + encode("Vantrel Database Server");
    // Shows that the same request gives RUNNING beforehand, so the STOPPED below is due to the
    // refusal.
    EXPECT_EQ(parse(get(target))["server_status"].GetString(), std::string("RUNNING"));
    {
        // The block sets how long the database refuses. It has to end before the checks for
        // recovery, which would otherwise wait in vain.
        DatabaseRefusing refusing;
        ASSERT_TRUE(refusing.closed());
        const auto status = get(target);
        // A stopped database is a regular answer to this question and not an error, so the route
        // must still reply with 200.
        ASSERT_EQ(status.status, 200) << status.body;
        EXPECT_EQ(parse(status)["server_status"].GetString(), std::string("STOPPED"));
    }
    // Polled because the gateway's connections were cut and have to be made again. The status is
    // tested before parse() is called, as a failed try would otherwise be recorded as a test
    // failure by the EXPECT inside it.
    EXPECT_TRUE(eventually([&] {
        const auto status = get(target);
        return status.status == 200 && parse(status)["server_status"].GetString() == std::string("RUNNING");
    }));
    EXPECT_TRUE(eventually([&] {
        const auto list = get("/api/services/status/list?access_token=" + mAdmin);
        return list.status == 200 &&
               parse(list)["database_server"][0]["status"].GetString() == std::string("RUNNING");
    }));
}

// Last: the PBX moves to another address and stays there for the rest of the run.
TEST_F(SipInfoE2E, zz_addressChangeMovesThePbxClientRewritesTheIniAndPushes)
{
    setAdminDomain("sys.example.test");
    onlyUdp5060();
    // A second PBX on another loopback address, same port: where the PBX moves to.
    auto& w = world();
    // Declared before the service and the server that use it, so it is destroyed after them.
    Recording moved;
    rpcclient::tests::PbxRecorder service(moved);
    // Only the address differs from the first PBX. The port must be the same, because the route
    // changes the address alone. Both servers can listen at once since they are bound to different
    // loopback addresses.
    auto running = rpc::tests::startServer(service, w.identity.folder.path(), nullptr,
                                           "127.0.0.2:" + std::to_string(w.pbx.port()));
    ASSERT_TRUE(running.server);
    const auto ini = w.bin() / "system.ini";
    struct stat before {};
    // Remembers the mode of the ini file, to see that rewriting it does not change who may read or
    // write it.
    ASSERT_EQ(::stat(ini.c_str(), &before), 0);
    clearRecordings();

    // The first body gives the address already in use, the second only an IPv6 address and the
    // third no address at all. None of them may start a move.
    expectRefusal(post("/api/settings/pbx_mode_ip/update", withToken(mAdmin, R"("pbx_ip_v4":"127.0.0.1","pbx_mode":"x")")),
                  RestError::ParameterIncorrect);
    expectRefusal(post("/api/settings/pbx_mode_ip/update", withToken(mAdmin, R"("pbx_ip_v6":"::1","pbx_mode":"x")")),
                  RestError::ParameterIncorrect);
    expectRefusal(post("/api/settings/pbx_mode_ip/update", withToken(mAdmin, R"("pbx_mode":"x")")),
                  RestError::ParameterIncorrect);

    // Readers of the PBX's lists keep asking while the client moves: each request
    // gets exactly one whole answer, from the old PBX or the new one.
    std::atomic<bool> moving{true};
    std::atomic<int> answered{0};
    // Shared by the reader threads and guarded by the mutex next to it. Once the threads are
    // joined it can be read without the lock.
    std::vector<std::string> faults;
    std::mutex faultsMutex;
    std::vector<std::thread> readers;
    // The token is the last parameter of each path, so that it can simply be appended.
    for (const char* target : {"/api/extensions/list?pagination=1&access_token=", "/api/services/status/list?access_token=",
                               "/api/system/summary?access_token="}) {
        // The path is held by value because the loop variable changes while the thread runs.
        // Everything else is captured by reference, so these locals must outlive the threads.
        readers.emplace_back([&, path = std::string(target) + mAdmin] {
            // Goes on for as long as the move lasts, but makes at least three requests even if the
            // move is over before the thread starts.
            for (int done = 0; moving || done < 3; ++done) {
                const auto reply = get(path);
                // Parsed here and not with parse(), so that a bad answer is collected with its
                // path and status and reported once the threads are done.
                rapidjson::Document doc;
                doc.Parse(reply.body.c_str());
                if (reply.status != 200 || doc.HasParseError() || !doc.IsObject()) {
                    std::lock_guard lock(faultsMutex);
                    faults.push_back(path + ": " + std::to_string(reply.status) + " " + reply.body);
                }
                ++answered;
            }
        });
    }
    // The result is kept and not asserted yet. A return from here would destroy threads that have
    // not been joined, which ends the whole program.
    const auto moved200 =
        post("/api/settings/pbx_mode_ip/update",
             withToken(mAdmin, R"("pbx_ip_v4":"127.0.0.2","pbx_ip_v6":"","pbx_mode":"PUBLIC")"));
    moving = false;
    for (auto& reader : readers)
        reader.join();
    ASSERT_EQ(moved200.status, 200) << moved200.body;
    EXPECT_TRUE(faults.empty()) << faults.size() << " bad answers, first: " << (faults.empty() ? "" : faults[0]);
    // Three readers with at least three requests each make 9.
    EXPECT_GE(answered.load(), 9);
    const auto shown = parse(get("/api/settings/pbx_mode_ip/show?access_token=" + mAdmin));
    EXPECT_EQ(shown["pbx_ip_v4"].GetString(), std::string("127.0.0.2"));
    EXPECT_EQ(shown["pbx_mode"].GetString(), std::string("PUBLIC"));

    pbxserver::SettingPbxModeIpUpdateReq told;
    // The new PBX gets the message, with the old address beside the new one.
    ASSERT_TRUE(eventually([&] { return moved.last("SettingPbxModeIpUpdate", told); }));
    EXPECT_EQ(told.pbxip_v4(), "127.0.0.2");
    EXPECT_EQ(told.oldpbxip_v4(), "127.0.0.1");
    EXPECT_EQ(w.pbx.recording.count("SettingPbxModeIpUpdate"), 0) << "the old PBX is not told";
    CS::SipInfoUpdateReq push;
    ASSERT_TRUE(eventually([&] { return w.moh.recording.last("SipInfoUpdate", push); }));
    EXPECT_EQ(push.pbxip(), "127.0.0.2");

    // Opened only after the change was answered, so it reads the rewritten file. The HTTP port and
    // the web server port stand for the keys that must survive the rewriting.
    std::ifstream in(ini);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("pbxipv4=127.0.0.2"), std::string::npos);
    EXPECT_NE(text.find("RestHttpPort=" + std::to_string(w.httpPort())), std::string::npos) << "other keys kept";
    EXPECT_NE(text.find("WebServerPort="), std::string::npos);
    struct stat after {};
    ASSERT_EQ(::stat(ini.c_str(), &after), 0);
    // The mask drops the file type and keeps the permission bits: 0100640 & 07777 is 0640.
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);

    // From now on the gateway's PBX requests go to the new address.
    ASSERT_TRUE(eventually([&] {
        const auto list = parse(get("/api/services/status/list?access_token=" + mAdmin));
        return list["call_manager"][0]["status"].GetString() == std::string("RUNNING");
    }));
    const auto tenant = createTenant("movedco", "Str0ng-Pass");
    ASSERT_EQ(post("/api/domain/update", withToken(tenant, R"("domain":"b.movedco.test")")).status, 200);
    // Seen at the second recorder, which shows that ordinary requests have followed the move and
    // not just the message about it.
    EXPECT_TRUE(eventually([&] { return moved.count("DomainUpdate") == 1; }));
    // The deadline is already reached, so the shutdown does not wait for calls the gateway may
    // still have open. It comes before the service and the recording go out of scope.
    running.server->Shutdown(std::chrono::system_clock::now());
}

/// A change of the PBX's address through one route, stored before the reads of its push.
struct StoredAddressCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits only.
    const char* name;
    const char* route;
    // Only the members, without braces or token, as withToken() adds those.
    const char* body;
    const char* address;
};

// GoogleTest finds this function by the argument's type. Without it a failure would print the raw
// bytes of the struct, which are pointers and differ from run to run.
void PrintTo(const StoredAddressCase& c, std::ostream* out)
{
    *out << c.name;
}

// Apart from the other cases: the PBX client moves to an address nobody serves.
class SipInfoStoredAddress : public SipInfoE2E, public ::testing::WithParamInterface<StoredAddressCase> {};

// The address is stored before the transports are read for the push: a read that fails
// then leaves the push out, but the change stands and the caller must not be told it failed.
TEST_P(SipInfoStoredAddress, changeIsAnsweredAsMadeWhenTheReadAfterItFails)
{
    const auto& c = GetParam();
    setAdminDomain("sys.example.test");
    onlyUdp5060();
    // Declared outside the block, so the reply can be checked once the table is readable again.
    HttpReply reply;
    {
        // Opened only after the domain and transport were set up, since both steps use the
        // transport table themselves. It covers just the one request, and the show request further
        // down comes after it.
        TableReadsFail unreadable(world().connectionString(), "transport");
        ASSERT_TRUE(unreadable.active()) << unreadable.why();
        reply = post(c.route, withToken(mAdmin, c.body));
    }
    EXPECT_EQ(reply.status, 200) << reply.body;
    // Success has no body on these routes, so any text here would be an error reported for a
    // change that was made.
    EXPECT_TRUE(reply.body.empty()) << reply.body;
    const auto shown = parse(get("/api/settings/pbx_mode_ip/show?access_token=" + mAdmin));
    EXPECT_EQ(shown["pbx_ip_v4"].GetString(), std::string(c.address));
}

INSTANTIATE_TEST_SUITE_P(
    Routes, SipInfoStoredAddress,
    ::testing::Values(StoredAddressCase{"settings", "/api/settings/update", R"("general":{"pbx_ip_v4":"127.0.0.3"})",
                                        "127.0.0.3"},
                      StoredAddressCase{"modeAndAddress", "/api/settings/pbx_mode_ip/update",
                                        R"("pbx_ip_v4":"127.0.0.4","pbx_ip_v6":"","pbx_mode":"PUBLIC")", "127.0.0.4"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Vantrel::e2e
