// Presence, message waiting and requests outside dialogs through the runner in this
// process: SIPp watchers, publishers and senders against the PBX with PostgreSQL and Redis.
#include "CallWorld.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "dataaccess/cache/Cache.hpp"
#include "pbx/presence/PagerService.hpp"
#include "pbx/presence/SubscriptionRelay.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/EventSettings.hpp"
#include "sip/message/PresenceContents.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <sstream>

#include <thread>
#include <vector>

int Vantrel::test::DaoTest::sRedisDatabase = 6;

namespace VantPBX::calltest {
namespace {

/// The log blocks of the NOTIFYs a watcher took, oldest first: Subscription-State, " BODY ", body.
std::vector<std::string> notifies(const Sipp& watcher)
{
    std::vector<std::string> out;
    const std::string log = watcher.log();
    std::size_t at = 0;
    while ((at = log.find("NOTIFY ", at)) != std::string::npos) {
        const auto end = log.find("ENDNOTIFY", at);
        if (end == std::string::npos)
            break;
        out.push_back(log.substr(at + 7, end - at - 7));
        at = end;
    }
    return out;
}

std::string pidf(const std::string& entity, const std::string& note)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"" +
           entity + "\">\n<tuple id=\"desk\"><status><basic>open</basic></status></tuple>\n<note>" + note +
           "</note>\n</presence>";
}

/// One request outside a dialog, sent by SIPp.
struct Request {
    std::string method;
    std::string service;
    std::vector<std::string> headers;   // up to three lines
    std::string body;
    std::string caller = "101";
    std::string fromDomain{};   // empty: the tenant's
    std::string domain{};       // empty: the tenant's
    std::string hops = "70";
};

class PbxPresence : public CallWorld {
protected:
    void beforeRun(RunnerOptions&) override
    {
        Vantrel::PbxSettings settings;
        (void)mDao->getSystemSettings(settings);
        mSavedMode = settings.system.presence_mode;
        sql("UPDATE setting SET value = '2' WHERE name = 'presence_mode'");
    }
    void TearDown() override
    {
        mWatchers.clear();
        CallWorld::TearDown();
        sql("UPDATE setting SET value = '" + std::to_string(mSavedMode) + "' WHERE name = 'presence_mode'");
    }

    std::string aor(const std::string& number) const { return "sip:" + number + "@" + mDomain; }

    /// Binds `number` as a REGISTER would and tells the store's observers.
    void registerPhone(const std::string& number, std::chrono::seconds lifetime = std::chrono::hours(1))
    {
        bind(number, Vantrel::test::freeTcpPort(), lifetime);
        mRunner->registrations().notify(sip::Uri::fromString(aor(number)).aor());
    }
    void unregisterPhone(const std::string& number)
    {
        const std::string key = sip::Uri::fromString(aor(number)).aor();
        mRunner->registrations().removeAor(key);
        mRunner->registrations().notify(key);
    }

    /// Sends one request through SIPp; the final status it got, or "none".
    std::string send(const Request& r)
    {
        auto headers = r.headers;
        while (headers.size() < 3)
            headers.push_back("X-Unused: " + std::to_string(headers.size()));
        const std::string name = "request" + std::to_string(++mRuns);
        // SIPp takes no keyword for the method: each method gets its own copy of the scenario.
        const fs::path scenario = mFolder.path() / ("request-" + r.method + (r.body.empty() ? "-empty" : "") + ".xml");
        std::string text = std::regex_replace(readFile(dataFile("request_answered.xml")), std::regex("METHOD"), r.method);
        if (r.body.empty())
            text = std::regex_replace(text, std::regex("\n\\[body\\]\n"), "\n");   // no body at all
        std::ofstream(scenario) << text;
        Sipp sipp(mFolder.path(), name,
                  {"127.0.0.1:" + std::to_string(mSipPort), "-sf", scenario.string(), "-i", "127.0.0.1", "-p",
                   std::to_string(Vantrel::test::freeTcpPort()), "-m", "1", "-s", r.service, "-key", "hops", r.hops, "-key", "domain", r.domain.empty() ? mDomain : r.domain,
                   "-key", "caller", r.caller, "-key", "fromdomain", r.fromDomain.empty() ? mDomain : r.fromDomain,
                   "-key", "hdr1", headers[0], "-key", "hdr2", headers[1], "-key", "hdr3", headers[2], "-key",
                   "body", r.body});
        (void)sipp.wait(30s);
        const std::string code = capture(sipp.log(), "FINAL ([0-9]+)");
        return code.empty() ? "none: " + sipp.screen() : code;
    }

    /// A SIPp watcher of `service`'s `event`, from the tenant's domain; `domain` is the
    /// watched user's host as the watcher writes it (empty: the tenant's domain).
    Sipp& watch(const std::string& event, const std::string& service, const std::string& accept,
                const std::string& scenario = "watcher.xml", const std::string& expires = "3600",
                const std::string& domain = {})
    {
        const std::string name = "watcher" + std::to_string(++mRuns);
        mWatchers.push_back(std::make_unique<Sipp>(
            mFolder.path(), name,
            std::vector<std::string>{"127.0.0.1:" + std::to_string(mSipPort), "-sf", dataFile(scenario), "-i",
                                     "127.0.0.1", "-p", std::to_string(Vantrel::test::freeTcpPort()), "-m", "1",
                                     "-s", service, "-key", "domain", domain.empty() ? mDomain : domain,
                                     "-key", "caller", "103",
                                     "-key", "fromdomain", mDomain, "-key", "event", event, "-key", "accept", accept,
                                     "-key", "expires", expires}));
        return *mWatchers.back();
    }
    /// Waits for the watcher's `count`th NOTIFY and returns it.
    std::string notifyNumber(const Sipp& watcher, std::size_t count)
    {
        EXPECT_TRUE(Vantrel::test::waitFor([&] { return notifies(watcher).size() >= count; }, 20s))
            << "NOTIFY " << count << " never came:\n"
            << watcher.log() << watcher.screen();
        const auto all = notifies(watcher);
        return all.size() >= count ? all[count - 1] : std::string();
    }
    Sipp& watchPresence(const std::string& number)
    {
        return watch("presence", number, "application/pidf+xml");
    }
    /// A SIPp phone bound as `number` that answers one request with `status` after
    /// `delayMs`, from `scenario` (its status marker filled: SIPp wants the status of an
    /// answer it sends written out).
    Sipp& answeringWith(const std::string& scenario, const std::string& prefix, const std::string& number,
                        int status, int delayMs)
    {
        const std::uint16_t port = Vantrel::test::freeTcpAndUdpPort();
        const std::string name = prefix + std::to_string(++mRuns);
        const fs::path file = mFolder.path() / (name + ".xml");
        std::ofstream(file) << fillMarkers(readFile(dataFile(scenario)), {{"@STATUS@", std::to_string(status)}});
        mWatchers.push_back(std::make_unique<Sipp>(
            mFolder.path(), name,
            std::vector<std::string>{"-sf", file.string(), "-i", "127.0.0.1", "-p", std::to_string(port), "-m", "1",
                                     "-d", std::to_string(delayMs)}));
        bind(number, port);
        return *mWatchers.back();
    }

    std::uint32_t mSavedMode = 1;
    int mRuns = 0;
    std::vector<std::unique_ptr<Sipp>> mWatchers;
};

/// `World` with a TCP transport beside its UDP one, for phones that register over TCP.
template <class World>
class OverTcp : public World {
protected:
    void beforeRun(RunnerOptions& o) override
    {
        World::beforeRun(o);
        mSipTcpPort = Vantrel::test::freeTcpAndUdpPort();
        Vantrel::TransportInfo tcp;
        tcp.protocol = "TCP";
        tcp.port = mSipTcpPort;
        ASSERT_EQ(this->mDao->createTransport(tcp), DaoResult::Ok);
    }

    /// A SIPp phone that registers `number` over TCP with outbound, its Contact naming a
    /// port where nothing listens, as a phone behind a NAT would: only the connection it
    /// registered on reaches it. What comes over that connection, `scenario` takes (SIPp's
    /// out-of-call scenario), with the further arguments `extra`.
    Sipp& phoneBehindNat(const std::string& number, const std::string& scenario, std::vector<std::string> extra)
    {
        const std::uint16_t unreachable = Vantrel::test::freeTcpPort();
        std::vector<std::string> args{"127.0.0.1:" + std::to_string(mSipTcpPort), "-t", "t1", "-sf",
                                      dataFile("register_flow.xml"), "-oocsf", dataFile(scenario), "-i",
                                      "127.0.0.1", "-p", std::to_string(Vantrel::test::freeTcpPort()), "-m", "1",
                                      "-s", number, "-key", "domain", this->mDomain, "-key", "contactport",
                                      std::to_string(unreachable), "-au", number, "-ap", "Secret-" + number};
        args.insert(args.end(), extra.begin(), extra.end());
        this->mWatchers.push_back(
            std::make_unique<Sipp>(this->mFolder.path(), "natphone" + std::to_string(++this->mRuns), args));
        Sipp& phone = *this->mWatchers.back();
        const std::string key = sip::Uri::fromString(this->aor(number)).aor();
        EXPECT_TRUE(Vantrel::test::waitFor(
            [&] {
                const auto bindings = this->mRunner->registrations().getContacts(key);
                return bindings.size() == 1 && bindings.front().reachedOverFlow() &&
                       bindings.front().receivedFrom.transport == sip::TransportType::Tcp &&
                       bindings.front().contact.uri.port == unreachable;
            },
            20s))
            << phone.screen() << phone.log();
        return phone;
    }

