#include "VtTestPaths.hpp"
#include "sip/tests/support/IoLoop.hpp"
#include "sip/tests/support/SipUaTestBed.hpp"
#include "sip/dum/PublicationPersistenceManager.hpp"
#include "sip/tools/vt_sip_ua/EventAgent.hpp"
#include "sip/tools/vt_sip_ua/SipUa.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace sip {
namespace {

using test::freePort;
using test::scenario;
using test::Sipp;
using test::TlsTunnel;

/// How the SIPp peers reach the test application: its UDP port, its TCP port (SIPp's
/// -t t1), or its TLS port through stunnel4 (Debian's SIPp has no TLS): a client tunnel
/// to our TLS port, and a server tunnel in front of each SIPp that we send requests to.
enum class Transport { Udp, Tcp, Tls };
struct TransportCase {
    Transport transport;
};
std::ostream& operator<<(std::ostream& os, const TransportCase& c)
{
    return os << (c.transport == Transport::Udp ? "udp" : c.transport == Transport::Tcp ? "tcp" : "tls");
}

/// The registrar, B2BUA and event agent with UDP, TCP and TLS listeners, and SIPp peers
/// over one transport. Every scenario names itself in its Contacts as [me].
/// Thread: the test thread.
class SipUaTransportTest : public ::testing::Test {
protected:
    [[nodiscard]] virtual Transport transport() const = 0;
    void SetUp() override
    {
        SipUaSettings s;
        ASSERT_TRUE(test::prepareSipUa(mCert, {"alice", "bob", "carol", "dave"}, s));
        s.tcpPort = 0;
        s.mailboxes = {"carol@127.0.0.1=2/5"};
        mUa = std::make_unique<SipUa>(s);
        ASSERT_EQ(mUa->start(), SipUaResult::Ok);
        mUdpTarget = "127.0.0.1:" + std::to_string(mUa->ports().at("UDP"));
        switch (transport()) {
        case Transport::Udp: mTarget = mUdpTarget; break;
        case Transport::Tcp: mTarget = "127.0.0.1:" + std::to_string(mUa->ports().at("TCP")); break;
        case Transport::Tls: {
            auto tunnel = readyTunnel(mUa->ports().at("TLS"), false);
            ASSERT_TRUE(tunnel) << "stunnel4 did not start";
            mTarget = "127.0.0.1:" + std::to_string(tunnel->port());
            mTunnels.push_back(std::move(tunnel));
            break;
        }
        }
    }
    void TearDown() override
    {
        if (mUa)
            mUa->stop();
        mTunnels.clear();
        mCert.remove();
    }

    /// A tunnel to port that accepts connections (another when its port was taken meanwhile).
    std::unique_ptr<TlsTunnel> readyTunnel(std::uint16_t port, bool server) const
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            auto t = server ? std::make_unique<TlsTunnel>(mCert.folder, port, mCert.certificate, mCert.key)
                            : std::make_unique<TlsTunnel>(mCert.folder, port);
            if (t->ready())
                return t;
        }
        return nullptr;
    }

    /// One SIPp peer: its port, and the host, port and transport that reach it ([me]).
    /// Over TCP and TLS a peer that starts the exchange asks with "ob" (RFC 5626) for our
    /// requests on its own connection; one we call (a callee) is reached on a connection
    /// we open, over TLS through a tunnel in front of it.
    struct Peer {
        std::uint16_t port = 0;
        std::string me;
    };
    Peer peer(bool callee = false)
    {
        Peer p;
        p.port = freePort();
        const std::string own = "127.0.0.1:" + std::to_string(p.port);
        switch (transport()) {
        case Transport::Udp: p.me = own; break;
        case Transport::Tcp: p.me = own + ";transport=tcp" + (callee ? "" : ";ob"); break;
        case Transport::Tls:
            if (!callee)
                p.me = own + ";transport=tls;ob";
            else if (auto tunnel = readyTunnel(p.port, true)) {
                p.me = "127.0.0.1:" + std::to_string(tunnel->port()) + ";transport=tls";
                mTunnels.push_back(std::move(tunnel));
            }
            break;
        }
        return p;
    }
    /// SIPp running file as `who`, over the case's transport, with extra arguments;
    /// callers (remote given) reach the application.
    std::unique_ptr<Sipp> sipp(const std::string& file, const Peer& who, std::vector<std::string> extra = {},
                               bool toApplication = true)
    {
        std::vector<std::string> args{"-sf", scenario(file), "-m", "1", "-p", std::to_string(who.port), "-key", "me",
                                      who.me};
        if (transport() != Transport::Udp)
            args.insert(args.end(), {"-t", "t1"});
        args.insert(args.end(), extra.begin(), extra.end());
        if (toApplication)
            args.push_back(mTarget);
        return std::make_unique<Sipp>(args);
    }
    /// A SIPp that only answers: registered for user (over UDP) with the contact that
    /// reaches it over the case's transport.
    std::unique_ptr<Sipp> callee(const std::string& file, const std::string& user)
    {
        const Peer who = peer(true);
        auto process = sipp(file, who, {}, false);
        Sipp reg({"-sf", scenario("register_contact.xml"), "-s", user, "-au", user, "-ap", "secret", "-key", "contact",
                  "sip:" + user + "@" + who.me, "-m", "1", "-p", std::to_string(freePort()), mUdpTarget});
        EXPECT_EQ(reg.wait(), 0) << "registering " << user;
        return process;
    }

    test::TestCertificate mCert;
    std::unique_ptr<SipUa> mUa;
    std::string mUdpTarget;
    std::string mTarget;
    std::vector<std::unique_ptr<TlsTunnel>> mTunnels;
};

