// Accounts and their registrations through the exported functions of the built library,
// against SIPp registrars on loopback.
#include "sipua/callmanager/CallManager.hpp"
#include "sipua/events/CallbackParameters.hpp"
#include "sipua/events/SipEventType.hpp"
#include "sipua/events/WindowsCallbackWrapper.hpp"

#include "ExportedLibrary.hpp"
#include "HostEvents.hpp"
#include "SippPeers.hpp"
#include "VtTestPaths.hpp"
#include "sip/tests/support/SippProcess.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <unistd.h>

namespace Vantrel {
namespace {

using test::callingPeer;
using test::HostEvents;
using test::waitingPeer;
using test::SeenEvent;

// The path starts at VT_SOURCE_DIR, so the scenarios are found whatever directory the tests run
// from.
std::string scenarioHere(const std::string& name)
{
    return std::string(VT_SOURCE_DIR) + "/sipua/callmanager/tests/data/sipp/" + name;
}

/// alice's registrar with digest that the outgoing-request tests use too.
std::string digestRegistrar()
{
    return std::string(VT_SOURCE_DIR) + "/sipua/requests/tests/data/sipp/registrar_digest.xml";
}

/// The exports the account tests call, bound from the library a host loads.
struct AccountExports {
    // Each signature is written once, at the member, and `decltype` carries it into the binding.
    // The lookup itself goes by name alone, so the string has to be the exported name letter for
    // letter, and a signature that differs from the library's would not be noticed here.
    explicit AccountExports(const test::LoadedLibrary& library)
        : initialize(library.bind<decltype(initialize)>("Vantrel_initialize")),
          unInitialize(library.bind<decltype(unInitialize)>("Vantrel_unInitialize")),
          release(library.bind<decltype(release)>("Vantrel_releaseCallbackEvent")),
          setUser(library.bind<decltype(setUser)>("Vantrel_setUser")),
          removeUser(library.bind<decltype(removeUser)>("Vantrel_removeUser")),
          registerServer(library.bind<decltype(registerServer)>("Vantrel_registerServer")),
          unRegisterServer(library.bind<decltype(unRegisterServer)>("Vantrel_unRegisterServer")),
          setDoNotDisturb(library.bind<decltype(setDoNotDisturb)>("Vantrel_setDoNotDisturb")),
          enableCallForward(library.bind<decltype(enableCallForward)>("Vantrel_enableCallForward")),
          disableCallForward(library.bind<decltype(disableCallForward)>("Vantrel_disableCallForward")),
          enbaleSessionTimer(library.bind<decltype(enbaleSessionTimer)>("Vantrel_enbaleSessionTimer")),
          getSipMessageHeaderValue(
              library.bind<decltype(getSipMessageHeaderValue)>("Vantrel_getSipMessageHeaderValue")),
          addSipMessageHeader(library.bind<decltype(addSipMessageHeader)>("Vantrel_addSipMessageHeader")),
          modifySipMessageHeader(library.bind<decltype(modifySipMessageHeader)>("Vantrel_modifySipMessageHeader"))
    {
    }
    // True when each export was found. A new export needs a member, an initialiser and a place in
    // this condition; left out here, a failed lookup would only show when a test calls through the
    // null pointer.
    [[nodiscard]] bool complete() const
    {
        return initialize && unInitialize && release && setUser && removeUser && registerServer && unRegisterServer &&
               setDoNotDisturb && enableCallForward && disableCallForward && enbaleSessionTimer &&
               getSipMessageHeaderValue && addSipMessageHeader && modifySipMessageHeader;
    }

