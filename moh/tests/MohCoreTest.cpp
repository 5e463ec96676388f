// The core's SIP side over a recording library: the accounts it adds at start and on
// reloads, the calls it answers or rejects, the music it plays and the registration
// retries.

#include "common/util/testing/WaitFor.hpp"
#include "moh/tests/MohWorld.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

using namespace Vantrel::moh;
using Vantrel::moh::test::MohWorld;
using Vantrel::moh::test::RecordingSipLibrary;
using Lines = std::vector<std::string>;
using Vantrel::moh::test::linesStartingWith;

// Three tenants of which two can have an account, since t3's domain is empty. t2 has no password
// entry, and the map sorts the tenants by key although t2 is written first.
MohConfig twoTenants()
{
    MohConfig config;
    config.sipServer = "10.0.0.5";
    config.sipPort = 5060;
    config.sipTransport = "udp";
    config.domains = {{"t2", "two.example"}, {"t1", "one.example"}, {"t3", ""}};
    config.passwords = {{"t1", "p1"}};
    return config;
}


// An event as the library would report it; userId is the account's number and sessionId the
// call's, 0 where the event concerns no call.
SipEvent event(int type, std::int32_t user, int session = 0)
{
    SipEvent e;
    e.type = type;
    e.userId = user;
    e.sessionId = session;
    e.caller = "sip:100@one.example";
    return e;
}

class MohCore : public testing::Test {
protected:
    // Writes the file before the start, which reads it. makeCore also points mSip at the library
    // of the new core, so mSip has to be used with that core and not after it.
    void startWith(const MohConfig& config, std::shared_ptr<RecordingSipLibrary::Script> script = {})
    {
        mWorld.writeConfig(config);
        mCore = mWorld.makeCore(mSip, std::move(script));
        ASSERT_TRUE(mCore->start());
    }
    // Declared before the core, so it is destroyed after it and the core's files outlive the core.
    MohWorld mWorld;
    RecordingSipLibrary* mSip = nullptr;
    std::unique_ptr<MOHServerBase> mCore;
};

TEST_F(MohCore, startAddsOneAccountPerTenantDomainInKeyOrder)
{
    startWith(twoTenants());
    // The recording library numbers accounts from 0 in the order they are added, so t1 gets 0 and
    // t2 gets 1. The later tests address accounts by these numbers.
    EXPECT_EQ(mSip->take(), (Lines{"initialize", "setUser moh@one.example UDP:8834 10.0.0.5:5060 pw=p1",
                                   "register 0 20", "setUser moh@two.example UDP:8834 10.0.0.5:5060 pw=",
                                   "register 1 20"}))
        << "t3 has no domain and gets no account";
    EXPECT_EQ(mCore->accounts(), (std::map<std::string, std::int32_t>{{"t1", 0}, {"t2", 1}}));
    EXPECT_EQ(mCore->config().passwords.count("t2"), 1u) << "the empty password is entered for the next save";
}

TEST_F(MohCore, theLocalPortMovesOnWhileTheLibraryCannotUseIt)
{
    // `refused` is how many local ports the library turns down, and `error` is a failure that has
    // nothing to do with the port.
    struct Case {
        int refused;
        std::int32_t error;
        std::string transport;
        Lines expected;
    };
    // With two ports refused the third try, 8836, succeeds. With six refused the tries end at 8839
    // without an account. Another error ends the tries at once, since a different port would not
    // help.
    const Case cases[] = {
        {2, 0, "udp", {"UDP:8834", "UDP:8835", "UDP:8836"}},
        {6, 0, "tcp", {"TCP:8834", "TCP:8835", "TCP:8836", "TCP:8837", "TCP:8838", "TCP:8839"}},
        {0, -60010, "TCP", {"UDP:8834"}}, // only the exact text "tcp" selects TCP
    };
    for (const auto& c : cases) {
        MohConfig config = twoTenants();
        config.domains = {{"t1", "one.example"}};
        config.sipTransport = c.transport;
        auto script = std::make_shared<RecordingSipLibrary::Script>();
        script->portsRefused = c.refused;
        script->setUserError = c.error;
        startWith(config, script);
        Lines transports;
        for (const auto& line : linesStartingWith(mSip->take(), "setUser")) {
            transports.push_back(line.substr(line.find(' ', 8) + 1, 8));
        }
        EXPECT_EQ(transports, c.expected) << c.refused;
        EXPECT_EQ(mCore->accounts().size(), c.refused < 6 && c.error == 0 ? 1u : 0u);
        // Ended here because startWith would otherwise build the next core while this one still
        // exists.
        mCore.reset();
    }
}

