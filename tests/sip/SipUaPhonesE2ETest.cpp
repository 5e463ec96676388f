// Real phones on the SIP stack's own test application: baresip and linphonec (no sound
// device, a tone file as their source) register with digest at the registrar of the
// vt_sip_ua library running in this process over UDP, TCP and TLS, call each other through
// its B2BUA (which passes SDP on, so the media flows between the phones), transfer calls,
// chat through its MESSAGE relay, and follow presence and message waiting through its
// event agent (baresip's own modules, and a SIPp watcher).
#include "common/util/testing/FileText.hpp"
#include "common/util/testing/TempDir.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "sip/tests/support/IoLoop.hpp"
#include "sip/tests/support/SippProcess.hpp"
#include "sip/tools/vt_sip_ua/EventAgent.hpp"
#include "sip/tools/vt_sip_ua/SipUa.hpp"
#include "tests/pbx/PeerProcess.hpp"
#include "tests/pbx/PhoneOutput.hpp"
#include "VtTestPaths.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>

namespace {

using namespace std::chrono_literals;
using Vantrel::e2e::NotifySeen;
using Vantrel::e2e::PeerProcess;
using Vantrel::e2e::PhoneAccount;
using Vantrel::test::waitFor;
namespace fs = std::filesystem;

const std::string kDomain = "vantrel.test";

using Vantrel::test::readFile;

/// linphonec's log after an offset: the statistics it logs every few seconds show
/// download and upload rates above zero.
bool linphonecTalking(const std::string& log, std::size_t from = 0)
{
    static const std::regex bothWays(R"(RTP : \[d=[1-9][0-9.]*,u=[1-9][0-9.]*\])");
    return from < log.size() && std::regex_search(log.begin() + static_cast<std::ptrdiff_t>(from), log.end(), bothWays);
}

/// A phone's SIP trace holds a 200 to a request of `method` (the status line, then the
/// headers of that answer down to its CSeq).
bool hasOkFor(const std::string& trace, const std::string& method)
{
    return std::regex_search(trace, std::regex(R"(SIP/2.0 200 [^\r\n]*\r?\n([^\r\n]+\r?\n)*?CSeq: *[0-9]+ )" + method));
}

/// linphonec's log after an offset shows it sending nothing (a call it was told is on hold).
bool linphonecSilent(const std::string& log, std::size_t from)
{
    static const std::regex noUpload(R"(RTP : \[d=[0-9.]+,u=0\.00\])");
    return from < log.size() && std::regex_search(log.begin() + static_cast<std::ptrdiff_t>(from), log.end(), noUpload);
}

/// linphonec says its call ended ("Call 1 with ... ended (...)").
bool linphonecCallEnded(const PeerProcess& phone)
{
    static const std::regex ended(R"(Call [0-9]+ with [^\n]* ended \()");
    return std::regex_search(phone.output(), ended);
}

/// baresip 1.0's mwi module subscribes on each successful registration and once more from
/// a timer it starts when loaded; when the registration completes before that timer fires
/// (a slow start on a loaded machine) the timer's walk over its subscriptions subscribes
/// anew for each one it meets, the new one included, and never ends: that baresip sends
/// SUBSCRIBEs as fast as it can and handles nothing else (no presence subscription, no
/// answers). It says "mwi: subscribing" once per SUBSCRIBE, so a second line shows it.
/// Loaded as a plain module (before account.so and the other application modules) its
/// timer is long due when the event loop starts and fires before any registration ends.
bool baresipMwiWedged(const PeerProcess& phone)
{
    const std::string out = phone.output();
    const std::string line = "mwi: subscribing";
    const auto first = out.find(line);
    return first != std::string::npos && out.find(line, first + line.size()) != std::string::npos;
}

/// A UDP socket on 0.0.0.0:`port` that shares its address (SO_REUSEADDR), as linphonec
/// binds its media ports: what a second linphonec on the host holds while in a call.
/// Thread: the test's main thread.
class SharedUdpPort {
public:
    explicit SharedUdpPort(std::uint16_t port) : mFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        const int on = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        mBound = mFd >= 0 && ::setsockopt(mFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                 ::bind(mFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~SharedUdpPort()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    SharedUdpPort(const SharedUdpPort&) = delete;
    SharedUdpPort& operator=(const SharedUdpPort&) = delete;
    [[nodiscard]] bool bound() const { return mBound; }

private:
    int mFd;
    bool mBound = false;
};

/// The registrar, B2BUA and event agent of vt_sip_ua on UDP and TCP with users 101 and
/// 102, and the phones of one case in a folder of their own. Owned by the test thread.
class SipUaPhonesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(mFolder.path().empty());
        std::ofstream(mFolder.file("users")) << "101 Secret-101\n102 Secret-102\n103 Secret-103\n";
        mCertificate = sip::test::TestCertificate::make(kDomain);
        ASSERT_FALSE(mCertificate.folder.empty()) << "openssl could not make the test certificate";
        sip::SipUaSettings settings;
        settings.udpPort = 0;
        settings.tcpPort = 0;
        settings.tlsPort = 0;
        settings.certificateFile = mCertificate.certificate;
        settings.privateKeyFile = mCertificate.key;
        settings.realm = kDomain;
        settings.usersFile = mFolder.file("users");
        mUa = std::make_unique<sip::SipUa>(settings);
        ASSERT_EQ(mUa->start(), sip::SipUaResult::Ok);
    }
    void TearDown() override
    {
        if (mUa)
            mUa->stop();
        mCertificate.remove();
    }