    void* (*initialize)(AbstractCallbackDispatcher*, bool, int, const char*, const char*, int, const char*,
                        const char*, int, int, int*);
    void (*unInitialize)(void*);
    void (*release)(ICallbackParameters*);
    int (*setUser)(void*, const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                   int, const char*, int, const char*, int);
    void (*removeUser)(void*, int);
    int (*registerServer)(void*, int, int, int);
    int (*unRegisterServer)(void*, int);
    int (*setDoNotDisturb)(void*, int, bool);
    int (*enableCallForward)(void*, int, bool, const char*);
    int (*disableCallForward)(void*, int);
    int (*enbaleSessionTimer)(void*, int, int);
    int (*getSipMessageHeaderValue)(void*, const char*, const char*, char*, int);
    int (*addSipMessageHeader)(void*, const char*, const char*);
    int (*modifySipMessageHeader)(void*, const char*, const char*);
};

/// One instance of the loaded library on loopback UDP, with the host's events.
class AccountHost : public ::testing::Test {
protected:
    // The checks run in the order in which they depend on each other, and a fatal failure here
    // keeps the test body from running with unbound functions or without the SIPp program.
    void SetUp() override
    {
        ASSERT_TRUE(mLibrary.loaded()) << ::dlerror();
        ASSERT_TRUE(mApi.complete());
        ASSERT_EQ(::access(sip::test::kSipp.c_str(), X_OK), 0) << "sip-tester is a test dependency";
        start(false);
    }
    void TearDown() override
    {
        // GoogleTest calls this even after a fatal failure in SetUp, when there may be no instance
        // yet. Ending the instance here, before the members are destroyed, means `mEvents` still
        // exists while the library shuts down.
        if (mHandle != nullptr)
            mApi.unInitialize(mHandle);
    }

    void start(bool oneAccount)
    {
        // SetUp has already started an instance, so a test that wants another mode calls this
        // again and the earlier instance is ended first. Account ids and settings start afresh
        // with the new one.
        if (mHandle != nullptr)
            mApi.unInitialize(mHandle);
        mLocalPort = sip::test::freePort();
        const std::string transports = "UDP:" + std::to_string(mLocalPort);
        // Starts at a value other than 0, so the check below proves that the library wrote the
        // result.
        int error = 1;
        mHandle = mApi.initialize(&mEvents, oneAccount, -1, "", transports.c_str(), 8, "", "127.0.0.1", 1, 1, &error);
        ASSERT_NE(mHandle, nullptr);
        ASSERT_EQ(error, 0);
    }

    /// alice with password, at the registrar on port.
    int addAlice(const char* password, std::uint16_t registrarPort, const char* domain = "")
    {
        // The empty transports text leaves the account on the UDP port that `start` gave the
        // instance.
        return mApi.setUser(mHandle, "alice", "Alice", "alice", password, "", domain, "127.0.0.1", registrarPort, "",
                            0, "", 0);
    }