TEST_F(MohCore, callsAreAnsweredOnlyWhileRegisteredAndHearTheTenantsMusic)
{
    MohConfig config = twoTenants();
    // The music has to be on disk when the core starts, or the load would drop t1's entry and the
    // call would hear the default.
    std::filesystem::create_directories(mWorld.music() / "t1");
    std::ofstream(mWorld.music() / "t1" / "x.wav") << "RIFF";
    config.mohs["t1"].wavfiles = {{"a", "x.wav"}};
    startWith(config);
    (void)mSip->take();

    mCore->onEvent(event(kInviteIncoming, 0, 7));
    EXPECT_EQ(mSip->take(), (Lines{"reject 7 486"})) << "no registration has succeeded yet";

    // Registration counts per account: 0 is registered now, yet a call for 1 is still turned away.
    mCore->onEvent(event(kRegisterSuccess, 0));
    mCore->onEvent(event(kInviteIncoming, 1, 6));
    EXPECT_EQ(mSip->take(), (Lines{"reject 6 486"})) << "t2's account has not registered yet";
    mCore->onEvent(event(kRegisterSuccess, 1));
    mCore->onEvent(event(kInviteIncoming, 0, 8));
    mCore->onEvent(event(kInviteConnected, 0, 8));
    mCore->onEvent(event(kInviteIncoming, 1, 9));
    mCore->onEvent(event(kInviteConnected, 1, 9));
    // Account 42 was not added by the core. Its call still gets the default music.
    mCore->onEvent(event(kInviteConnected, 42, 10));
    const std::string root = mWorld.music().string() + "/";
    EXPECT_EQ(mSip->take(), (Lines{"answer 8", "play 8 " + root + "t1/x.wav 8000 loop", "answer 9",
                                   "play 9 " + root + "default.wav 8000 loop",
                                   "play 10 " + root + "default.wav 8000 loop"}))
        << "t2 has no music; an unknown account counts as admin, which has none either";
    // Sessions 6 and 7 were rejected and session 10 belongs to no known account, so none of them
    // is listed.
    EXPECT_EQ(mCore->accountCalls(), (std::map<std::int32_t, std::list<int>>{{0, {8}}, {1, {9}}}));

    mCore->onEvent(event(kInviteClosed, 0, 8));
    // The second close of the same call finds nothing to remove; the account keeps its entry with
    // an empty list.
    mCore->onEvent(event(kInviteClosed, 0, 8));
    EXPECT_EQ(mCore->accountCalls().at(0), std::list<int>{});

    // A failing account turns away its own calls only: the other tenant's still hear music.
    mCore->onEvent(event(kRegisterFailure, 1));
    mCore->onEvent(event(kInviteIncoming, 0, 11));
    mCore->onEvent(event(kInviteIncoming, 1, 12));
    EXPECT_EQ(mSip->take(), (Lines{"answer 11", "reject 12 486"}));
    mCore->drainWorker();
    (void)mSip->take();   // the failed account's retry
    // An account that goes takes its registration with it.
    mCore->removeAccount("t1");
    // Account 0 was registered until its removal, so the rejection shows that the registered state
    // went with the account.
    mCore->onEvent(event(kInviteIncoming, 0, 13));
    EXPECT_EQ(linesStartingWith(mSip->take(), "reject"), (Lines{"reject 13 486"}));
}