    /// Restores an outbound binding of 102, as a start does from Redis, over `flow`: a
    /// connection that went with the restart, whose number another phone may hold by now.
    void restoreOutbound102(const sip::Tuple& flow, const std::string& instance, sip::SteadyTime lastUpdated,
                            bool syncContact)
    {
        sip::ContactInstanceRecord restored;
        ASSERT_TRUE(sip::Uri::parse("sip:102@127.0.0.1:" + std::to_string(Vantrel::test::freeTcpPort()) +
                                        ";transport=tcp;ob",
                                    restored.contact.uri));
        restored.regExpires = sip::SteadyClock::instance().now() + std::chrono::hours(1);
        restored.lastUpdated = lastUpdated;
        restored.callId = "restored-102";
        restored.cseq = 1;
        restored.instance = instance;
        restored.regId = 1;
        restored.outbound = true;
        restored.syncContact = syncContact;
        restored.receivedFrom = flow;
        ASSERT_EQ(this->mRunner->registrations().restoreAor(sip::Uri::fromString(this->aor("102")).aor(), {restored}),
                  1u);
    }

    std::uint16_t mSipTcpPort = 0;
};

TEST_F(PbxPresence, watcherFollowsThePublishedDocumentAcrossUnregisterAndRegister)
{
    registerPhone("101");
    ASSERT_EQ(send({"PUBLISH", "101",
                    {"Event: presence", "Expires: 600", "Content-Type: application/pidf+xml"},
                    pidf(aor("101"), "in-a-meeting")}),
              "200");
    Sipp& watcher = watchPresence("101");
    EXPECT_NE(notifyNumber(watcher, 1).find("in-a-meeting"), std::string::npos) << watcher.log();

    unregisterPhone("101");
    const std::string offline = notifyNumber(watcher, 2);
    EXPECT_NE(offline.find("<basic>closed</basic>"), std::string::npos) << offline;
    EXPECT_EQ(offline.find("in-a-meeting"), std::string::npos) << "a document of an unregistered user was shown";

    registerPhone("101");
    EXPECT_NE(notifyNumber(watcher, 3).find("in-a-meeting"), std::string::npos) << watcher.log();
}

TEST_F(PbxPresence, watcherWaitingForTheUsersExistenceIsAnsweredBeforeItIsNotified)
{
    // Unregistered 102's existence is read from the database (nothing cached), where a lock
    // holds the read until 102 has registered.
    (void)redis(rediscpp::Command("DEL").arg(Vantrel::Cache::tenantKeyPrefix(mCallTenant) + "extauth@102"));
    const auto s = dbSettings();
    pqxx::connection locker("host=" + s.hostAddress + " port=" + std::to_string(s.port) + " dbname=" + s.database +
                            " user=" + s.user + " password=" + s.password);
    pqxx::work lock(locker);
    lock.exec("LOCK TABLE dn_ext IN ACCESS EXCLUSIVE MODE");
    Sipp& watcher = watch("presence", "102", "application/pidf+xml", "watcher_order.xml");
    ASSERT_TRUE(Vantrel::test::waitFor(
        [&] {
            return sqlCount("SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
                            "WHERE c.relname = 'dn_ext' AND NOT l.granted") > 0;
        },
        30s))
        << watcher.log();
    // Every watcher of 102 is told that it registered; this one waits for its answer.
    registerPhone("102");
    ASSERT_TRUE(mRunner->drainCommands(30s));
    lock.abort();

    const std::string first = notifyNumber(watcher, 1);
    EXPECT_EQ(watcher.log().find("EARLY-NOTIFY"), std::string::npos) << "a NOTIFY came before the 200:\n"
                                                                     << watcher.log();
    EXPECT_NE(watcher.log().find("SUBSCRIBED"), std::string::npos) << watcher.log();
    // The answer tells the state as it is by then.
    EXPECT_NE(first.find("<basic>open</basic>"), std::string::npos) << first;
}

/// Who asks to remove 101's publication (with the entity tag 101 got), and the outcome.
struct RemovalCase {
    const char* name;
    std::string remover;
    std::string expected;
    bool kept;   // 101's watchers still see the published document
};

std::ostream& operator<<(std::ostream& os, const RemovalCase& c) { return os << c.name; }

class PbxPresenceRemoval : public PbxPresence, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(PbxPresenceRemoval, onlyThePublisherRemovesItsPublication)
{
    const RemovalCase& c = GetParam();
    registerPhone("101");
    Sipp publisher(mFolder.path(), "publisher",
                   {"127.0.0.1:" + std::to_string(mSipPort), "-sf", dataFile("publish_remove.xml"), "-i", "127.0.0.1",
                    "-p", std::to_string(Vantrel::test::freeTcpPort()), "-m", "1", "-key", "caller", "101", "-key",
                    "remover", c.remover, "-key", "domain", mDomain, "-key", "note", "in-a-meeting"});
    ASSERT_EQ(publisher.wait(30s), 0) << publisher.screen() << publisher.log();
    EXPECT_NE(publisher.log().find("PUBLISHED"), std::string::npos) << publisher.log();
    EXPECT_EQ(capture(publisher.log(), "FINAL ([0-9]+)"), c.expected) << publisher.log();
    Sipp& watcher = watchPresence("101");
    const std::string first = notifyNumber(watcher, 1);
    EXPECT_EQ(first.find("in-a-meeting") != std::string::npos, c.kept) << first;
    EXPECT_NE(first.find("<basic>open</basic>"), std::string::npos) << first;
}

INSTANTIATE_TEST_SUITE_P(Table, PbxPresenceRemoval,
                         ::testing::Values(RemovalCase{"byThePublisher", "101", "200", false},
                                           RemovalCase{"bySomeoneElse", "102", "403", true}),
                         [](const auto& info) { return std::string(info.param.name); });

/// What a watcher of one user first sees, by the user's registration.
struct WatchCase {
    const char* name;
    enum class Binding { For100s, None, RestoredFromCache } binding;
    std::string basic;
};

std::ostream& operator<<(std::ostream& os, const WatchCase& c) { return os << c.name; }

class PbxPresenceWatch : public PbxPresence, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(PbxPresenceWatch, userWithoutPublicationIsShownByItsRegistration)
{
    const WatchCase& c = GetParam();
    const std::string key = sip::Uri::fromString(aor("102")).aor();
    if (c.binding == WatchCase::Binding::For100s) {
        registerPhone("102", 100s);
    } else if (c.binding == WatchCase::Binding::RestoredFromCache) {
        sip::ContactInstanceRecord record;
        ASSERT_TRUE(sip::Uri::parse("sip:102@127.0.0.1:5999", record.contact.uri));
        record.regExpires = sip::SteadyClock::instance().now() + std::chrono::hours(1);
        record.lastUpdated = sip::SteadyClock::instance().now();
        record.callId = "restored-102";
        record.cseq = 1;
        ASSERT_EQ(mRunner->registrations().restoreAor(key, {record}), 1u);
    }
    Sipp& watcher = watchPresence("102");
    const std::string first = notifyNumber(watcher, 1);
    EXPECT_NE(first.find("<basic>" + c.basic + "</basic>"), std::string::npos) << first;
    EXPECT_NE(first.find("id=\"102@" + mDomain + "\""), std::string::npos) << first;
    EXPECT_NE(first.find("entity=\"sip:102@" + mDomain + "\""), std::string::npos) << first;
    if (c.binding == WatchCase::Binding::For100s) {
        // 100 s left: max(100 + 37, 100 * 10 / 9 + 32) = 143, a second or two less by now.
        const int expires = std::stoi("0" + capture(first, "expires=([0-9]+)"));
        EXPECT_LE(expires, 143) << first;
        EXPECT_GE(expires, 138) << first;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PbxPresenceWatch,
                         ::testing::Values(WatchCase{"registeredFor100s", WatchCase::Binding::For100s, "open"},
                                           WatchCase{"existingUnregistered", WatchCase::Binding::None, "closed"},
                                           WatchCase{"restoredFromRedis", WatchCase::Binding::RestoredFromCache,
                                                     "open"}),
                         [](const auto& info) { return std::string(info.param.name); });

/// Requests the presence server refuses, and what each gets.
struct RefusedCase {
    const char* name;
    std::string method;
    std::string service;
    std::vector<std::string> headers;
    std::string caller;
    std::string fromDomain;   // empty: the tenant's
    bool pidfBody;
    std::string expected;
};

std::ostream& operator<<(std::ostream& os, const RefusedCase& c) { return os << c.name; }

class PbxPresenceRefused : public PbxPresence, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(PbxPresenceRefused, isAnsweredWithItsFailureAndStoresNothing)
{
    const RefusedCase& c = GetParam();
    registerPhone("101");
    const std::string body = c.pidfBody ? pidf(aor("101"), "not-stored") : (c.method == "PUBLISH" ? "<presence" : "");
    EXPECT_EQ(send({c.method, c.service, c.headers, body, c.caller, c.fromDomain}), c.expected);
    // Whatever was refused, 101's watchers see the document made from its registration.
    Sipp& watcher = watchPresence("101");
    const std::string first = notifyNumber(watcher, 1);
    EXPECT_NE(first.find("<basic>open</basic>"), std::string::npos) << first;
    EXPECT_EQ(first.find("not-stored"), std::string::npos) << first;
}

const std::vector<std::string> kSubscribe{"Event: presence", "Expires: 60", "Accept: application/pidf+xml"};
const std::vector<std::string> kPublish{"Event: presence", "Expires: 600", "Content-Type: application/pidf+xml"};

INSTANTIATE_TEST_SUITE_P(
    Table, PbxPresenceRefused,
    ::testing::Values(
        RefusedCase{"unknownUser", "SUBSCRIBE", "199", kSubscribe, "103", "", false, "404"},
        RefusedCase{"disabledExtension", "SUBSCRIBE", "104", kSubscribe, "103", "", false, "404"},
        RefusedCase{"watcherOfAnotherDomain", "SUBSCRIBE", "101", kSubscribe, "103", "elsewhere.test", false, "403"},
        RefusedCase{"subscribeWithoutEvent", "SUBSCRIBE", "101", {"Expires: 60"}, "103", "", false, "400"},
        RefusedCase{"unknownPackage", "SUBSCRIBE", "101", {"Event: no-such-package", "Expires: 60"}, "103", "", false,
                    "489"},
        RefusedCase{"publishForSomeoneElse", "PUBLISH", "101", kPublish, "102", "", true, "403"},
        RefusedCase{"malformedPidf", "PUBLISH", "101", kPublish, "101", "", false, "400"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- message waiting ----

class PbxMessageWaiting : public PbxPresence {
protected:
    void addMail(const std::string& id, int status)
    {
        sql("INSERT INTO voicemail (id_tenant, tenant_id, receiver_ext_id, unique_id, status, post_time) "
            "SELECT id_tenant, name, '101', '" +
            mCallTenant + "-" + id + "', " + std::to_string(status) + ", now() FROM tenant WHERE name = '" +
            mCallTenant + "'");
    }
};

TEST_F(PbxMessageWaiting, summaryCountsNewAndOldMailAndARefreshCountsAgain)
{
    addMail("a", 1);
    addMail("b", 1);
    addMail("c", 0);
    Sipp& watcher = watch("message-summary", "101", "application/simple-message-summary", "watcher_refresh.xml");
    const std::string first = notifyNumber(watcher, 1);
    EXPECT_NE(first.find("Messages-Waiting: yes"), std::string::npos) << first;
    EXPECT_NE(first.find("voice-message: 2/1\r"), std::string::npos) << first;
    EXPECT_NE(first.find("Message-Account: sip:101@" + mDomain), std::string::npos) << first;
    addMail("d", 1);
    const std::string refreshed = notifyNumber(watcher, 2);
    EXPECT_NE(refreshed.find("voice-message: 3/1\r"), std::string::npos) << refreshed;
    EXPECT_EQ(watcher.wait(20s), 0) << watcher.screen();
}

TEST_F(PbxMessageWaiting, absurdExpiryIsCutToADay)
{
    Sipp& watcher = watch("message-summary", "101", "application/simple-message-summary", "watcher.xml", "4294967295");
    const std::string first = notifyNumber(watcher, 1);
    const std::string granted = capture(first, "expires=([0-9]+)");
    ASSERT_FALSE(granted.empty()) << first;
    EXPECT_LE(std::stoull(granted), 86400u) << first;
    EXPECT_GE(std::stoull(granted), 86000u) << first;
}

TEST_F(PbxMessageWaiting, emptyMailboxIsNotWaiting)
{
    Sipp& watcher = watch("message-summary", "102", "application/simple-message-summary");
    const std::string first = notifyNumber(watcher, 1);
    EXPECT_NE(first.find("Messages-Waiting: no"), std::string::npos) << first;
    EXPECT_NE(first.find("voice-message: 0/0\r"), std::string::npos) << first;
}

// ---- requests outside dialogs ----

struct OutOfDialogCase {
    const char* name;
    Request request;
    std::string expected;
};

std::ostream& operator<<(std::ostream& os, const OutOfDialogCase& c) { return os << c.name; }

class PbxOutOfDialog : public PbxPresence, public ::testing::WithParamInterface<OutOfDialogCase> {};

TEST_P(PbxOutOfDialog, isAnsweredByMethod)
{
    EXPECT_EQ(send(GetParam().request), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PbxOutOfDialog,
    ::testing::Values(
        OutOfDialogCase{"notifyWithEventAndBody",
                        {"NOTIFY", "101",
                         {"Event: message-summary", "Subscription-State: active",
                          "Content-Type: application/simple-message-summary"},
                         "Messages-Waiting: no\r\n"},
                        "200"},
        OutOfDialogCase{"notifyWithoutEvent",
                        {"NOTIFY", "101",
                         {"Subscription-State: active", "Content-Type: application/simple-message-summary"},
                         "Messages-Waiting: no\r\n"},
                        "400"},
        OutOfDialogCase{"info", {"INFO", "101", {}, ""}, "501"},
        OutOfDialogCase{"options", {"OPTIONS", "101", {"Accept: application/sdp"}, ""}, "200"},
        OutOfDialogCase{"referWithoutTargetDialog",
                        {"REFER", "101", {"Refer-To: <sip:102@elsewhere.test>", "Refer-Sub: false"}, ""},
                        "400"},
        OutOfDialogCase{"mailboxOfAnotherDomain",
                        {"SUBSCRIBE", "101", {"Event: message-summary", "Expires: 60"}, "", "101", "elsewhere.test"},
                        "403"},
        OutOfDialogCase{"mailboxOfNoTenantsDomain",
                        {"SUBSCRIBE", "101", {"Event: message-summary", "Expires: 60"}, "", "101", "nobody.test",
                         "nobody.test"},
                        "404"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- instant messages ----

class PbxPager : public PbxPresence {
protected:
    void beforeRun(RunnerOptions& o) override
    {
        PbxPresence::beforeRun(o);
        o.pagerClock = [this] { return mPagerNow.load(); };
    }

    /// A SIPp phone bound as `number`, taking MESSAGEs.
    Sipp& messageTarget(const std::string& number)
    {
        const std::uint16_t port = Vantrel::test::freeTcpPort();
        mWatchers.push_back(std::make_unique<Sipp>(
            mFolder.path(), "target" + std::to_string(++mRuns),
            std::vector<std::string>{"-sf", dataFile("message_target.xml"), "-i", "127.0.0.1", "-p",
                                     std::to_string(port), "-m", "1"}));
        bind(number, port);
        return *mWatchers.back();
    }
    struct Received {
        std::string callId;
        std::string maxForwards;
        std::string from;
        std::string body;
    };
    static std::vector<Received> received(const Sipp& target)
    {
        std::vector<Received> out;
        const std::string log = target.log();
        const std::regex got("GOT Call-ID: *(\\S+) Max-Forwards: *([0-9]+) From: *(.*?) BODY (.*?)\\s*ENDGOT");
        for (auto it = std::sregex_iterator(log.begin(), log.end(), got); it != std::sregex_iterator(); ++it)
            out.push_back({(*it)[1], (*it)[2], (*it)[3], (*it)[4]});
        return out;
    }
    std::vector<Received> waitReceived(const Sipp& target, std::size_t count)
    {
        EXPECT_TRUE(Vantrel::test::waitFor([&] { return received(target).size() >= count; }, 20s))
            << target.log() << target.screen();
        return received(target);
    }

    std::atomic<std::uint64_t> mPagerNow{1'800'000'000};
};

/// MESSAGEs of one pair, as a SIPp scenario writes them, and the bodies the target gets.
struct PairCase {
    const char* name;
    std::string scenario;
    std::vector<std::string> bodies;
    bool oneRelay;   // every MESSAGE after the first takes the pair's session
};

std::ostream& operator<<(std::ostream& os, const PairCase& c) { return os << c.name; }

class PbxPagerPair : public PbxPager, public ::testing::WithParamInterface<PairCase> {};

TEST_P(PbxPagerPair, messagesArriveInTheOrderWritten)
{
    const PairCase& c = GetParam();
    Sipp& target = messageTarget("102");
    Sipp chat(mFolder.path(), "chat",
              {"127.0.0.1:" + std::to_string(mSipPort), "-sf", dataFile(c.scenario), "-i", "127.0.0.1", "-p",
               std::to_string(Vantrel::test::freeTcpPort()), "-m", "1", "-key", "caller", "101", "-s", "102", "-key",
               "domain", mDomain});
    const auto got = waitReceived(target, c.bodies.size());
    ASSERT_EQ(got.size(), c.bodies.size()) << target.log();
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].body, c.bodies[i]) << i;
        if (c.oneRelay) {
            EXPECT_EQ(got[i].callId, got[0].callId) << i << ": no new routing, the same relay usage";
        }
    }
    EXPECT_NE(got[0].from.find("sip:101@" + mDomain), std::string::npos) << got[0].from;
    EXPECT_EQ(got[0].maxForwards, "19");
    EXPECT_EQ(chat.wait(20s), 0) << chat.screen() << chat.log();
}

// Written without waiting, the first MESSAGE waits for its routing records to be read and
// the others queue behind it: none overtakes another.
INSTANTIATE_TEST_SUITE_P(
    Table, PbxPagerPair,
    ::testing::Values(PairCase{"eachAfterTheAnswerBefore", "message_chat.xml", {"first line", "second line"}, true},
                      PairCase{"writtenWithoutWaiting", "message_burst.xml", {"line 1", "line 2", "line 3"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PbxPager, replyReachesTheSenderThroughTheCreatorSessionFromTheDialledAddress)
{
    // 101's phone takes what comes back on the port its MESSAGE's Via names: first the
    // answer to that MESSAGE, which SIPp drops as a call of its own, then the reply.
    const std::uint16_t replyPort = Vantrel::test::freeTcpAndUdpPort();
    Sipp phone101(mFolder.path(), "phone101",
                  {"-sf", dataFile("message_target.xml"), "-i", "127.0.0.1", "-p", std::to_string(replyPort), "-m",
                   "2"});
    const std::uint16_t port102 = Vantrel::test::freeTcpAndUdpPort();
    Sipp phone102(mFolder.path(), "phone102",
                  {"127.0.0.1:" + std::to_string(mSipPort), "-sf", dataFile("message_reply_target.xml"), "-i",
                   "127.0.0.1", "-p", std::to_string(port102), "-m", "1", "-s", "102", "-key", "domain", mDomain});
    bind("102", port102);
    Sipp sender(mFolder.path(), "sender",
                {"127.0.0.1:" + std::to_string(mSipPort), "-sf", dataFile("message_reply_uac.xml"), "-i", "127.0.0.1",
                 "-p", std::to_string(Vantrel::test::freeTcpAndUdpPort()), "-m", "1", "-s", "102", "-key", "caller",
                 "101", "-key", "domain", mDomain, "-key", "replyport", std::to_string(replyPort)});
    const auto delivered = waitReceived(phone102, 1);
    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(delivered[0].body, "are you there");
    const auto replies = waitReceived(phone101, 1);
    ASSERT_FALSE(replies.empty()) << phone102.log() << phone102.screen();
    EXPECT_EQ(replies[0].body, "yes I am");
    // 101 sees the reply come from the address it wrote to, not from 102's phone.
    EXPECT_NE(replies[0].from.find("sip:102@" + mDomain), std::string::npos) << replies[0].from;
    EXPECT_EQ(replies[0].from.find("127.0.0.1"), std::string::npos) << replies[0].from;
    EXPECT_NE(replies[0].callId, delivered[0].callId);
    EXPECT_EQ(phone102.wait(20s), 0) << phone102.screen() << phone102.log();
    EXPECT_NE(phone102.log().find("REPLY ANSWERED"), std::string::npos);
}

TEST_F(PbxPager, idleConversationIsSweptWithoutAnotherMessage)
{
    (void)messageTarget("102");
    ASSERT_EQ(send({"MESSAGE", "102", {"Content-Type: text/plain"}, "anyone there", "101"}), "200");
    const auto sessions = [&] { return mRunner->pager()->sessionCount(); };
    ASSERT_EQ(sessions(), 2u) << "a creator and a target session";
    // A second short of the linger time the pair lives on; at the linger time it goes,
    // though nobody writes again.
    mPagerNow += VantPBX::PagerService::kDefaultLinger - 1;
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(sessions(), 2u);
    mPagerNow += 1;
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return sessions() == 0; }, 5s)) << sessions();
}

TEST_F(PbxPager, conversationWaitingForAnAnswerOutlivesTheLingerTime)
{
    // 102 takes its time to answer; meanwhile the clock passes the pair's linger time.
    (void)answeringWith("message_refusing_target.xml", "slow", "102", 200, 3000);
    std::thread later([this] {
        std::this_thread::sleep_for(1s);
        mPagerNow += VantPBX::PagerService::kDefaultLinger + 1;
    });
    EXPECT_EQ(send({"MESSAGE", "102", {"Content-Type: text/plain"}, "take your time", "101"}), "200");
    later.join();
    // Answered, the pair is idle: the next sweep takes it.
    mPagerNow += 1;
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return mRunner->pager()->sessionCount() == 0; }, 5s))
        << mRunner->pager()->sessionCount();
}

TEST_F(PbxPager, messageAwaitingItsAnswerIsAnsweredWhenThePbxStops)
{
    // 102 takes longer to answer than the PBX takes to stop: the stop answers for it.
    Sipp& target = answeringWith("message_refusing_target.xml", "slow", "102", 200, 20000);
    std::string answer;
    std::thread sender([&] {
        answer = send({"MESSAGE", "102", {"Content-Type: text/plain"}, "still there?", "101"});
    });
    (void)waitReceived(target, 1);
    mRunner->shutdown(true);
    sender.join();
    EXPECT_EQ(answer, "503");
}

/// One MESSAGE to 102 and what it gets, with the Max-Forwards its relay carries.
struct MessageCase {
    const char* name;
    std::string hops;
    std::string body;
    std::string fromDomain;   // empty: the tenant's
    std::string service;
    std::string expected;
    std::string relayedMaxForwards;   // empty: nothing relayed
};

std::ostream& operator<<(std::ostream& os, const MessageCase& c) { return os << c.name; }

class PbxPagerCase : public PbxPager, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(PbxPagerCase, isAnsweredAndRelayedWithTheHopBudget)
{
    const MessageCase& c = GetParam();
    Sipp& target = messageTarget("102");
    Request r{"MESSAGE", c.service, {"Content-Type: text/plain"}, c.body, "101", c.fromDomain};
    r.hops = c.hops;
    EXPECT_EQ(send(r), c.expected);
    if (c.relayedMaxForwards.empty()) {
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(received(target).empty()) << target.log();
        return;
    }
    const auto got = waitReceived(target, 1);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].maxForwards, c.relayedMaxForwards);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PbxPagerCase,
    ::testing::Values(MessageCase{"noHopsLeft", "0", "hello", "", "102", "483", ""},
                      MessageCase{"oneHopLeft", "1", "hello", "", "102", "200", "0"},
                      MessageCase{"manyHopsCappedAt20", "70", "hello", "", "102", "200", "19"},
                      MessageCase{"noBody", "70", "", "", "102", "400", ""},
                      MessageCase{"senderOfAnotherDomain", "70", "hello", "elsewhere.test", "102", "403", ""},
                      MessageCase{"noSuchNumber", "70", "hello", "", "199", "404", ""},
                      MessageCase{"unregisteredExtension", "70", "hello", "", "103", "480", ""},
                      MessageCase{"disabledExtension", "70", "hello", "", "104", "403", ""}),
    [](const auto& info) { return std::string(info.param.name); });

/// A MESSAGE to ring group 300 of members 102 and 103 (in that order), each answering
/// with its status after its delay, and what the sender and each member get.
struct GroupMessageCase {
    const char* name;
    std::int32_t strategy;                        // 1 all at once, 2 hunt in fixed order
    std::vector<std::pair<int, int>> answers;     // status, delay in ms: 102, then 103
    std::string expected;
    std::vector<std::size_t> taken;               // MESSAGEs 102 and 103 got
};

std::ostream& operator<<(std::ostream& os, const GroupMessageCase& c) { return os << c.name; }

class PbxPagerGroup : public PbxPager, public ::testing::WithParamInterface<GroupMessageCase> {
protected:
    /// A SIPp phone bound as `number` that answers one MESSAGE with `status`.
    Sipp& answering(const std::string& number, int status, int delayMs)
    {
        return answeringWith("message_refusing_target.xml", "member", number, status, delayMs);
    }
};

TEST_P(PbxPagerGroup, isAnsweredByTheGroupsStrategy)
{
    const GroupMessageCase& c = GetParam();
    Vantrel::RingGroupRecord group;
    group.number = "300";
    group.name = "group 300";
    group.ringStrategy = static_cast<std::uint16_t>(c.strategy);
    group.destAction = 1;   // nobody left: the group ends it
    group.ringTime = 20;
    ASSERT_EQ(mDao->createRingGroup(mCallTenant, group), DaoResult::Ok);
    ASSERT_EQ(mDao->addRingGroupMembers(mCallTenant, "300", {"102", "103"}), DaoResult::Ok);
    ASSERT_TRUE(mRunner->reloadRingGroups());
    ASSERT_TRUE(mRunner->drainCommands(30s));
    std::vector<Sipp*> members;
    for (std::size_t i = 0; i < c.answers.size(); ++i)
        members.push_back(&answering(i == 0 ? "102" : "103", c.answers[i].first, c.answers[i].second));

    EXPECT_EQ(send({"MESSAGE", "300", {"Content-Type: text/plain"}, "anyone", "101"}), c.expected);
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (c.taken[i] > 0)
            EXPECT_TRUE(Vantrel::test::waitFor([&] { return received(*members[i]).size() == c.taken[i]; }, 20s))
                << "member " << i << ":\n"
                << members[i]->log();
        else
            EXPECT_TRUE(received(*members[i]).empty()) << "member " << i << ":\n" << members[i]->log();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PbxPagerGroup,
    ::testing::Values(
        GroupMessageCase{"allAtOnceWaitsPastADecline", 1, {{603, 0}, {200, 300}}, "200", {1, 1}},
        GroupMessageCase{"allAtOnceRanksADeclineWithTheOthers", 1, {{603, 0}, {486, 300}}, "486", {1, 1}},
        GroupMessageCase{"huntGoesOnAfterBusy", 2, {{486, 0}, {200, 0}}, "200", {1, 1}},
        GroupMessageCase{"huntGivesTheBestFailureOnceNobodyIsLeft", 2, {{404, 0}, {486, 0}}, "486", {1, 1}},
        GroupMessageCase{"huntEndsAtADecline", 2, {{603, 0}, {200, 0}}, "603", {1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PbxPager, aSessionThatCannotSendLeavesTheMessageToTheOthersOfTheConversation)
{
    // Group 300 rings 102 and 103 at once. 102 leaves the conversation's first MESSAGE
    // unanswered, so the later ones queue towards it until its queue is full; 103 takes
    // every one, and so the sender gets 200 for each.
    Vantrel::RingGroupRecord group;
    group.number = "300";
    group.name = "group 300";
    group.ringStrategy = 1;
    group.destAction = 1;
    group.ringTime = 20;
    ASSERT_EQ(mDao->createRingGroup(mCallTenant, group), DaoResult::Ok);
    ASSERT_EQ(mDao->addRingGroupMembers(mCallTenant, "300", {"102", "103"}), DaoResult::Ok);
    ASSERT_TRUE(mRunner->reloadRingGroups());
    ASSERT_TRUE(mRunner->drainCommands(30s));
    Sipp& silent = answeringWith("message_refusing_target.xml", "silent", "102", 200, 120000);
    Sipp& member = messageTarget("103");
    // The one in flight, the queue's bound behind it, and one that finds the queue full.
    const std::size_t count = sip::EventSettings{}.maxPagerQueue + 2;
    const std::string text = readFile(dataFile("message_run.xml"));
    const std::size_t from = text.find("<!-- each -->");
    const std::size_t to = text.find("<!-- end -->");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
    std::string run = text.substr(0, from);
    for (std::size_t i = 1; i <= count; ++i)
        run += fillMarkers(text.substr(from, to - from), {{"@CSEQ@", std::to_string(i)}});
    run += text.substr(to);
    const fs::path scenario = mFolder.path() / "message_run.xml";
    std::ofstream(scenario) << run;
    Sipp sender(mFolder.path(), "run",
                {"127.0.0.1:" + std::to_string(mSipPort), "-sf", scenario.string(), "-i", "127.0.0.1", "-p",
                 std::to_string(Vantrel::test::freeTcpPort()), "-m", "1", "-key", "caller", "101", "-s", "300", "-key",
                 "domain", mDomain});
    EXPECT_EQ(sender.wait(60s), 0) << sender.screen();
    EXPECT_EQ(waitReceived(member, count).size(), count);
    EXPECT_EQ(received(silent).size(), 1u) << silent.log();
}

/// While alive, the dialog thread waits in a command of its own: what reaches the PBX
/// meanwhile is taken, in order of arrival, once it is let go.
class DialogThreadHeld {
public:
    explicit DialogThreadHeld(sip::DialogUsageManager& dum)
    {
        auto entered = std::make_shared<std::promise<void>>();
        auto started = entered->get_future();
        mPosted = dum.post([entered, gate = mGate] {
                      entered->set_value();
                      gate.wait();
                  }) == sip::DumResult::Ok;
        mPosted = mPosted && started.wait_for(10s) == std::future_status::ready;
    }
    ~DialogThreadHeld() { release(); }
    DialogThreadHeld(const DialogThreadHeld&) = delete;
    DialogThreadHeld& operator=(const DialogThreadHeld&) = delete;

    [[nodiscard]] bool holding() const { return mPosted; }
    void release()
    {
        if (!mReleased.exchange(true))
            mOpen.set_value();
    }

private:
    std::promise<void> mOpen;
    std::shared_future<void> mGate = mOpen.get_future().share();
    std::atomic<bool> mReleased{false};
    bool mPosted = false;
};

TEST_F(PbxPager, messageReachingAFailedSessionBeforeItsEndIsRoutedAfresh)
{
    // 102's phone refuses the conversation's first MESSAGE. Its answer reaches the PBX
    // together with the sender's next MESSAGE, which 102 will take on another phone:
    // the failed session still waits for its end then, and must not carry it.
    Sipp& refusing = answeringWith("message_refusing_target.xml", "refusing", "102", 480, 1000);
    std::string first;
    std::thread firstSender([&] { first = send({"MESSAGE", "102", {"Content-Type: text/plain"}, "first", "101"}); });
    const bool firstReached = !waitReceived(refusing, 1).empty();
    std::string second;
    std::thread secondSender;
    Sipp* taker = nullptr;
    {
        DialogThreadHeld held(mRunner->pager()->dum());
        EXPECT_TRUE(held.holding());
        // The refusal is sent while the dialog thread waits: it queues for it.
        EXPECT_EQ(refusing.wait(20s), 0) << refusing.screen() << refusing.log();
        unregisterPhone("102");
        taker = &messageTarget("102");
        secondSender = std::thread([&] {
            second = send({"MESSAGE", "102", {"Content-Type: text/plain"}, "second", "101"});
        });
        // Time for the MESSAGE to reach the PBX and queue behind the refusal (a later one
        // would only find the session gone).
        std::this_thread::sleep_for(1s);
    }
    firstSender.join();
    secondSender.join();
    ASSERT_TRUE(firstReached);
    EXPECT_EQ(first, "480");
    EXPECT_EQ(second, "200") << "routed as the pair's first MESSAGE would be";
    ASSERT_NE(taker, nullptr);
    const auto got = waitReceived(*taker, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, "second");
}

class PbxPagerTcp : public OverTcp<PbxPager> {
protected:
    /// 102's MESSAGE and call are both refused 480 at once, and `other` gets neither.
    void expectRefusedAtOnce(const Sipp& other)
    {
        EXPECT_EQ(send({"MESSAGE", "102", {"Content-Type: text/plain"}, "for 102", "101"}), "480");
        const auto start = std::chrono::steady_clock::now();
        Sipp caller(mFolder.path(), "caller",
                    callerArgs(scenario("call_refused.xml", {{"@STATUS@", "480"}}).string(), "102", 70));
        ASSERT_EQ(caller.wait(60s), 0) << caller.screen() << caller.log();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "refused at once, not after a transaction timeout";
        EXPECT_EQ(other.log().find("GOT"), std::string::npos) << other.log();
    }
};

TEST_F(PbxPagerTcp, phoneBehindANatGetsTheMessageOverTheConnectionItRegisteredOn)
{
    Sipp& phone = phoneBehindNat("102", "message_target.xml", {});
    EXPECT_EQ(send({"MESSAGE", "102", {"Content-Type: text/plain"}, "over the flow", "101"}), "200");
    const auto got = waitReceived(phone, 1);
    ASSERT_EQ(got.size(), 1u) << phone.log();
    EXPECT_EQ(got[0].body, "over the flow");
    EXPECT_NE(got[0].from.find("sip:101@" + mDomain), std::string::npos) << got[0].from;
}

// A binding restored from Redis at a start names the flow it came over before (RFC 5626
// section 5.3: an outbound binding is reached over that flow only). The connection went
// with the restart, and its number may by now be another phone's: until 102 registers
// again it is unreachable. Neither its MESSAGE nor its call reaches the phone that now
// holds that connection; both are refused 480 at once, as for a phone not registered.
TEST_F(PbxPagerTcp, aBindingRestoredAtStartIsNotReachedOverTheFlowItHadBefore)
{
    Sipp& other = phoneBehindNat("103", "message_target.xml", {});
    const auto live = mRunner->registrations().getContacts(sip::Uri::fromString(aor("103")).aor());
    ASSERT_EQ(live.size(), 1u);
    // Over the same connection number.
    ASSERT_NO_FATAL_FAILURE(restoreOutbound102(live.front().receivedFrom,
                                               "<urn:uuid:00000000-0000-4000-8000-000000000102>",
                                               sip::SteadyClock::instance().now(), true));

    expectRefusedAtOnce(other);
}

// A phone registered over its connection (outbound) whose connection then closed: the
// request to it fails at once with the flow (430), which is a word between proxies (RFC
// 5626 section 11.5): the sender hears that the phone is unreachable, 480.
TEST_F(PbxPagerTcp, aPhoneWhoseConnectionClosedIsUnavailableToItsCallersAndSenders)
{
    (void)phoneBehindNat("102", "message_target.xml", {});
    // The phone goes (reaped), and the kernel closes its connection as it goes; its
    // binding stays until it lapses.
    mWatchers.pop_back();
    ASSERT_EQ(mRunner->registrations().getContacts(sip::Uri::fromString(aor("102")).aor()).size(), 1u);

    EXPECT_EQ(send({"MESSAGE", "102", {"Content-Type: text/plain"}, "for 102", "101"}), "480");
    Sipp caller(mFolder.path(), "caller",
                callerArgs(scenario("call_refused.xml", {{"@STATUS@", "480"}}).string(), "102", 70));
    EXPECT_EQ(caller.wait(60s), 0) << caller.screen() << caller.log();
}

// The runner restarts inside the process (as ServerRestart has it do) and keeps its
// registration store, but the new stack numbers its connections from 1 again: 102's
// binding names a connection number that 103's new connection now has. The cache lost
// 102's record (a Redis without persistence restarted), so the store's own binding is
// the one kept. Until 102 registers again, neither its MESSAGE nor its call reaches 103;
// both are refused 480 at once.
TEST_F(PbxPagerTcp, aBindingKeptAcrossARestartIsNotReachedOverTheConnectionItHadBefore)
{
    (void)phoneBehindNat("102", "message_target.xml", {});
    const std::string key102 = sip::Uri::fromString(aor("102")).aor();
    const sip::Tuple before = mRunner->registrations().getContacts(key102).front().receivedFrom;
    ASSERT_TRUE(Vantrel::test::waitFor(
        [&] { return redis(rediscpp::Command("KEYS").arg("reginfo@" + key102 + "@*")).size() == 1; }, 10s));
    ASSERT_TRUE(redis(rediscpp::Command("FLUSHDB")).isOk());

    mRunner->restart();
    ASSERT_TRUE(mRunner->isRunning());
    Sipp& other = phoneBehindNat("103", "message_target.xml", {});
    const auto live = mRunner->registrations().getContacts(sip::Uri::fromString(aor("103")).aor());
    ASSERT_EQ(live.size(), 1u);
    ASSERT_EQ(live.front().receivedFrom.transportId, before.transportId);
    ASSERT_EQ(live.front().receivedFrom.connectionId, before.connectionId) << "no collision to test";
    ASSERT_EQ(mRunner->registrations().getContacts(key102).size(), 1u) << "the store outlives the restart";

    expectRefusedAtOnce(other);
}

class PbxPresenceTcp : public OverTcp<PbxPresence> {};

// A binding that no call reaches (restored at start, over a connection that went with the
// restart) shows its user offline; the phone's REGISTER over a new connection shows it
// available again.
TEST_F(PbxPresenceTcp, userWhoseOnlyBindingIsUnreachableIsClosedUntilItRegistersAgain)
{
    (void)phoneBehindNat("103", "message_target.xml", {});
    const auto live = mRunner->registrations().getContacts(sip::Uri::fromString(aor("103")).aor());
    ASSERT_EQ(live.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(restoreOutbound102(live.front().receivedFrom,
                                               "<urn:uuid:00000000-0000-4000-8000-00000000102>",   // the phone's own
                                               sip::SteadyClock::instance().now() - std::chrono::minutes(1), false));

    Sipp& watcher = watchPresence("102");
    const std::string offline = notifyNumber(watcher, 1);
    EXPECT_NE(offline.find("<basic>closed</basic>"), std::string::npos) << offline;

    (void)phoneBehindNat("102", "message_target.xml", {});
    const std::string online = notifyNumber(watcher, 2);
    EXPECT_NE(online.find("<basic>open</basic>"), std::string::npos) << online;
}

// ---- busy lamp (dialog state) ----

/// The dialog-info documents a watcher took, oldest first; a body that does not parse
/// leaves an empty document with version 999 so that the checks show it.
std::vector<sip::DialogInfoContents> dialogDocuments(const Sipp& watcher)
{
    std::vector<sip::DialogInfoContents> out;
    for (const auto& block : notifies(watcher)) {
        const auto at = block.find(" BODY ");
        sip::DialogInfoContents document;
        if (at == std::string::npos || !sip::DialogInfoContents::parse(block.substr(at + 6), document)) {
            document = {};
            document.version = 999;
        }
        out.push_back(std::move(document));
    }
    return out;
}

class PbxBusyLamp : public PbxPresence {
protected:
    static constexpr const char* kDialogInfo = "application/dialog-info+xml";

    Sipp& watchDialogs(const std::string& number) { return watch("dialog", number, kDialogInfo); }

    /// The watcher's documents once one reports a terminated dialog.
    std::vector<sip::DialogInfoContents> untilTerminated(const Sipp& watcher)
    {
        const auto ended = [&] {
            for (const auto& document : dialogDocuments(watcher))
                for (const auto& dialog : document.dialogs)
                    if (dialog.state == "terminated")
                        return true;
            return false;
        };
        EXPECT_TRUE(Vantrel::test::waitFor(ended, 30s)) << watcher.log();
        return dialogDocuments(watcher);
    }

    /// 101 (SIPp) calls 102 (SIPp) with the given scenarios; both must end well.
    void call101To102(const std::string& callerScenario, const std::string& calleeScenario)
    {
        const std::uint16_t calleePort = Vantrel::test::freeTcpAndUdpPort();
        Sipp callee(mFolder.path(), "callee" + std::to_string(++mRuns),
                    {"-sf", dataFile(calleeScenario), "-i", "127.0.0.1", "-p", std::to_string(calleePort), "-m", "1"});
        bind("102", calleePort);
        Sipp caller(mFolder.path(), "caller" + std::to_string(++mRuns), callerArgs(dataFile(callerScenario), "102", 70));
        ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
        ASSERT_EQ(callee.wait(120s), 0) << callee.screen() << callee.log();
    }

    /// Checks one watcher's whole sequence: a full document first, then the one dialog
    /// through `states` (proceeding, which depends on a 100 going out, left out), all
    /// versions from 0 without gaps.
    void expectCallSeen(const std::vector<sip::DialogInfoContents>& documents, const std::string& number,
                        const std::string& direction, const std::string& endEvent)
    {
        ASSERT_GE(documents.size(), 2u);
        EXPECT_EQ(documents[0].state, "full");
        EXPECT_TRUE(documents[0].dialogs.empty());
        std::vector<std::string> states;
        for (std::size_t i = 0; i < documents.size(); ++i) {
            const auto& document = documents[i];
            EXPECT_EQ(document.version, i) << "document " << i;
            EXPECT_EQ(document.entity, "sip:" + number + "@" + mDomain);
            if (i == 0)
                continue;
            EXPECT_EQ(document.state, "partial");
            ASSERT_EQ(document.dialogs.size(), 1u);
            const auto& dialog = document.dialogs[0];
            EXPECT_EQ(dialog.id, documents[1].dialogs[0].id) << "one dialog throughout";
            EXPECT_EQ(dialog.direction, direction);
            EXPECT_EQ(dialog.local.identity, "sip:" + number + "@" + mDomain);
            if (dialog.state != "proceeding")
                states.push_back(dialog.state);
            if (dialog.state == "terminated") {
                EXPECT_EQ(dialog.stateEvent, endEvent);
            }
            if (dialog.state == "confirmed") {
                EXPECT_EQ(dialog.local.targetParams,
                          (std::vector<std::pair<std::string, std::string>>{{"+sip.rendering", "yes"}}));
            }
        }
        EXPECT_EQ(states, (std::vector<std::string>{"trying", "early", "confirmed", "terminated"}));
    }
};

TEST_F(PbxBusyLamp, watchersFollowEachSideOfACallWithTheirOwnVersions)
{
    Sipp& first = watchDialogs("101");
    (void)notifyNumber(first, 1);
    Sipp& second = watchDialogs("101");
    (void)notifyNumber(second, 1);
    Sipp& callee = watchDialogs("102");
    (void)notifyNumber(callee, 1);

    call101To102("call_uac.xml", "call_uas.xml");

    // 101 called and hung up itself; 102 was called and the PBX ended its leg.
    expectCallSeen(untilTerminated(first), "101", "initiator", "local-bye");
    expectCallSeen(untilTerminated(second), "101", "initiator", "local-bye");
    expectCallSeen(untilTerminated(callee), "102", "recipient", "remote-bye");
}

TEST_F(PbxBusyLamp, holdTurnsRenderingOffAndResumeOnAgain)
{
    Sipp& watcher = watchDialogs("101");
    (void)notifyNumber(watcher, 1);

    call101To102("hold_resume_uac.xml", "reoffers_uas.xml");

    std::vector<std::string> rendering;
    for (const auto& document : untilTerminated(watcher))
        for (const auto& dialog : document.dialogs)
            if (dialog.state == "confirmed")
                for (const auto& [name, value] : dialog.local.targetParams)
                    if (name == "+sip.rendering")
                        rendering.push_back(value);
    EXPECT_EQ(rendering, (std::vector<std::string>{"yes", "no", "yes"})) << watcher.log();
}

TEST_F(PbxBusyLamp, watcherWritingTheHostInAnotherCaseSeesEveryChange)
{
    std::string host = mDomain;
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::toupper(c); });
    Sipp& watcher = watch("dialog", "101", kDialogInfo, "watcher.xml", "3600", host);
    (void)notifyNumber(watcher, 1);

    call101To102("call_uac.xml", "call_uas.xml");

    auto documents = untilTerminated(watcher);
    for (auto& document : documents)   // hosts compare without case
        std::transform(document.entity.begin(), document.entity.end(), document.entity.begin(),
                       [](unsigned char c) { return std::tolower(c); });
    expectCallSeen(documents, "101", "initiator", "local-bye");
}

/// The busy lamps with an IP trunk at 127.0.0.2 whose calls to 0301... ring 102.
class PbxBusyLampTrunk : public PbxBusyLamp {
protected:
    static constexpr const char* kProviderHost = "127.0.0.2";

    void TearDown() override
    {
        // Every case loads all stored providers at its start: this one's goes with it.
        if (!mProviderId.empty())
            (void)db().deleteProvider(mProviderId);
        PbxBusyLamp::TearDown();
    }

    void addTrunk()
    {
        Vantrel::ProviderRecord p;
        p.id = mCallTenant + "-carrier";
        p.name = "carrier";
        p.hostName = kProviderHost;
        p.port = Vantrel::test::freeUdpPorts(1).at(0);
        p.registerExpiry = 120;
        p.requireRegister = false;
        p.maxConcurrentCalls = -1;   // no limit
        ASSERT_EQ(Vantrel::encryptPassword("unused", p.password), Vantrel::PasswordCipherResult::Ok);
        ASSERT_EQ(mDao->createProvider(mCallTenant, p), DaoResult::Ok);
        mProviderId = p.id;
        Vantrel::InboundRuleRecord rule;
        rule.name = "in1";
        rule.numberMask = "0301*";
        rule.providers = p.id;
        rule.officeHoursAction = 1;
        rule.officeHoursValue = "102";
        rule.outsideHoursAction = 1;
        rule.outsideHoursValue = "102";
        ASSERT_EQ(mDao->createInboundRule(mCallTenant, rule), DaoResult::Ok);
        ASSERT_TRUE(mRunner->reloadAllProviders(mCallTenant));
        ASSERT_TRUE(mRunner->drainCommands(30s));
    }

    std::string mProviderId;
};

TEST_F(PbxBusyLampTrunk, trunksCallerIsNoExtensionWhateverItsFromSays)
{
    ASSERT_NO_FATAL_FAILURE(addTrunk());
    Sipp& claimed = watchDialogs("101");
    (void)notifyNumber(claimed, 1);
    Sipp& callee = watchDialogs("102");
    (void)notifyNumber(callee, 1);

    // The provider writes our tenant's 101 as the caller and dials 0301234, which rings 102.
    const std::uint16_t calleePort = Vantrel::test::freeTcpAndUdpPort();
    Sipp phone(mFolder.path(), "callee" + std::to_string(++mRuns),
               {"-sf", dataFile("call_uas.xml"), "-i", "127.0.0.1", "-p", std::to_string(calleePort), "-m", "1"});
    bind("102", calleePort);
    Sipp carrier(mFolder.path(), "carrier" + std::to_string(++mRuns),
                 {"127.0.0.1:" + std::to_string(mSipPort), "-sf", dataFile("call_uac.xml"), "-i", kProviderHost, "-p",
                  std::to_string(Vantrel::test::freeTcpAndUdpPort()), "-m", "1", "-s", "0301234", "-key", "domain",
                  mDomain, "-key", "hops", "70"});
    ASSERT_EQ(carrier.wait(120s), 0) << carrier.screen() << carrier.log();
    ASSERT_EQ(phone.wait(120s), 0) << phone.screen() << phone.log();

    // The caller's leg was told (or not) long before the call's end: 101 is in no dialog.
    const auto seen = dialogDocuments(claimed);
    EXPECT_EQ(seen.size(), 1u) << claimed.log();
    EXPECT_TRUE(!seen.empty() && seen[0].dialogs.empty()) << claimed.log();
    // 102's leg is 102's, though its To is the number the provider dialled.
    const auto documents = untilTerminated(callee);
    ASSERT_GE(documents.size(), 2u) << callee.log();
    for (std::size_t i = 1; i < documents.size(); ++i) {
        EXPECT_EQ(documents[i].version, i);
        EXPECT_EQ(documents[i].entity, "sip:102@" + mDomain);
        ASSERT_EQ(documents[i].dialogs.size(), 1u);
        EXPECT_EQ(documents[i].dialogs[0].direction, "recipient");
    }
}

/// How many lines of a SIPp log are `line`.
std::size_t logged(const Sipp& sipp, const std::string& line)
{
    std::istringstream in(sipp.log());
    std::size_t count = 0;
    for (std::string text; std::getline(in, text);)
        count += text == line ? 1 : 0;
    return count;
}

TEST_F(PbxBusyLamp, everyPhoneOfAnOfficeMayWatchTheOperator)
{
    // Every phone of a large office lights a key for 101; the next one is told to come back.
    constexpr int kOffice = 2000;
    Sipp office(mFolder.path(), "office",
                {"127.0.0.1:" + std::to_string(mSipPort), "-sf", dataFile("office_watcher.xml"), "-i", "127.0.0.1",
                 "-p", std::to_string(Vantrel::test::freeTcpAndUdpPort()), "-m", std::to_string(kOffice), "-r", "500",
                 "-l", std::to_string(kOffice), "-buff_size", "4194304", "-s", "101", "-key", "domain", mDomain,
                 "-key", "caller", "103", "-key", "fromdomain", mDomain});
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return logged(office, "WATCHING") == kOffice; }, 40s))
        << logged(office, "SUBSCRIBED") << " subscribed, " << logged(office, "WATCHING") << " watching\n"
        << office.screen();
    EXPECT_EQ(send({"SUBSCRIBE", "101", {"Event: dialog", "Expires: 60", "Accept: application/dialog-info+xml"}, "",
                    "103"}),
              "503");