    PhoneAccount account(const std::string& user, const std::string& transport, const std::string& password) const
    {
        std::string name = transport;
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
        return PhoneAccount{user, kDomain, password, mUa->ports().at(name), transport,
                            transport == "tls" ? mPhoneCaFile.value_or(mCertificate.certificate) : std::string()};
    }
    static sip::TransportType transportType(const std::string& transport)
    {
        return transport == "tls"   ? sip::TransportType::Tls
               : transport == "tcp" ? sip::TransportType::Tcp
                                    : sip::TransportType::Udp;
    }
    static std::string passwordOf(const std::string& user) { return "Secret-" + user; }

    /// The live bindings of `user`.
    sip::ContactList bindings(const std::string& user) { return mUa->store().getContacts("sip:" + user + "@" + kDomain); }

    /// Waits until `user` has a live binding over `transport`.
    bool registeredOver(const std::string& user, sip::TransportType transport)
    {
        return waitFor(
            [&] {
                const auto live = bindings(user);
                return std::any_of(live.begin(), live.end(),
                                   [&](const auto& c) { return c.receivedFrom.transport == transport; });
            },
            30s);
    }

    /// baresip with a tone file as its source, the menu for commands and its RTP summary
    /// printed at each call's end. A baresip that lost its listening port to another
    /// program ends at once: it gets another port.
    std::unique_ptr<PeerProcess> baresip(const std::string& user, const std::string& transport,
                                         const std::string& password, const std::string& accountParams = {},
                                         const std::string& extraConfig = {},
                                         const std::function<void(const fs::path&)>& prepare = {})
    {
        std::unique_ptr<PeerProcess> phone;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const fs::path dir = fs::path(mFolder.path()) / ("baresip-" + user + "-" + std::to_string(attempt));
            fs::create_directories(dir);
            // The file source ends the call at its end: five minutes outlast every wait here.
            Vantrel::e2e::writeToneWav(dir / "tone.wav", 300);
            if (prepare)
                prepare(dir);
            phone = Vantrel::e2e::startBaresip(account(user, transport, password), dir,
                                               "net_interface 127.0.0.1\nmodule stdio.so\nmodule aufile.so\n"
                                               "module_app menu.so\naudio_source aufile," +
                                                   (dir / "tone.wav").string() + "\nrtp_stats yes\n" + extraConfig,
                                               accountParams, {"-s"});
            if (!phone->started())
                break;
            (void)waitFor([&] { return !phone->running() || phone->output().find("REGISTER") != std::string::npos; },
                          10s);
            if (phone->running())
                break;
        }
        return phone;
    }

    /// linphonec reading and writing files instead of a sound device, the tone file as
    /// what it sends.
    std::unique_ptr<PeerProcess> linphonec(const std::string& user, const std::string& transport,
                                           const std::string& password, const std::vector<std::string>& args = {})
    {
        const fs::path dir = linphonecFolder(user);
        fs::create_directories(dir);
        Vantrel::e2e::writeToneWav(dir / "tone.wav", 300);
        auto phone = Vantrel::e2e::startLinphonec(account(user, transport, password), dir, args);
        if (waitFor([&] { return phone->output().find("linphonec>") != std::string::npos; }, 30s)) {
            phone->send("soundcard use files");
            phone->send("play " + (dir / "tone.wav").string());
        }
        return phone;
    }
    /// baresip 101 calls linphonec 102 (auto-answering) over UDP, and both talk.
    void startTalkingCall(std::unique_ptr<PeerProcess>& caller, std::unique_ptr<PeerProcess>& callee)
    {
        callee = linphonec("102", "udp", passwordOf("102"), {"-a"});
        ASSERT_TRUE(callee->started()) << "linphonec is missing: the test command installs it";
        caller = baresip("101", "udp", passwordOf("101"));
        ASSERT_TRUE(caller->started()) << "baresip is missing: the test command installs it";
        ASSERT_TRUE(registeredOver("102", sip::TransportType::Udp)) << callee->output();
        ASSERT_TRUE(registeredOver("101", sip::TransportType::Udp)) << caller->output();
        caller->send("/dial 102");
        ASSERT_TRUE(waitFor([&] { return Vantrel::e2e::baresipTalking(caller->output()); }, 30s))
            << caller->output() << callee->output();
        ASSERT_TRUE(waitFor([&] { return linphonecTalking(linphonecLog("102")); }, 30s)) << callee->output();
    }