class SipUaEventTest : public SipUaTransportTest, public ::testing::WithParamInterface<TransportCase> {
protected:
    [[nodiscard]] Transport transport() const override { return GetParam().transport; }
};

TEST_P(SipUaEventTest, presenceOfARegisteredUserAndRefusedSubscriptions)
{
    {
        Sipp reg({"-sf", scenario("register_contact.xml"), "-s", "bob", "-au", "bob", "-ap", "secret", "-key", "contact",
                  "sip:bob@127.0.0.1:" + std::to_string(freePort()), "-m", "1", "-p", std::to_string(freePort()),
                  mUdpTarget});
        ASSERT_EQ(reg.wait(), 0);
    }
    auto watcher = sipp("subscribe_presence.xml", peer(), {"-s", "bob"});
    EXPECT_EQ(watcher->wait(), 0);
}

TEST_P(SipUaEventTest, publicationInitialRefreshModifyRemoveAndRefusals)
{
    auto publisher = sipp("publish.xml", peer(), {"-s", "dave"});
    EXPECT_EQ(publisher->wait(), 0);
    EXPECT_TRUE(mUa->dum().publications().getDocuments("presence", "dave@127.0.0.1").empty());
}

TEST_P(SipUaEventTest, watcherIsNotifiedOfEachPublishedChangeThenRefreshesAndEnds)
{
    // Dave has no binding: his presence is what the second peer publishes.
    auto watcher = sipp("presence_watcher.xml", peer(), {"-s", "dave"});
    ASSERT_TRUE(mUa->subscriptions().waitFor("presence", "dave@127.0.0.1", 1, std::chrono::seconds(30)));
    auto publisher = sipp("publish_changes.xml", peer(), {"-s", "dave"});
    EXPECT_EQ(publisher->wait(), 0);
    EXPECT_EQ(watcher->wait(), 0);
}

TEST_P(SipUaEventTest, dialogWatcherSeesEachStateOfACallToTheUser)
{
    auto phone = callee("ring_answer.xml", "bob");
    auto watcher = sipp("dialog_watcher.xml", peer(), {"-s", "bob"});
    ASSERT_TRUE(mUa->subscriptions().waitFor("dialog", "bob@127.0.0.1", 1, std::chrono::seconds(30)));
    auto caller = sipp("call_hangup.xml", peer(), {"-s", "bob"});
    EXPECT_EQ(caller->wait(), 0);
    EXPECT_EQ(phone->wait(), 0);
    EXPECT_EQ(watcher->wait(), 0);
}

TEST_P(SipUaEventTest, messageSummaryIsNotifiedWhenCountsChange)
{
    auto phone = sipp("subscribe_mwi.xml", peer(), {"-s", "carol"});
    ASSERT_TRUE(mUa->subscriptions().waitFor("message-summary", "carol@127.0.0.1", 1, std::chrono::seconds(30)));
    mUa->events()->setMailbox("carol@127.0.0.1", EventAgent::Mailbox{0, 7});
    EXPECT_EQ(phone->wait(), 0);
}

TEST_P(SipUaEventTest, messageRelayedToTheRegisteredContactWithItsAnswer)
{
    // One callee per user: each has a single registered contact.
    for (const auto& [user, uas, uac] : {std::tuple{"bob", "message_uas.xml", "message_uac.xml"},
                                         std::tuple{"alice", "message_uas_busy.xml", "message_uac_busy.xml"}}) {
        auto receiver = callee(uas, user);
        auto sender = sipp(uac, peer(), {"-s", user});
        EXPECT_EQ(sender->wait(), 0) << uac;
        EXPECT_EQ(receiver->wait(), 0) << uas;
    }
}