    call101To102("call_uac.xml", "call_uas.xml");

    // Each watcher saw the call end.
    EXPECT_EQ(office.wait(60s), 0) << office.screen();
    EXPECT_EQ(logged(office, "SAW-END"), static_cast<std::size_t>(kOffice));
}

/// Subscriptions to "dialog" the PBX refuses.
struct BusyLampRefusal {
    const char* name;
    std::string service;
    std::string fromDomain;   // empty: the tenant's
    std::string expected;
};
std::ostream& operator<<(std::ostream& os, const BusyLampRefusal& c) { return os << c.name; }

class PbxBusyLampRefused : public PbxBusyLamp, public ::testing::WithParamInterface<BusyLampRefusal> {};

TEST_P(PbxBusyLampRefused, isAnsweredWithItsFailure)
{
    const BusyLampRefusal& c = GetParam();
    EXPECT_EQ(send({"SUBSCRIBE", c.service, {"Event: dialog", "Expires: 60", "Accept: application/dialog-info+xml"},
                    "", "103", c.fromDomain}),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PbxBusyLampRefused,
    ::testing::Values(BusyLampRefusal{"watcherOfAnotherDomain", "101", "elsewhere.test", "403"},
                      BusyLampRefusal{"notAnExtension", "199", "", "404"},
                      BusyLampRefusal{"disabledExtension", "104", "", "404"}),
    [](const auto& info) { return std::string(info.param.name); });

/// With the dialog state agent off, nobody serves "dialog".
class PbxBusyLampOff : public PbxBusyLamp {
protected:
    void beforeRun(RunnerOptions& o) override
    {
        PbxBusyLamp::beforeRun(o);
        sql("UPDATE setting SET value = 'FALSE' WHERE name = 'enable_dialog_state_agent'");
    }
    void TearDown() override
    {
        PbxBusyLamp::TearDown();
        sql("UPDATE setting SET value = 'TRUE' WHERE name = 'enable_dialog_state_agent'");
    }
};

TEST_F(PbxBusyLampOff, dialogSubscriptionsAreAnUnknownPackage)
{
    EXPECT_EQ(send({"SUBSCRIBE", "101", {"Event: dialog", "Expires: 60", "Accept: application/dialog-info+xml"}, "",
                    "103"}),
              "489");
}

// ---- relayed subscriptions ----

/// With presence_mode 1 the PBX relays presence, and "ua-profile" in every mode, to the
/// watched extension's phones.
class PbxRelayedSubscription : public PbxPresence {
protected:
    void beforeRun(RunnerOptions& o) override
    {
        PbxPresence::beforeRun(o);
        sql("UPDATE setting SET value = '1' WHERE name = 'presence_mode'");
    }

    /// A SIPp phone bound as `number` that takes subscriptions (relay_target.xml); its first
    /// NOTIFY notes `note`.
    Sipp& watched(const std::string& number, const std::string& note)
    {
        const std::uint16_t port = Vantrel::test::freeTcpAndUdpPort();
        mWatchers.push_back(std::make_unique<Sipp>(
            mFolder.path(), "watched" + std::to_string(++mRuns),
            std::vector<std::string>{"-sf", dataFile("relay_target.xml"), "-i", "127.0.0.1", "-p",
                                     std::to_string(port), "-m", "1", "-key", "note", note}));
        bind(number, port);
        return *mWatchers.back();
    }
    /// A SIPp phone bound as `number` that answers a SUBSCRIBE `status` after `delayMs`.
    Sipp& refusing(const std::string& number, int status, int delayMs)
    {
        return answeringWith("relay_refusing_target.xml", "refusing", number, status, delayMs);
    }
    /// The SUBSCRIBEs a phone took, oldest first.
    static std::vector<std::string> subscribes(const Sipp& phone)
    {
        std::vector<std::string> out;
        const std::string log = phone.log();
        const std::regex got("SUBSCRIBE (.*?) ENDSUBSCRIBE");
        for (auto it = std::sregex_iterator(log.begin(), log.end(), got); it != std::sregex_iterator(); ++it)
            // SIPp keeps the blank after each header's colon: one blank between words.
            out.push_back(std::regex_replace(std::string((*it)[1]), std::regex(" +"), " "));
        return out;
    }
    /// 101 watching `service` through relay_watcher.xml: `first` NOTIFYs before its
    /// refresh, `afterRefresh` after it, then the unsubscription.
    Sipp& relayWatcher(const std::string& event, const std::string& service, const std::string& expiresLine,
                       int first, int afterRefresh)
    {
        const std::string block = readFile(dataFile("relay_notify_block.xml"));
        auto blocks = [&](int n) {
            std::string text;
            for (int i = 0; i < n; ++i)
                text += block;
            return text;
        };
        const fs::path file = mFolder.path() / ("relay_watcher" + std::to_string(++mRuns) + ".xml");
        std::ofstream(file) << fillMarkers(readFile(dataFile("relay_watcher.xml")),
                                           {{"@FIRST@", blocks(first)},
                                            {"@AFTER_REFRESH@", blocks(afterRefresh)},
                                            {"@NOTIFY@", blocks(1)}});
        mWatchers.push_back(std::make_unique<Sipp>(
            mFolder.path(), "relaywatcher" + std::to_string(mRuns),
            std::vector<std::string>{"127.0.0.1:" + std::to_string(mSipPort), "-sf", file.string(), "-i",
                                     "127.0.0.1", "-p", std::to_string(Vantrel::test::freeTcpAndUdpPort()), "-m",
                                     "1", "-s", service, "-key", "domain", mDomain, "-key", "caller", "101", "-key",
                                     "fromdomain", mDomain, "-key", "event", event, "-key", "hops", "70", "-key",
                                     "hdr1", expiresLine}));
        return *mWatchers.back();
    }
    [[nodiscard]] std::size_t relayedSessions() const
    {
        const auto* relay = mRunner->subscriptionRelay();
        return relay != nullptr ? relay->sessionCount() : 0;
    }
};

class PbxRelayedSubscriptionByEvent : public PbxRelayedSubscription,
                                      public ::testing::WithParamInterface<std::string> {};

TEST_P(PbxRelayedSubscriptionByEvent, firstNotifyAcceptsTheWatcherAndUnsubscribingEndsEveryRelay)
{
    const std::string event = GetParam();
    Sipp& phone = watched("102", "on-the-phone");
    Sipp& watcher = relayWatcher(event, "102", "X-No-Expires: 1", 1, 2);
    const std::string first = notifyNumber(watcher, 1);
    EXPECT_NE(first.find("on-the-phone"), std::string::npos) << first;
    EXPECT_NE(first.find("active;expires="), std::string::npos) << first;
    EXPECT_NE(watcher.log().find("SUBSCRIBED"), std::string::npos);
    ASSERT_EQ(watcher.wait(30s), 0) << watcher.screen() << watcher.log();
    ASSERT_EQ(phone.wait(30s), 0) << phone.screen() << phone.log();

    const auto got = subscribes(phone);
    ASSERT_EQ(got.size(), 3u) << phone.log();
    // Relayed to the binding, the hop budget lowered to 20 less one, 3600 s for want of Expires.
    EXPECT_EQ(got[0].rfind("sip:102@127.0.0.1:", 0), 0u) << got[0];
    EXPECT_NE(got[0].find("Max-Forwards: 19 "), std::string::npos) << got[0];
    EXPECT_NE(got[0].find("Expires: 3600 "), std::string::npos) << got[0];
    EXPECT_NE(got[0].find("Event: " + event + " "), std::string::npos) << got[0];
    EXPECT_NE(got[0].find("sip:101@" + mDomain), std::string::npos) << got[0];
    // The watcher's refresh, then its unsubscription.
    EXPECT_EQ(got[1], "again Expires: 3600") << phone.log();
    EXPECT_EQ(got[2], "again Expires: 0") << phone.log();
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return relayedSessions() == 0; }, 20s)) << relayedSessions();
}