    /// Asks linphonec until it says its registration is done (the registrar stores the
    /// binding before its 200 reaches the phone, and linphonec will not unregister a
    /// registration still in progress).
    static bool linphonecSaysRegistered(PeerProcess& phone)
    {
        auto asked = std::chrono::steady_clock::time_point{};
        return waitFor(
            [&] {
                if (phone.output().find("registered, identity=") != std::string::npos)
                    return true;
                if (std::chrono::steady_clock::now() - asked > 300ms) {
                    phone.send("status register");
                    asked = std::chrono::steady_clock::now();
                }
                return false;
            },
            30s);
    }
    fs::path linphonecFolder(const std::string& user) const { return fs::path(mFolder.path()) / ("linphonec-" + user); }
    std::string linphonecLog(const std::string& user) const
    {
        return readFile(linphonecFolder(user) / "linphonec.log");
    }

    Vantrel::test::TempDir mFolder{"sip_ua_phones"};
    sip::test::TestCertificate mCertificate;
    std::optional<std::string> mPhoneCaFile;   // what TLS phones check the registrar against, when not its own
    std::unique_ptr<sip::SipUa> mUa;
};

/// One phone registering: which program, over which transport, with the right password.
struct RegistrationCase {
    std::string phone;
    std::string transport;
    bool rightPassword;
    bool trustsRegistrar = true;   // tls: the phone checks against the registrar's certificate, else another
};
std::ostream& operator<<(std::ostream& out, const RegistrationCase& c)
{
    return out << c.phone << "_" << c.transport << (c.rightPassword ? "" : "_wrongPassword")
               << (c.trustsRegistrar ? "" : "_untrustedCertificate");
}

class SipUaPhoneRegistration : public SipUaPhonesTest, public ::testing::WithParamInterface<RegistrationCase> {};

// Each phone answers the registrar's 401 with its digest over UDP, TCP and TLS and gets a
// binding over the transport it used; a wrong password leaves it without one. linphonec
// checks the registrar's certificate against the test one and will not talk to a registrar
// whose certificate another one signed (baresip 1.0 checks no server certificate).
TEST_P(SipUaPhoneRegistration, registersWithDigestOrIsRefused)
{
    const RegistrationCase c = GetParam();
    const std::string user = "101";
    const std::string password = c.rightPassword ? passwordOf(user) : "Wrong-" + user;
    const auto transport = transportType(c.transport);
    const auto stranger = sip::test::TestCertificate::make(kDomain);
    if (!c.trustsRegistrar)
        mPhoneCaFile = stranger.certificate;
    std::unique_ptr<PeerProcess> phone =
        c.phone == "baresip" ? baresip(user, c.transport, password) : linphonec(user, c.transport, password);
    ASSERT_TRUE(phone->started()) << c.phone << " is missing: the test command installs it";
    const auto output = [&] {
        return c.phone == "baresip" ? phone->output() : phone->output() + linphonecLog(user).substr(0, 6000);
    };
    if (!c.trustsRegistrar) {
        // The handshake fails on the phone's side, and no REGISTER reaches the registrar.
        EXPECT_TRUE(waitFor([&] { return linphonecLog(user).find("SSL handshake failed") != std::string::npos; }, 30s))
            << output();
        EXPECT_TRUE(bindings(user).empty());
        stranger.remove();
        return;
    }
    stranger.remove();
    if (c.rightPassword) {
        ASSERT_TRUE(registeredOver(user, transport)) << output();
        for (const auto& binding : bindings(user))
            EXPECT_EQ(binding.receivedFrom.transport, transport);
        return;
    }
    // The phone's trace shows the registrar's refusal of its digest and the registrar
    // keeps no binding.
    const std::regex refused(R"(SIP/2.0 403 Invalid password)");
    EXPECT_TRUE(waitFor(
        [&] {
            const std::string text = c.phone == "baresip" ? phone->output() : linphonecLog(user);
            return std::regex_search(text, refused);
        },
        30s))
        << output();
    EXPECT_TRUE(bindings(user).empty());
}