    // The order of these members matters: the functions are bound from the loaded library, and the
    // events take their release function from the bound ones. Destruction runs the other way, so
    // the library object is the last of the three to go.
    test::LoadedLibrary mLibrary{test::productLibraryPath()};
    AccountExports mApi{mLibrary};
    HostEvents mEvents{mApi.release};
    void* mHandle = nullptr;
    std::uint16_t mLocalPort = 0;
};

TEST_F(AccountHost, registersWithDigestOnceAndRemovesItsBindingWhenUnregistered)
{
    const std::uint16_t port = sip::test::freePort();
    // The registrar is started before the account registers, so that the first REGISTER finds it.
    auto peer = waitingPeer(digestRegistrar(), port);
    const int id = addAlice("s3cret", port);
    ASSERT_EQ(id, 1);
    ASSERT_EQ(mApi.registerServer(mHandle, id, 3600, 0), 0);
    const auto registered = mEvents.waitFor(SIP_REGISTER_SUCCESS);
    // The fatal check guards the dereferences that follow: without an event there is nothing to
    // read.
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->userId, id);
    // A registration belongs to an account and not to a call, hence session 0.
    EXPECT_EQ(registered->sessionId, 0);
    EXPECT_EQ(registered->statusCode, 200);
    EXPECT_EQ(registered->statusText, "");
    // Registered already: nothing is sent (the registrar would fail on a third REGISTER).
    EXPECT_EQ(mApi.registerServer(mHandle, id, 3600, 0), 0);
    EXPECT_EQ(mApi.unRegisterServer(mHandle, id), 0);
    // SIPp exits with 0 when its scenario ran through, so this also confirms that the library
    // removed the binding. Waiting here first lets the exchange finish before the next line looks
    // for failures; the digest challenge along the way must not have been reported as one.
    EXPECT_EQ(peer->wait(), 0);
    EXPECT_TRUE(mEvents.ofType(SIP_REGISTER_FAILURE).empty());
    // Not registered any more: nothing to remove.
    EXPECT_EQ(mApi.unRegisterServer(mHandle, id), 0);
}

TEST_F(AccountHost, aRemovedAccountRemovesItsBinding)
{
    const std::uint16_t port = sip::test::freePort();
    auto peer = waitingPeer(digestRegistrar(), port);
    const int id = addAlice("s3cret", port);
    ASSERT_EQ(mApi.registerServer(mHandle, id, 3600, 0), 0);
    ASSERT_TRUE(mEvents.waitFor(SIP_REGISTER_SUCCESS));
    // The host does not unregister first. The registrar plays the same scenario as in the test
    // above, so its exit status shows that removing the account took the binding away.
    mApi.removeUser(mHandle, id);
    EXPECT_EQ(peer->wait(), 0);
    // The id is dead at once: -60096 is the answer for an account that does not exist.
    EXPECT_EQ(mApi.registerServer(mHandle, id, 3600, 0), -60096);
    // The listen transport closed with the last account and opens again with the next one,
    // which gets a new id.
    EXPECT_EQ(addAlice("s3cret", port), id + 1);
}

TEST_F(AccountHost, aRefusedRegistrationReachesTheHostWithTheRegistrarsAnswer)
{
    const std::uint16_t port = sip::test::freePort();
    auto peer = waitingPeer(scenarioHere("registrar_refuses.xml"), port);
    // Only the scenario decides on the refusal, so the password has no part in the result beyond
    // being sent or not. The 403 and its phrase have to reach the event, whereas a success leaves
    // the status text empty.
    const int id = addAlice("wrong", port);
    ASSERT_EQ(mApi.registerServer(mHandle, id, 3600, 0), 0);
    const auto failed = mEvents.waitFor(SIP_REGISTER_FAILURE);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->userId, id);
    EXPECT_EQ(failed->sessionId, 0);
    EXPECT_EQ(failed->statusCode, 403);
    EXPECT_EQ(failed->statusText, "Forbidden");
    EXPECT_EQ(peer->wait(), 0);
    EXPECT_TRUE(mEvents.ofType(SIP_REGISTER_SUCCESS).empty());
    // The failure ended the registration: a new one may be asked for.
    auto again = waitingPeer(scenarioHere("registrar_refuses.xml"), port);
    ASSERT_EQ(mApi.registerServer(mHandle, id, 3600, 0), 0);
    // The first failure is still among the recorded events, so the test asks for the second one;
    // otherwise it could pass without a new answer from the registrar.
    ASSERT_TRUE(mEvents.waitFor(SIP_REGISTER_FAILURE, 2));
    EXPECT_EQ(again->wait(), 0);
}

TEST_F(AccountHost, registersAgainBeforeTheGrantedTimeRunsOut)
{
    const std::uint16_t port = sip::test::freePort();
    auto peer = waitingPeer(scenarioHere("registrar_refresh.xml"), port);
    const int id = addAlice("s3cret", port);
    ASSERT_EQ(mApi.registerServer(mHandle, id, 3600, 0), 0);
    // The host asks for a registration only once, so a second success can only come from the
    // library's own refresh. Unregistering afterwards lets the scenario come to its end.
    const auto refreshed = mEvents.waitFor(SIP_REGISTER_SUCCESS, 2);
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->userId, id);
    EXPECT_EQ(mApi.unRegisterServer(mHandle, id), 0);
    EXPECT_EQ(peer->wait(), 0);
}