INSTANTIATE_TEST_SUITE_P(Table, PbxRelayedSubscriptionByEvent, ::testing::Values("presence", "ua-profile"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

TEST_F(PbxRelayedSubscription, refreshGoesToTheFirstLiveTargetOnly)
{
    Sipp& a = watched("102", "desk");
    Sipp& b = watched("102", "mobile");
    Sipp& watcher = relayWatcher("presence", "102", "Expires: 120", 2, 2);
    ASSERT_EQ(watcher.wait(30s), 0) << watcher.screen() << watcher.log();
    ASSERT_EQ(a.wait(30s), 0) << a.screen() << a.log();
    ASSERT_EQ(b.wait(30s), 0) << b.screen() << b.log();
    const auto first = subscribes(a);
    const auto second = subscribes(b);
    const auto refreshes = std::count(first.begin(), first.end(), "again Expires: 120") +
                           std::count(second.begin(), second.end(), "again Expires: 120");
    EXPECT_EQ(refreshes, 1) << a.log() << b.log();
    EXPECT_EQ(first.back(), "again Expires: 0");
    EXPECT_EQ(second.back(), "again Expires: 0");
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return relayedSessions() == 0; }, 20s)) << relayedSessions();
}

TEST_F(PbxRelayedSubscription, fetchIsAcceptedWithTheTargetsOnlyNotify)
{
    const std::uint16_t port = Vantrel::test::freeTcpAndUdpPort();
    mWatchers.push_back(std::make_unique<Sipp>(
        mFolder.path(), "fetched" + std::to_string(++mRuns),
        std::vector<std::string>{"-sf", dataFile("relay_fetch_target.xml"), "-i", "127.0.0.1", "-p",
                                 std::to_string(port), "-m", "1", "-key", "note", "back-soon"}));
    Sipp& phone = *mWatchers.back();
    bind("102", port);
    // Expires 0: one NOTIFY of the state as it stands, which ends the subscription.
    Sipp& watcher = watch("presence", "102", "application/pidf+xml", "watcher.xml", "0");
    const std::string only = notifyNumber(watcher, 1);
    EXPECT_NE(watcher.log().find("SUBSCRIBED"), std::string::npos) << watcher.log();
    EXPECT_NE(only.find("terminated;reason=timeout"), std::string::npos) << only;
    EXPECT_NE(only.find("back-soon"), std::string::npos) << only;
    ASSERT_EQ(phone.wait(30s), 0) << phone.screen() << phone.log();
    const auto got = subscribes(phone);
    ASSERT_EQ(got.size(), 1u) << phone.log();
    EXPECT_NE(got[0].find("Expires: 0 "), std::string::npos) << got[0];
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return relayedSessions() == 0; }, 20s)) << relayedSessions();
}