TEST_P(SipUaEventTest, messageAndInfoInACallReachTheOtherPartyInItsDialogWithTheirAnswers)
{
    auto phone = callee("answer_message.xml", "bob");
    auto caller = sipp("call_message.xml", peer(), {"-s", "bob"});
    EXPECT_EQ(caller->wait(), 0);
    EXPECT_EQ(phone->wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, SipUaEventTest,
                         ::testing::Values(TransportCase{Transport::Udp}, TransportCase{Transport::Tcp},
                                           TransportCase{Transport::Tls}),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

/// A transfer through the B2BUA: the transferor's scenario with its arguments ("{app}"
/// stands for the application's address), bob answering as transferee, and carol as
/// target when the transfer reaches one.
struct TransferCase {
    std::string name;
    std::string transferor;
    std::vector<std::string> args;
    std::string transferee;
    std::string target;   // "": nobody is called
};
std::ostream& operator<<(std::ostream& os, const TransferCase& c) { return os << c.name; }

class SipUaTransferTest : public SipUaTransportTest,
                          public ::testing::WithParamInterface<std::tuple<TransportCase, TransferCase>> {
protected:
    [[nodiscard]] Transport transport() const override { return std::get<0>(GetParam()).transport; }
};

TEST_P(SipUaTransferTest, endsAsTheScenariosExpect)
{
    const TransferCase& c = std::get<1>(GetParam());
    auto transferee = callee(c.transferee, "bob");
    auto target = c.target.empty() ? nullptr : callee(c.target, "carol");
    std::vector<std::string> args{"-s", "bob"};
    for (std::string arg : c.args) {
        if (const auto at = arg.find("{app}"); at != std::string::npos)
            arg.replace(at, 5, mTarget);
        args.push_back(std::move(arg));
    }
    auto transferor = sipp(c.transferor, peer(), args);
    EXPECT_EQ(transferor->wait(), 0) << c.transferor;
    if (target) {
        EXPECT_EQ(target->wait(), 0) << c.target;
    }
    EXPECT_EQ(transferee->wait(), 0) << c.transferee;
}

INSTANTIATE_TEST_SUITE_P(
    Transports, SipUaTransferTest,
    ::testing::Combine(
        ::testing::Values(TransportCase{Transport::Udp}, TransportCase{Transport::Tcp}, TransportCase{Transport::Tls}),
        ::testing::Values(
            // The target's offer (in its 200 to our offerless INVITE) reaches the transferee
            // in a re-INVITE, the transferee's answer the target in the ACK.
            TransferCase{"blind", "transferor_blind.xml", {"-key", "target", "carol"}, "transferee.xml",
                         "target_late.xml"},
            // The same transfer asked for from outside the call, naming it in Target-Dialog
            // (after REFERs naming none or no call of ours are refused 400 and 481).
            TransferCase{"outsideTheCall", "transferor_tdialog.xml", {"-key", "target", "carol"}, "transferee.xml",
                         "target_late.xml"},
            TransferCase{"blindWithoutSubscription", "transferor_nosub.xml", {"-key", "target", "carol"},
                         "transferee.xml", "target_late.xml"},
            // A 200 without offer fails the transfer (488); the call stays and the next
            // REFER in it is taken (its NOTIFY says 404, not a 603 to the REFER).
            TransferCase{"targetWithoutOffer", "transferor_refused.xml", {"-key", "refer_to", "sip:carol@{app}"},
                         "answer.xml", "target_no_offer.xml"},
            // Carol, called and held by the transferor, is joined to bob: bob gets her
            // description sendrecv, she his; the transferor hears NOTIFY 200 and BYE on
            // both calls. One Call-ID for both of its dialogs, without '@' to go
            // unescaped in Replaces.
            TransferCase{"attended",
                         "transferor_attended.xml",
                         {"-key", "target", "carol", "-cid_str", "attended-%u-%p"},
                         "transferee.xml",
                         "target_attended.xml"},
            // A Replaces naming no dialog of ours: NOTIFY 481, and the call goes on.
            TransferCase{"attendedToAnUnknownDialog",
                         "transferor_refused.xml",
                         {"-key", "refer_to", "sip:carol@{app}?Replaces=nosuchcall%3Bto-tag%3Dx%3Bfrom-tag%3Dy"},
                         "answer.xml",
                         ""})),
    [](const auto& info) {
        return std::get<1>(info.param).name + "_" + ::testing::PrintToString(std::get<0>(info.param));
    });

} // namespace
} // namespace sip