TEST_F(AccountHost, headerRulesReachTheRegister)
{
    const std::uint16_t port = sip::test::freePort();
    auto peer = waitingPeer(scenarioHere("registrar_sees_headers.xml"), port);
    // The rules take no account id: they belong to the instance and are set here before the
    // account exists. One adds a header under a new name, the other changes the value of
    // User-Agent.
    ASSERT_EQ(mApi.addSipMessageHeader(mHandle, "X-Tenant", "blue"), 0);
    ASSERT_EQ(mApi.modifySipMessageHeader(mHandle, "User-Agent", "Branch Office"), 0);
    const int id = addAlice("s3cret", port);
    ASSERT_EQ(mApi.registerServer(mHandle, id, 3600, 0), 0);
    ASSERT_TRUE(mEvents.waitFor(SIP_REGISTER_SUCCESS));
    // The host cannot see the request that went out, so the verdict on the headers lies with the
    // scenario and arrives as its exit status.
    EXPECT_EQ(peer->wait(), 0);
}

TEST_F(AccountHost, doNotDisturbRefusesCallsBusy)
{
    // "service" is the user SIPp calls when its command line names none. The account never
    // registers: the caller reaches it directly at the local port, so nothing has to listen at the
    // server's port.
    const int id = mApi.setUser(mHandle, "service", "", "", "x", "", "", "127.0.0.1", 5060, "", 0, "", 0);
    ASSERT_EQ(mApi.setDoNotDisturb(mHandle, id, true), 0);
    auto peer = callingPeer(std::string(VT_SOURCE_DIR) + "/sipua/handlers/tests/data/sipp/call_busy.xml", mLocalPort);
    EXPECT_EQ(peer->wait(), 0);
    // Checked after the peer has ended, when the call is over. The library refuses the call by
    // itself, without offering it to the host.
    EXPECT_TRUE(mEvents.ofType(SIP_INVITE_INCOMING).empty());
}

TEST_F(AccountHost, aForwardingAccountRedirectsItsCalls)
{
    const int id = mApi.setUser(mHandle, "service", "", "", "x", "", "", "127.0.0.1", 5060, "", 0, "", 0);
    ASSERT_EQ(mApi.enableCallForward(mHandle, id, false, "dave@example.com"), 0);
    auto peer = callingPeer(scenarioHere("call_forwarded.xml"), mLocalPort);
    EXPECT_EQ(peer->wait(), 0);
    const auto forwarded = mEvents.waitFor(SIP_INVITE_BEGINING_FORWARD);
    ASSERT_TRUE(forwarded);
    EXPECT_EQ(forwarded->userId, id);
    EXPECT_EQ(forwarded->forwardTo, "sip:dave@example.com");
}

// One row of arguments for `setUser` with the expected result. The fields are plain pointers, so a
// row can pass null, and texts built at run time must outlive the rows.
struct SetUserCase {
    const char* name;
    const char* user;
    const char* authName;
    const char* transports;
    const char* domain;
    const char* server;
    int serverPort;
    int result;   // > 0: an account id
};

// Lets GoogleTest print a case by its name; without it the report would show the raw bytes of the
// struct.
std::ostream& operator<<(std::ostream& out, const SetUserCase& c) { return out << c.name; }

const std::string kLongName(129, 'u');
const std::string kLongHost(261, 'h');
// 9 characters and 120 spaces make 129, one more than the transports reader takes. The spaces
// alone would be refused as an item without a colon, with -60097; the expected -60077 shows that
// the length is judged before the content.
const std::string kLongTransports = "UDP:5060;" + std::string(120, ' ');

// Builds on the fixture, so each case has its own instance and the ids start at 1 again.
class SetUserRefusal : public AccountHost, public ::testing::WithParamInterface<SetUserCase> {};

TEST_P(SetUserRefusal, givesTheCodeAndAddsNothing)
{
    const SetUserCase& c = GetParam();
    EXPECT_EQ(mApi.setUser(mHandle, c.user, "", c.authName, "pw", c.transports, c.domain, c.server, c.serverPort, "",
                           0, "", 0),
              c.result);
    // Nothing was added: the first account still gets id 1 (ids are never reused).
    // A transports text that was refused leaves none: the next account names its own.
    if (c.result < 0) {
        const std::string transports = "UDP:" + std::to_string(mLocalPort);
        EXPECT_EQ(mApi.setUser(mHandle, "carol", "", "", "pw", transports.c_str(), "", "127.0.0.1", 5060, "", 0, "",
                               0),
                  1);
    }
}