INSTANTIATE_TEST_SUITE_P(Phones, SipUaPhoneRegistration,
                         ::testing::Values(RegistrationCase{"baresip", "udp", true},
                                           RegistrationCase{"baresip", "tcp", true},
                                           RegistrationCase{"linphonec", "udp", true},
                                           RegistrationCase{"linphonec", "tcp", true},
                                           RegistrationCase{"baresip", "tls", true},
                                           RegistrationCase{"linphonec", "tls", true},
                                           RegistrationCase{"linphonec", "tls", true, false},
                                           RegistrationCase{"baresip", "udp", false},
                                           RegistrationCase{"linphonec", "tcp", false}),
                         [](const auto& info) {
                             std::ostringstream name;
                             name << info.param;
                             return name.str();
                         });

/// The transports of a call's two phones.
struct CallTransports {
    const char* caller;
    const char* callee;
};
std::ostream& operator<<(std::ostream& os, const CallTransports& c) { return os << c.caller << "_" << c.callee; }

class SipUaPhonesCall : public SipUaPhonesTest, public ::testing::WithParamInterface<CallTransports> {};

// baresip 101 calls linphonec 102 (registered over UDP, TCP or TLS: the B2BUA reaches it
// over the same). Both send a tone and receive the other's; baresip holds (linphonec is
// told and stops sending), resumes (media both ways again) and hangs up; each phone's
// counters show packets sent and received.
TEST_P(SipUaPhonesCall, baresipCallsLinphonecHoldsResumesAndHangsUp)
{
    const std::string transport = GetParam().callee;
    auto callee = linphonec("102", transport, passwordOf("102"), {"-a"});
    ASSERT_TRUE(callee->started()) << "linphonec is missing: the test command installs it";
    auto caller = baresip("101", GetParam().caller, passwordOf("101"));
    ASSERT_TRUE(caller->started()) << "baresip is missing: the test command installs it";
    ASSERT_TRUE(registeredOver("102", transportType(transport)))
        << callee->output() << linphonecLog("102").substr(0, 4000);
    ASSERT_TRUE(registeredOver("101", transportType(GetParam().caller))) << caller->output();

    caller->send("/dial 102");
    ASSERT_TRUE(waitFor([&] { return Vantrel::e2e::baresipTalking(caller->output()); }, 30s))
        << caller->output() << callee->output();
    ASSERT_TRUE(waitFor([&] { return linphonecTalking(linphonecLog("102")); }, 30s)) << callee->output();

    // linphonec prints "Call 1 has been paused by ..." at the hold and stops sending, and
    // prints "Media streams established" again when the resume brings its streams back.
    const std::size_t beforeHold = linphonecLog("102").size();
    caller->send("/hold");
    std::size_t pausedAt = std::string::npos;
    ASSERT_TRUE(waitFor([&] { return (pausedAt = callee->output().find("has been paused by")) != std::string::npos; },
                        30s))
        << callee->output() << caller->output();
    EXPECT_TRUE(waitFor([&] { return linphonecSilent(linphonecLog("102"), beforeHold); }, 30s))
        << "linphonec kept sending on hold";

    const std::size_t callerMark = caller->output().size();
    const std::size_t calleeMark = linphonecLog("102").size();
    caller->send("/resume");
    ASSERT_TRUE(waitFor(
        [&] { return callee->output().find("Media streams established", pausedAt) != std::string::npos; }, 30s))
        << callee->output() << caller->output();
    EXPECT_TRUE(waitFor([&] { return Vantrel::e2e::baresipTalking(caller->output(), callerMark); }, 30s))
        << caller->output().substr(callerMark);
    EXPECT_TRUE(waitFor([&] { return linphonecTalking(linphonecLog("102"), calleeMark); }, 30s)) << callee->output();

    caller->send("/hangup");
    ASSERT_TRUE(waitFor([&] { return Vantrel::e2e::baresipCount(caller->output()).has_value(); }, 30s))
        << caller->output();
    ASSERT_TRUE(waitFor([&] { return Vantrel::e2e::linphonecCount(linphonecLog("102")).has_value(); }, 30s))
        << callee->output();
    const auto callerRtp = *Vantrel::e2e::baresipCount(caller->output());
    const auto calleeRtp = *Vantrel::e2e::linphonecCount(linphonecLog("102"));
    EXPECT_GT(callerRtp.sent, 0);
    EXPECT_GT(callerRtp.received, 0);
    EXPECT_GT(calleeRtp.sent, 0);
    EXPECT_GT(calleeRtp.received, 0);
    EXPECT_GE(Vantrel::e2e::baresipTalkSeconds(caller->output()), 1);
}

INSTANTIATE_TEST_SUITE_P(Transports, SipUaPhonesCall,
                         ::testing::Values(CallTransports{"udp", "udp"}, CallTransports{"udp", "tcp"},
                                           CallTransports{"tls", "tls"}),
                         [](const auto& info) { return std::string(info.param.caller) + "_" + info.param.callee; });