/// A relayed SUBSCRIBE the watcher gets a failure for: the bound phones' answers (none:
/// a phone that takes every subscription is bound, and must see none), who subscribes.
struct RelayRefusal {
    const char* name;
    std::vector<std::pair<int, int>> answers;   // status, delay in ms
    std::string expected;
    std::string caller = "101";
    std::string fromDomain{};   // empty: the tenant's
    std::string hops = "70";
    std::string service = "102";
    bool blacklisted = false;
};
std::ostream& operator<<(std::ostream& os, const RelayRefusal& c) { return os << c.name; }

class PbxRelayedSubscriptionTcp : public OverTcp<PbxRelayedSubscription> {};

TEST_F(PbxRelayedSubscriptionTcp, phoneBehindANatIsSubscribedToOverTheConnectionItRegisteredOn)
{
    Sipp& phone = phoneBehindNat("102", "relay_target.xml", {"-key", "note", "behind-the-nat"});
    Sipp& watcher = relayWatcher("presence", "102", "X-No-Expires: 1", 1, 2);
    const std::string first = notifyNumber(watcher, 1);
    EXPECT_NE(first.find("behind-the-nat"), std::string::npos) << first;
    ASSERT_EQ(watcher.wait(30s), 0) << watcher.screen() << watcher.log();
    // The relay's refresh and its end keep to that connection.
    const auto got = subscribes(phone);
    ASSERT_EQ(got.size(), 3u) << phone.log();
    EXPECT_EQ(got[1], "again Expires: 3600") << phone.log();
    EXPECT_EQ(got[2], "again Expires: 0") << phone.log();
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return relayedSessions() == 0; }, 20s)) << relayedSessions();
}