// The rows come in related pairs. Port 0 is refused beside a server but accepted without one,
// because the port then has no use; 65536 is one past the largest port. An authentication name
// alone is enough for an account, while null and empty texts count the same. "VERS" is a known
// transport but is refused here because the fixture allows several accounts. The last argument
// turns the name field into the test's name, so names must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SetUserRefusal,
    ::testing::Values(SetUserCase{"noUserNorAuthName", "", "", "", "", "127.0.0.1", 5060, -60005},
                      SetUserCase{"nullUserNorAuthName", nullptr, nullptr, "", "", "127.0.0.1", 5060, -60005},
                      SetUserCase{"authNameAlone", "", "100", "", "", "127.0.0.1", 5060, 1},
                      SetUserCase{"userTooLong", kLongName.c_str(), "", "", "", "127.0.0.1", 5060, -60077},
                      SetUserCase{"domainTooLong", "bob", "", "", kLongHost.c_str(), "127.0.0.1", 5060, -60077},
                      SetUserCase{"serverTooLong", "bob", "", "", "", kLongHost.c_str(), 5060, -60077},
                      SetUserCase{"transportsTooLong", "bob", "", kLongTransports.c_str(), "", "127.0.0.1", 5060,
                                  -60077},
                      SetUserCase{"serverPortZero", "bob", "", "", "", "127.0.0.1", 0, -60007},
                      SetUserCase{"serverPortTooLarge", "bob", "", "", "", "127.0.0.1", 65536, -60007},
                      SetUserCase{"noServerAnyPort", "bob", "", "", "", "", 0, 1},
                      SetUserCase{"unknownTransport", "bob", "", "SCTP:5070", "", "127.0.0.1", 5060, -60097},
                      SetUserCase{"encryptedTransportWithManyAccounts", "bob", "", "VERS:5070", "", "127.0.0.1", 5060,
                                  -60094}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountHost, theSameUserInTheSameDomainIsRefusedAndInAnotherTaken)
{
    EXPECT_EQ(addAlice("s3cret", 5060, "example.com"), 1);
    // User and domain are compared without regard to letter case, so this is the first account
    // again. The refusal uses up no id: the next account gets 2.
    EXPECT_EQ(mApi.setUser(mHandle, "ALICE", "", "", "x", "", "Example.COM", "127.0.0.1", 5060, "", 0, "", 0), -60095);
    EXPECT_EQ(addAlice("s3cret", 5060, "example.org"), 2);
}

TEST_F(AccountHost, oneAccountModeTakesOneAccount)
{
    // Replaces the instance from SetUp, which allows several accounts. A second account then gets
    // the same code as a duplicate, although its user name is new.
    start(true);
    EXPECT_EQ(addAlice("s3cret", 5060), 1);
    EXPECT_EQ(mApi.setUser(mHandle, "bob", "", "", "x", "", "", "127.0.0.1", 5060, "", 0, "", 0), -60095);
}