TEST_F(MohCore, aFailedRegistrationIsRetriedUntilTheTenantIsRegisteredAgain)
{
    startWith(twoTenants());
    (void)mSip->take();
    mCore->onEvent(event(kRegisterFailure, 1));
    // The retry comes from the worker's timer, again after every failure.
    ASSERT_TRUE(Vantrel::test::waitFor([&] {
        for (const auto& line : mSip->take()) {
            if (line == "register 1 20")
                return true;
        }
        return false;
    }, std::chrono::seconds(10)));
    // Leaves a retry pending on purpose, so that the re-registration below has one to cancel.
    mCore->onEvent(event(kRegisterFailure, 1));
    EXPECT_EQ(mCore->pendingRetries(), Lines{"t2"});
    // Runs on the worker, as the core's other SIP work does; the drain makes sure it is done
    // before the checks.
    mCore->post([&] { mCore->reRegisterAccount("t2"); });
    mCore->drainWorker();
    EXPECT_EQ(mCore->pendingRetries(), Lines{}) << "the re-registration drops the pending retry";
    // The account is added anew with setUser, where a retry sends just a register for the existing
    // number.
    EXPECT_EQ(linesStartingWith(mSip->take(), "setUser"), (Lines{"setUser moh@two.example UDP:8834 10.0.0.5:5060 pw="}));
}

// A failure reported late for a removed account is dropped: admin's own pending retry
// still goes out, and the removed account is never registered again.
TEST_F(MohCore, aLateFailureOfARemovedAccountLeavesAdminsRetryAlone)
{
    MohConfig config = twoTenants();
    // In key order admin gets 0, t2 gets 1 and t3 gets 2.
    config.domains = {{"admin", "admin.example"}, {"t2", "two.example"}, {"t3", "three.example"}};
    startWith(config);
    // Asserted, because the events below name the accounts by these numbers.
    ASSERT_EQ(mCore->accounts(), (std::map<std::string, std::int32_t>{{"admin", 0}, {"t2", 1}, {"t3", 2}}));
    mCore->removeAccount("t2");
    (void)mSip->take();

    // Collects what each take hands over, so a line that arrives while another one is awaited is
    // not lost and the last check sees everything since the removal.
    Lines seen;
    const auto sent = [&](const std::string& line) {
        for (auto& taken : mSip->take()) {
            seen.push_back(std::move(taken));
        }
        return std::find(seen.begin(), seen.end(), line) != seen.end();
    };
    mCore->onEvent(event(kRegisterFailure, 0));
    // Number 1 was t2's, which is already gone.
    mCore->onEvent(event(kRegisterFailure, 1));
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return sent("register 0 20"); }, std::chrono::seconds(10)))
        << "admin's retry";
    // t3's retry expires after any the late failure could have set, on the same worker.
    mCore->onEvent(event(kRegisterFailure, 2));
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return sent("register 2 20"); }, std::chrono::seconds(10)));
    EXPECT_FALSE(sent("register 1 20")) << "the removed account is not retried";
}

// A success reported late for a removed account does not make the server online.
TEST_F(MohCore, aLateSuccessOfARemovedAccountIsNotCountedOnline)
{
    startWith(twoTenants());
    mCore->removeAccount("t2");
    (void)mSip->take();
    // A success from a known account makes the server online, so this one is told apart by its
    // removed number.
    mCore->onEvent(event(kRegisterSuccess, 1));
    EXPECT_FALSE(mCore->online());
    mCore->onEvent(event(kRegisterSuccess, 0));
    EXPECT_TRUE(mCore->online()) << "a known account still counts";
}