class PbxRelayedSubscriptionRefused : public PbxRelayedSubscription,
                                      public ::testing::WithParamInterface<RelayRefusal> {};

TEST_P(PbxRelayedSubscriptionRefused, watcherGetsTheFailureAndNothingIsLeft)
{
    const RelayRefusal& c = GetParam();
    if (c.blacklisted) {
        ASSERT_EQ(mDao->createBlacklist(mCallTenant, Vantrel::BlacklistRecord{c.service, "test"}), DaoResult::Ok);
    }
    std::vector<Sipp*> phones;
    for (const auto& [status, delayMs] : c.answers)
        phones.push_back(&refusing(c.service, status, delayMs));
    Sipp* untouched = c.answers.empty() ? &watched(c.service, "never") : nullptr;
    Request r{"SUBSCRIBE", c.service, {"Event: presence", "Expires: 60", "Accept: application/pidf+xml"}, "",
              c.caller, c.fromDomain};
    r.hops = c.hops;
    EXPECT_EQ(send(r), c.expected);
    for (auto* phone : phones)
        EXPECT_EQ(subscribes(*phone).size(), 1u) << phone->log();
    if (untouched != nullptr) {
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(subscribes(*untouched).empty()) << untouched->log();
    }
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return relayedSessions() == 0; }, 20s)) << relayedSessions();
}

INSTANTIATE_TEST_SUITE_P(
    Table, PbxRelayedSubscriptionRefused,
    ::testing::Values(RelayRefusal{"bestOfTwoFailures", {{404, 0}, {486, 300}}, "486"},
                      RelayRefusal{"busyBeforeNotFound", {{486, 0}, {404, 300}}, "486"},
                      RelayRefusal{"declineEndsItAtOnce", {{603, 0}, {486, 2000}}, "603"},
                      RelayRefusal{"noHopsLeft", {}, "483", "101", "", "0"},
                      RelayRefusal{"watcherOfAnotherDomain", {}, "403", "101", "elsewhere.test"},
                      RelayRefusal{"disabledWatcher", {}, "403", "104"},
                      RelayRefusal{"blacklistedTarget", {}, "403", "101", "", "70", "102", true},
                      RelayRefusal{"disabledTarget", {}, "403", "101", "", "70", "104"},
                      RelayRefusal{"noSuchNumber", {}, "404", "101", "", "70", "199"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace VantPBX::calltest