TEST_F(AccountHost, accountSettingsNeedAnAccountAndAUsableTarget)
{
    EXPECT_EQ(mApi.registerServer(mHandle, 1, 3600, 0), -60096);
    EXPECT_EQ(mApi.unRegisterServer(mHandle, 1), -60096);
    EXPECT_EQ(mApi.setDoNotDisturb(mHandle, 1, true), -60096);
    EXPECT_EQ(mApi.disableCallForward(mHandle, 1), -60096);
    EXPECT_EQ(mApi.enableCallForward(mHandle, 1, false, "bob"), -60096);
    // There is still no account 1, yet the code differs from the line above: an empty, null or
    // overlong target is refused before the account is looked up.
    EXPECT_EQ(mApi.enableCallForward(mHandle, 1, false, ""), -60026);
    EXPECT_EQ(mApi.enableCallForward(mHandle, 1, false, nullptr), -60026);
    EXPECT_EQ(mApi.enableCallForward(mHandle, 1, false, std::string(1025, 'b').c_str()), -60077);
    const int withServer = addAlice("s3cret", 5060);
    // "bob" has no host of its own and is completed with the account's server.
    EXPECT_EQ(mApi.enableCallForward(mHandle, withServer, true, "bob"), 0);
    EXPECT_EQ(mApi.setDoNotDisturb(mHandle, withServer, true), 0);
    EXPECT_EQ(mApi.disableCallForward(mHandle, withServer), 0);
    const int withoutServer = mApi.setUser(mHandle, "dave", "", "", "x", "", "", "", 0, "", 0, "", 0);
    ASSERT_GT(withoutServer, 0);
    // A bare user has no host to complete it with.
    EXPECT_EQ(mApi.enableCallForward(mHandle, withoutServer, false, "bob"), -60027);
    // A target with its own host needs no server, so the same account takes it.
    EXPECT_EQ(mApi.enableCallForward(mHandle, withoutServer, false, "bob@example.com"), 0);
}

TEST_F(AccountHost, sessionTimersAreNinetySecondsOrLonger)
{
    // Tests both sides of the limit: 89 is refused and 90 taken. The call names no account, so the
    // setting is the instance's.
    EXPECT_EQ(mApi.enbaleSessionTimer(mHandle, 89, 0), -60040);
    EXPECT_EQ(mApi.enbaleSessionTimer(mHandle, 90, 0), 0);
}

TEST_F(AccountHost, headerRulesNeedANameAndAValue)
{
    // Null and empty give the same code, but a bad name and a bad value have different ones, so a
    // host can tell which argument was refused.
    EXPECT_EQ(mApi.addSipMessageHeader(mHandle, "", "x"), -60059);
    EXPECT_EQ(mApi.addSipMessageHeader(mHandle, nullptr, "x"), -60059);
    EXPECT_EQ(mApi.addSipMessageHeader(mHandle, "X-A", ""), -60053);
    EXPECT_EQ(mApi.modifySipMessageHeader(mHandle, "", "x"), -60059);
    EXPECT_EQ(mApi.modifySipMessageHeader(mHandle, "X-A", nullptr), -60053);
}

// The two Via lines differ in address and branch, so the joined result also shows that the order
// of the message is kept.
constexpr const char* kTwoVias = "OPTIONS sip:bob@127.0.0.1 SIP/2.0\r\n"
                                 "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1\r\n"
                                 "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK2\r\n"
                                 "From: <sip:alice@127.0.0.1>;tag=1\r\n"
                                 "To: <sip:bob@127.0.0.1>\r\n"
                                 "Call-ID: c1\r\n"
                                 "CSeq: 1 OPTIONS\r\n"
                                 "Content-Length: 0\r\n\r\n";

TEST_F(AccountHost, readsEveryValueOfAHeaderJoined)
{
    char buffer[256] = {};
    // The result is the number of values, not the length of the text; the values are joined by
    // '#'.
    EXPECT_EQ(mApi.getSipMessageHeaderValue(mHandle, kTwoVias, "Via", buffer, sizeof buffer), 2);
    EXPECT_STREQ(buffer,
                 "SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1#SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK2");
    EXPECT_EQ(mApi.getSipMessageHeaderValue(mHandle, kTwoVias, "Subject", buffer, sizeof buffer), -60052);
    char small[8];
    // The joined text has 83 characters and cannot fit. The last byte is set to 'x' first, so
    // finding '\0' there proves that the library ended the text inside the 8 bytes, even though it
    // returned an error.
    small[7] = 'x';
    EXPECT_EQ(mApi.getSipMessageHeaderValue(mHandle, kTwoVias, "Via", small, sizeof small), -60055);
    EXPECT_EQ(small[7], '\0');
    EXPECT_EQ(mApi.getSipMessageHeaderValue(mHandle, "not a message", "Via", buffer, sizeof buffer), -60051);
    EXPECT_EQ(mApi.getSipMessageHeaderValue(mHandle, kTwoVias, nullptr, buffer, sizeof buffer), -60003);
    EXPECT_EQ(mApi.getSipMessageHeaderValue(mHandle, kTwoVias, "Via", nullptr, 8), -60003);
}