// Another linphonec on the host (of a test process beside this one) starts a call while
// baresip 101 talks to linphonec 102: it binds linphonec's default media ports, address
// shared, and would take every datagram sent to them. 102 goes on hearing 101: its media is
// on ports of its own.
TEST_F(SipUaPhonesTest, linphonecHearsItsCallWhenAnotherTakesTheDefaultMediaPorts)
{
    std::unique_ptr<PeerProcess> caller;
    std::unique_ptr<PeerProcess> callee;
    ASSERT_NO_FATAL_FAILURE(startTalkingCall(caller, callee));

    const SharedUdpPort rtp(7078);
    const SharedUdpPort rtcp(7079);
    ASSERT_TRUE(rtp.bound() && rtcp.bound()) << "a program that shares no address holds 7078 or 7079";
    const std::size_t mark = linphonecLog("102").size();
    EXPECT_TRUE(waitFor([&] { return linphonecTalking(linphonecLog("102"), mark); }, 30s))
        << linphonecLog("102").substr(mark);
}

// linphonec 102 writes to 101; the relay hands the MESSAGE to baresip's binding and its
// 200 back to linphonec.
TEST_F(SipUaPhonesTest, linphonecChatMessageReachesBaresip)
{
    auto receiver = baresip("101", "udp", passwordOf("101"));
    ASSERT_TRUE(receiver->started()) << "baresip is missing: the test command installs it";
    auto sender = linphonec("102", "udp", passwordOf("102"));
    ASSERT_TRUE(sender->started()) << "linphonec is missing: the test command installs it";
    ASSERT_TRUE(registeredOver("101", sip::TransportType::Udp)) << receiver->output();
    ASSERT_TRUE(registeredOver("102", sip::TransportType::Udp)) << sender->output();

    sender->send("chat sip:101@" + kDomain + " Hello-from-102");
    // baresip got the text and answered 200; the relay gave linphonec that answer.
    EXPECT_TRUE(waitFor(
        [&] {
            const std::string out = receiver->output();
            return out.find("Hello-from-102") != std::string::npos && hasOkFor(out, "MESSAGE");
        },
        30s))
        << receiver->output() << sender->output();
    EXPECT_TRUE(waitFor([&] { return hasOkFor(linphonecLog("102"), "MESSAGE"); }, 30s))
        << Vantrel::e2e::statusLines(linphonecLog("102"));
}

// A SIPp watcher of 102 sees closed, then open when linphonec 102 registers, then closed
// when it unregisters.
TEST_F(SipUaPhonesTest, presenceWatcherFollowsRegistrationAndRemoval)
{
    const std::uint16_t watcherPort = sip::test::freePort();
    sip::test::ChildProcess watcher(
        {sip::test::kSipp, "-sf", std::string(VT_SOURCE_DIR) + "/tests/sip/data/watch_presence.xml", "-s", "102",
         "-m", "1", "-p", std::to_string(watcherPort), "-nostdin", "-timeout", "90s", "-timeout_error", "127.0.0.1:" +
         std::to_string(mUa->ports().at("UDP"))},
        false);
    ASSERT_TRUE(mUa->subscriptions().waitFor("presence", "102@" + kDomain, 1, 30s))
        << "SIPp (sip-tester) is missing or did not subscribe: the test command installs it";

    auto phone = linphonec("102", "udp", passwordOf("102"));
    ASSERT_TRUE(phone->started()) << "linphonec is missing: the test command installs it";
    ASSERT_TRUE(registeredOver("102", sip::TransportType::Udp)) << phone->output();
    ASSERT_TRUE(linphonecSaysRegistered(*phone)) << phone->output();
    phone->send("unregister");
    ASSERT_TRUE(waitFor([&] { return bindings("102").empty(); }, 30s)) << phone->output();
    EXPECT_EQ(watcher.wait(), 0) << "the watcher did not see closed, open, closed in turn";
}

/// The basic status of each presence NOTIFY and the Messages-Waiting of each
/// message-summary NOTIFY a phone's trace holds, in order ("closed,open"; "no,yes").
std::string presenceSeen(const std::vector<NotifySeen>& notifies)
{
    static const std::regex basic(R"(<basic>\s*([a-z]+)\s*</basic>)");
    std::string states;
    for (const auto& notify : notifies) {
        std::smatch m;
        if (notify.event == "presence" && std::regex_search(notify.body, m, basic))
            states += (states.empty() ? "" : ",") + m[1].str();
    }
    return states;
}
std::string waitingSeen(const std::vector<NotifySeen>& notifies)
{
    static const std::regex waiting(R"(Messages-Waiting:\s*([a-z]+))", std::regex::icase);
    std::string states;
    for (const auto& notify : notifies) {
        std::smatch m;
        if (notify.event == "message-summary" && std::regex_search(notify.body, m, waiting))
            states += (states.empty() ? "" : ",") + m[1].str();
    }
    return states;
}