TEST_F(MohCore, stopEndsEveryCallAndAccountAndAReloadBringsThemBack)
{
    startWith(twoTenants());
    mCore->onEvent(event(kRegisterSuccess, 0));
    mCore->onEvent(event(kInviteIncoming, 0, 8));
    (void)mSip->take();
    mCore->stop();
    // The order matters: calls end while their accounts still exist, each account is unregistered
    // before it is removed, and the library goes last because the earlier steps need it.
    EXPECT_EQ(mSip->take(), (Lines{"hangup 8", "unregister 0", "remove 0", "unregister 1", "remove 1", "uninitialize"}));
    EXPECT_TRUE(mCore->accounts().empty());
    EXPECT_FALSE(mCore->sipReady()) << "the library is shut down";
    // With the library shut down, the reload has to initialize it again before it can add the
    // accounts.
    mCore->reRegisterAll();
    EXPECT_EQ(linesStartingWith(mSip->take(), "initialize"), Lines{"initialize"});
    EXPECT_EQ(mCore->accounts().size(), 2u);
    EXPECT_TRUE(mCore->sipReady());
}

TEST_F(MohCore, aLibraryThatCannotStartLeavesTheServerManageableButWithoutAccounts)
{
    auto script = std::make_shared<RecordingSipLibrary::Script>();
    // A failing initialize does not fail the start, which startWith asserts; the RPC port is open
    // all the same.
    script->initialize = -60001;
    startWith(twoTenants(), script);
    EXPECT_TRUE(mCore->accounts().empty());
    EXPECT_NE(mCore->rpcPort(), 0);
    EXPECT_FALSE(mCore->sipReady());
    (void)mSip->take();
    mCore->onEvent(event(kInviteIncoming, 0, 7));
    // Not even a reject is sent, unlike for a call to an unregistered account.
    EXPECT_EQ(mSip->take(), Lines{}) << "an event before the library is ready is only released";
}

TEST_F(MohCore, startFailsWithoutAUsableFileOrPort)
{
    RecordingSipLibrary* sip = nullptr;
    auto core = mWorld.makeCore(sip);
    EXPECT_FALSE(core->start()) << "no configuration file";
    EXPECT_EQ(core->lastLoadResult(), kConfigCannotOpen);

    // The configuration is usable now, so the failure that follows comes from the port, which is
    // not a number.
    mWorld.writeConfig(twoTenants());
    std::ofstream(mWorld.bin() / "system.ini") << "[MOH]\nRpcPort=eighty\n";
    core = mWorld.makeCore(sip);
    EXPECT_FALSE(core->start());
    EXPECT_EQ(core->rpcPort(), 0);
}

TEST_F(MohCore, theListenAddressIsWrittenBackOnlyWhenItChanged)
{
    MohConfig config = twoTenants();
    // Exactly the address the core would enter for this port, so the start has nothing to write
    // back.
    config.pbxConnectStr = "0.0.0.0:" + std::to_string(mWorld.rpcPort());
    startWith(config);
    mCore.reset();
    const auto file = mWorld.paths().configFile;
    const auto before = std::filesystem::last_write_time(file);
    // Set back an hour, so a rewrite would show even if it fell within the clock step of the first
    // write.
    std::filesystem::last_write_time(file, before - std::chrono::hours(1));
    mCore = mWorld.makeCore(mSip);
    ASSERT_TRUE(mCore->start());
    EXPECT_EQ(std::filesystem::last_write_time(file), before - std::chrono::hours(1));
    mCore.reset();

    // A port differing from the saved one must reach the file. The start's own result is not
    // asserted, as the saved address is what counts here.
    const int other = mWorld.rpcPort() + 1;
    mWorld.writeSystemIni(other);
    mCore = mWorld.makeCore(mSip);
    (void)mCore->start();
    MohConfig saved;
    ASSERT_EQ(loadMohConfig(file, mWorld.paths().musicRoot, saved), kConfigOk);
    EXPECT_EQ(saved.pbxConnectStr, "0.0.0.0:" + std::to_string(other));
}

} // namespace