/// The calls of a removed account end with it: its answered call gets a BYE.
TEST(AccountRemoval, endsTheAccountsCalls)
{
    ASSERT_EQ(::access(sip::test::kSipp.c_str(), X_OK), 0) << "sip-tester is a test dependency";
    // This test uses the call manager's class directly and not the loaded library, so events are
    // released through `CallbackParameters` instead of the export. The declaration order matters:
    // the manager is destroyed first, while the dispatcher and the event receiver it reports to
    // still exist.
    HostEvents events{[](ICallbackParameters* event) { (void)CallbackParameters::destroyLive(event); }};
    WindowsCallbackWrapper dispatcher(&events);
    CallManager manager;
    const std::uint16_t port = sip::test::freePort();
    const std::string transports = "UDP:" + std::to_string(port);
    ASSERT_EQ(manager.initialize(&dispatcher, false, -1, "", transports.c_str(), 4, nullptr, "127.0.0.1", 1, 1), 0);
    ASSERT_EQ(manager.addAudioCodec(0), 0);
    // The user name matches the one given to SIPp with "-s" below, which is how the call finds
    // this account. No server is needed for a call that arrives directly.
    const int id = manager.setUser("host", "", "", "x", "", "", "", 0, "", 0, "", 0);
    ASSERT_GT(id, 0);
    // "-m 1" ends the peer after one call and "-t u1" uses a single UDP socket; "-key" fills in
    // the scenario's media port. The last argument is the manager's own address.
    sip::test::Sipp peer({"-sf", scenarioHere("call_in_answered_host_bye.xml"), "-s", "host", "-m", "1", "-t", "u1",
                          "-i", "127.0.0.1", "-p", std::to_string(sip::test::freePort()), "-key", "rtp_port",
                          std::to_string(sip::test::freePort()), "127.0.0.1:" + std::to_string(port)});
    const auto incoming = events.waitFor(SIP_INVITE_INCOMING);
    ASSERT_TRUE(incoming);
    ASSERT_EQ(manager.answerCall(incoming->sessionId, false), 0);
    // The call must be connected before the account goes, since a BYE ends only an established
    // call.
    ASSERT_TRUE(events.waitFor(SIP_INVITE_CONNECTED));
    manager.removeUser(id);
    // There is no wait before this check: the session has to be gone by the time `removeUser`
    // returns. The peer's exit status then shows that the scenario, with its BYE, was completed.
    EXPECT_EQ(manager.sessionCount(), 0U);
    EXPECT_EQ(peer.wait(), 0);
}

/// Before initialise every account operation says so.
TEST(AccountsBeforeInitialise, everyOperationGivesNotInitialised)
{
    // The manager is never initialised, and that is reported ahead of faults in the arguments: the
    // null buffer below gives -60001 here, while a running instance answers a null buffer with
    // -60003.
    CallManager manager;
    EXPECT_EQ(manager.setUser("alice", "", "", "", "", "", "", 0, "", 0, "", 0), -60001);
    EXPECT_EQ(manager.registerServer(1, 60, 0), -60001);
    EXPECT_EQ(manager.unRegisterServer(1), -60001);
    EXPECT_EQ(manager.setDoNotDisturb(1, true), -60001);
    EXPECT_EQ(manager.enableCallForward(1, false, "bob"), -60001);
    EXPECT_EQ(manager.enbaleSessionTimer(90, 0), -60001);
    EXPECT_EQ(manager.addSipMessageHeader("X-A", "b"), -60001);
    EXPECT_EQ(manager.getSipMessageHeaderValue(kTwoVias, "Via", nullptr, 0), -60001);
    manager.removeUser(1);   // nothing to do, and no crash
}

} // namespace
} // namespace Vantrel