// baresip 101 watches 102 with its presence module (a contact marked for presence) and its
// own mailbox with its mwi module. The event agent accepts both subscriptions; baresip
// sees 102 closed, then open once a second baresip registers as 102, and lists it online;
// a new message in 101's mailbox reaches it as a message-summary NOTIFY with the counts.
TEST_F(SipUaPhonesTest, baresipFollowsPresenceAndMessageWaiting)
{
    const std::string mailbox = "101@" + kDomain;
    mUa->events()->setMailbox(mailbox, {0, 3});
    std::unique_ptr<PeerProcess> watcher;
    for (int attempt = 0; attempt < 3; ++attempt) {
        watcher = baresip("101", "udp", passwordOf("101"), {},
                          "module_app contact.so\nmodule_app presence.so\nmodule mwi.so\n",
                          [](const fs::path& dir) {
                              std::ofstream(dir / "contacts")
                                  << "\"Colleague\" <sip:102@" << kDomain << ">;presence=p2p\n";
                          });
        ASSERT_TRUE(watcher->started()) << "baresip is missing: the test command installs it";
        // Subscribed and alive once it shows the first message-summary NOTIFY (a loaded
        // 2-core machine takes seconds); a start that wedged it is made again.
        (void)waitFor(
            [&] {
                return baresipMwiWedged(*watcher) ||
                       waitingSeen(Vantrel::e2e::notifiesSeen(watcher->output())) == "no";
            },
            60s);
        if (!baresipMwiWedged(*watcher))
            break;
        std::cerr << "baresip wedged in its mwi module at start: starting it again\n";
    }
    ASSERT_FALSE(baresipMwiWedged(*watcher)) << "baresip wedged at every start";
    ASSERT_TRUE(mUa->subscriptions().waitFor("message-summary", mailbox, 1, 0s)) << watcher->output();
    ASSERT_TRUE(mUa->subscriptions().waitFor("presence", "102@" + kDomain, 1, 30s)) << watcher->output();
    ASSERT_TRUE(waitFor([&] { return presenceSeen(Vantrel::e2e::notifiesSeen(watcher->output())) == "closed"; }, 30s))
        << watcher->output();
    ASSERT_TRUE(waitFor([&] { return waitingSeen(Vantrel::e2e::notifiesSeen(watcher->output())) == "no"; }, 30s))
        << watcher->output();

    auto colleague = baresip("102", "udp", passwordOf("102"));
    ASSERT_TRUE(registeredOver("102", sip::TransportType::Udp)) << colleague->output();
    EXPECT_TRUE(
        waitFor([&] { return presenceSeen(Vantrel::e2e::notifiesSeen(watcher->output())) == "closed,open"; }, 30s))
        << Vantrel::e2e::statusLines(watcher->output());
    // baresip's presence module says what it made of the NOTIFYs (after its trace of them).
    EXPECT_TRUE(waitFor(
        [&] {
            return std::regex_search(watcher->output(),
                                     std::regex(R"(sip:102@[^\n]* changed status from [^\n]*Offline[^\n]* to [^\n]*Online)"));
        },
        30s))
        << watcher->output();

    mUa->events()->setMailbox(mailbox, {2, 3});
    EXPECT_TRUE(waitFor([&] { return waitingSeen(Vantrel::e2e::notifiesSeen(watcher->output())) == "no,yes"; }, 30s))
        << Vantrel::e2e::statusLines(watcher->output());
    const auto notifies = Vantrel::e2e::notifiesSeen(watcher->output());
    const auto last = std::find_if(notifies.rbegin(), notifies.rend(),
                                   [](const NotifySeen& n) { return n.event == "message-summary"; });
    ASSERT_NE(last, notifies.rend());
    EXPECT_TRUE(std::regex_search(last->body, std::regex(R"(Voice-Message:\s*2/3)"))) << last->body;
    EXPECT_TRUE(waitFor([&] { return hasOkFor(watcher->output(), "NOTIFY"); }, 30s))
        << Vantrel::e2e::statusLines(watcher->output());
    // The mwi module shows the new state.
    EXPECT_TRUE(waitFor(
        [&] {
            return std::regex_search(watcher->output(), std::regex(R"(MWI for sip:101@[^\n]*\r?\nMessages-Waiting: yes)"));
        },
        30s))
        << watcher->output();
}

/// Who calls whom, and which of them blind-transfers the other.
struct TransferCase {
    const char* name;
    bool calleeIsLinphonec;   // baresip 101 calls linphonec 102, else a second baresip 102
    bool calleeTransfers;     // else the caller transfers
};
std::ostream& operator<<(std::ostream& os, const TransferCase& c) { return os << c.name; }

class SipUaPhonesTransfer : public SipUaPhonesTest, public ::testing::WithParamInterface<TransferCase> {
protected:
    /// A phone of the call seen through what it prints: its SIP trace, media both ways
    /// after an offset of that trace, whether a call of it ended, and its transfer command.
    struct Party {
        std::unique_ptr<PeerProcess> process;
        std::function<std::string()> trace;
        std::function<bool(std::size_t)> talking;
        std::function<bool()> callEnded;
        std::string transferCommand;
    };
    Party baresipParty(const std::string& user, const std::string& accountParams = {})
    {
        Party party;
        party.process = baresip(user, "udp", passwordOf(user), accountParams);
        PeerProcess* phone = party.process.get();
        party.trace = [phone] { return phone->output(); };
        party.talking = [phone](std::size_t from) { return Vantrel::e2e::baresipTalking(phone->output(), from); };
        party.callEnded = [phone] { return Vantrel::e2e::baresipCallsEnded(phone->output()) > 0; };
        party.transferCommand = "/transfer ";
        return party;
    }
    Party linphonecParty(const std::string& user)
    {
        Party party;
        party.process = linphonec(user, "udp", passwordOf(user), {"-a"});
        PeerProcess* phone = party.process.get();
        party.trace = [this, user] { return linphonecLog(user); };
        party.talking = [this, user](std::size_t from) { return linphonecTalking(linphonecLog(user), from); };
        party.callEnded = [phone] { return linphonecCallEnded(*phone); };
        party.transferCommand = "transfer ";
        return party;
    }
};

// baresip 101 calls 102 (linphonec, or a second baresip), and one of them blind-transfers
// the other to 103 (a third baresip that answers by itself): the B2BUA calls 103 for the
// transferee, the transferor is told the progress (NOTIFY 100, 180, 200 in that order) and
// its call ends, the transferee and 103 send each other their tones on the transferee's
// call, and 103's BYE ends it.
TEST_P(SipUaPhonesTransfer, blindTransferToAThirdPhone)
{
    const TransferCase c = GetParam();
    Party callee = c.calleeIsLinphonec ? linphonecParty("102") : baresipParty("102", ";answermode=auto");
    ASSERT_TRUE(callee.process->started()) << "the callee is missing: the test command installs it";
    Party caller = baresipParty("101");
    ASSERT_TRUE(caller.process->started()) << "baresip is missing: the test command installs it";
    auto target = baresip("103", "udp", passwordOf("103"), ";answermode=auto");
    ASSERT_TRUE(registeredOver("102", sip::TransportType::Udp)) << callee.process->output();
    ASSERT_TRUE(registeredOver("101", sip::TransportType::Udp)) << caller.process->output();
    ASSERT_TRUE(registeredOver("103", sip::TransportType::Udp)) << target->output();

    caller.process->send("/dial 102");
    ASSERT_TRUE(waitFor([&] { return caller.talking(0); }, 30s)) << caller.trace() << callee.process->output();
    ASSERT_TRUE(waitFor([&] { return callee.talking(0); }, 30s)) << callee.process->output();

    Party& transferor = c.calleeTransfers ? callee : caller;
    Party& transferee = c.calleeTransfers ? caller : callee;
    const std::size_t transfereeBefore = transferee.trace().size();
    transferor.process->send(transferor.transferCommand + "sip:103@" + kDomain);
    EXPECT_TRUE(waitFor([&] { return Vantrel::e2e::notifiedCodes(transferor.trace()) == "100,180,200"; }, 30s))
        << Vantrel::e2e::notifiedCodes(transferor.trace()) << "\n" << Vantrel::e2e::statusLines(transferor.trace());
    ASSERT_TRUE(waitFor([&] { return Vantrel::e2e::baresipTalking(target->output()); }, 30s))
        << target->output() << Vantrel::e2e::statusLines(transferor.trace());
    EXPECT_TRUE(waitFor([&] { return transferor.callEnded(); }, 30s)) << Vantrel::e2e::statusLines(transferor.trace());
    EXPECT_TRUE(waitFor([&] { return transferee.talking(transfereeBefore); }, 30s))
        << Vantrel::e2e::statusLines(transferee.trace().substr(transfereeBefore));
    EXPECT_FALSE(transferee.callEnded()) << transferee.process->output();

    target->send("/hangup");
    ASSERT_TRUE(waitFor([&] { return Vantrel::e2e::baresipCount(target->output()).has_value(); }, 30s))
        << target->output();
    const auto targetRtp = *Vantrel::e2e::baresipCount(target->output());
    EXPECT_GT(targetRtp.sent, 0);
    EXPECT_GT(targetRtp.received, 0);
    EXPECT_TRUE(waitFor([&] { return transferee.callEnded(); }, 30s)) << transferee.process->output();
}

INSTANTIATE_TEST_SUITE_P(Phones, SipUaPhonesTransfer,
                         ::testing::Values(TransferCase{"baresipTransfersLinphonec", true, false},
                                           TransferCase{"linphonecTransfersBaresip", true, true},
                                           TransferCase{"baresipTransfersBaresip", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A transfer to a user with no phone fails: linphonec, the transferor, hears 100, then 404
// as the final NOTIFY, and its call goes on with media both ways. (baresip 1.0 hangs up
// after a failed transfer of its own.)
TEST_F(SipUaPhonesTest, failedBlindTransferKeepsTheCall)
{
    std::unique_ptr<PeerProcess> caller;
    std::unique_ptr<PeerProcess> callee;
    ASSERT_NO_FATAL_FAILURE(startTalkingCall(caller, callee));

    callee->send("transfer sip:103@" + kDomain);
    EXPECT_TRUE(waitFor([&] { return Vantrel::e2e::notifiedCodes(linphonecLog("102")) == "100,404"; }, 30s))
        << Vantrel::e2e::notifiedCodes(linphonecLog("102")) << "\n"
        << Vantrel::e2e::statusLines(linphonecLog("102"));
    const std::size_t callerMark = caller->output().size();
    const std::size_t calleeMark = linphonecLog("102").size();
    EXPECT_TRUE(waitFor([&] { return Vantrel::e2e::baresipTalking(caller->output(), callerMark); }, 30s))
        << caller->output().substr(callerMark);
    EXPECT_TRUE(waitFor([&] { return linphonecTalking(linphonecLog("102"), calleeMark); }, 30s)) << callee->output();
    EXPECT_EQ(Vantrel::e2e::baresipCallsEnded(caller->output()), 0U);
    EXPECT_FALSE(linphonecCallEnded(*callee)) << callee->output();
}

// A SIPp transferor calls linphonec 102 and REFERs it to baresip 103 with Refer-Sub: false:
// it gets 202 with Refer-Sub: false and no NOTIFY, and hangs up while 103 still rings;
// linphonec, left alone, is brought to 103 once 103 answers, and the two send each other
// their tones.
TEST_F(SipUaPhonesTest, transferWithoutSubscriptionOutlivesTheTransferor)
{
    auto transferee = linphonec("102", "udp", passwordOf("102"), {"-a"});
    ASSERT_TRUE(transferee->started()) << "linphonec is missing: the test command installs it";
    auto target = baresip("103", "udp", passwordOf("103"));
    ASSERT_TRUE(target->started()) << "baresip is missing: the test command installs it";
    ASSERT_TRUE(registeredOver("102", sip::TransportType::Udp)) << transferee->output();
    ASSERT_TRUE(registeredOver("103", sip::TransportType::Udp)) << target->output();

    sip::test::ChildProcess transferor(
        {sip::test::kSipp, "-sf", std::string(VT_SOURCE_DIR) + "/tests/sip/data/transfer_no_sub_uac.xml", "-s", "102",
         "-key", "target", "103", "-m", "1", "-p", std::to_string(sip::test::freePort()), "-mp",
         std::to_string(sip::test::freePort()), "-nostdin", "-timeout", "60s", "-timeout_error",
         "127.0.0.1:" + std::to_string(mUa->ports().at("UDP"))},
        false);
    EXPECT_EQ(transferor.wait(), 0) << "SIPp (sip-tester, the test command installs it) saw no 202 with Refer-Sub: "
                                       "false, or a NOTIFY";
    ASSERT_TRUE(waitFor([&] { return target->output().find("Incoming call from") != std::string::npos; }, 30s))
        << target->output();
    EXPECT_FALSE(linphonecCallEnded(*transferee)) << transferee->output();
    target->send("/accept");
    ASSERT_TRUE(waitFor([&] { return Vantrel::e2e::baresipTalking(target->output()); }, 30s)) << target->output();
    EXPECT_TRUE(waitFor([&] { return linphonecTalking(linphonecLog("102"), 0); }, 30s)) << transferee->output();
    EXPECT_FALSE(linphonecCallEnded(*transferee)) << transferee->output();
    target->send("/hangup");
    EXPECT_TRUE(waitFor([&] { return linphonecCallEnded(*transferee); }, 30s)) << transferee->output();
}

} // namespace
