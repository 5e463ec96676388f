// The welcome mail of a new extension, received by a real SMTP server: who gets
// it, how the sender signs in, which transport it announces, its language and
// addressee, and when none is sent.

#include "tests/gateway/GatewayWorld.hpp"

#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/persistence/Persistence.hpp"

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMailUser = "mailer";
constexpr const char* kMailPassword = "Mail-Secret-Pw1";

/// The cases share one gateway: each starts with no transport (a mail names the one it
/// finds) and ends its sink, so the next case counts only its own mails and commands, and
/// a mail still held by a stalled sink fails at once instead of holding the gateway's
/// single mail worker (and its stop) for the mailer's wait limit.
class WelcomeMailRoutes : public GatewayTest {
protected:
    void SetUp() override
    {
        GatewayTest::SetUp();
        if (HasFatalFailure())
            return;
        std::vector<TransportKey> transports;
        ASSERT_EQ(world().dao().listAllTransports(transports), DaoResult::Ok);
        for (const auto& transport : transports)
            ASSERT_EQ(world().dao().deleteTransport(transport.protocol, transport.port), DaoResult::Ok);
    }
    void TearDown() override
    {
        if (sWorld)
            world().stopSmtp();
    }

    /// A tenant whose mail server is the sink; "extra" tenant members may follow.
    static std::string mailTenant(const std::string& name, std::int32_t port, const std::string& extra = {})
    {
        const std::string token = createTenant(
            name, "Mail-Tenant-Pw1",
            R"("mail_server":{"smtp_server":"127.0.0.1","smtp_server_port":)" + std::to_string(port) +
                R"(,"smtp_passwd":")" + kMailUser + R"(","password_for_smtp_server":")" + kMailPassword +
                R"(","smtp_reply_addr":"pbx@example.test"})" + (extra.empty() ? "" : "," + extra));
        Persistence db;
        EXPECT_EQ(db.init(world().dbSettings()), 0);
        EXPECT_EQ(db.updateTenantDomain(name, name + ".example.test"), PersistenceResult::Ok);
        TenantInfo row;
        row.update_profile = false;
        EXPECT_EQ(world().dao().getTenant(name, row), DaoResult::Ok);
        EXPECT_EQ(world().dao().updateTenant(name, row), DaoResult::Ok);
        return token;
    }

    static void addTransport(const std::string& protocol, std::int32_t port)
    {
        TransportInfo transport;
        transport.protocol = protocol;
        transport.port = port;
        ASSERT_EQ(world().dao().createTransport(transport), DaoResult::Ok);
    }

    static HttpReply create(const std::string& token, const std::string& members)
    {
        return post("/api/extensions/create", withToken(token, members));
    }

    static std::vector<test::ReceivedMail> waitMails(test::SmtpTestServer& sink, std::size_t count)
    {
        std::vector<test::ReceivedMail> mails;
        EXPECT_TRUE(eventually([&] {
            mails = sink.mails();
            return mails.size() >= count;
        }, 30s)) << world().gateway().consoleOutput();
        return mails;
    }
};

TEST_F(WelcomeMailRoutes, announcesUdpToTheOwnerInEnglish)
{
    auto& sink = world().startSmtp({"--user", kMailUser, "--password", kMailPassword, "--mechs", "LOGIN PLAIN"});
    addTransport("TLS", 5061);
    addTransport("udp", 5060);
    const std::string tenant = mailTenant("mailen", sink.port());
    ASSERT_EQ(create(tenant, R"("extension_number":"101","password":"Sip-Secret-101",)"
                             R"("profile":{"first_name":"Ada","last_name":"Byron","email":"ada@example.test"})")
                  .status,
              200);
    const auto mails = waitMails(sink, 1);
    ASSERT_EQ(mails.size(), 1u);
    const auto& mail = mails[0];
    EXPECT_NE(mail.meta.find(R"("rcpt_tos": ["ada@example.test"])"), std::string::npos) << mail.meta;
    EXPECT_NE(mail.meta.find(R"("authenticated": true)"), std::string::npos) << mail.meta;
    EXPECT_NE(mail.content.find("Subject: Extension information\r\n"), std::string::npos) << mail.content;
    EXPECT_NE(mail.content.find("charset=\"UTF-8\""), std::string::npos) << mail.content;
    EXPECT_NE(mail.text.find("Dear Ada Byron\xEF\xBC\x8C\r\n\t\tCongratulations!"), std::string::npos)
        << mail.text;
    EXPECT_NE(mail.text.find("Port: 5060\r\n\t\tProtocol: UDP\r\n\t\tSIP Domain: mailen.example.test\r\n\t\t"
                             "Username: 101"),
              std::string::npos)
        << mail.text;
    EXPECT_EQ(mail.text.find("Sip-Secret-101"), std::string::npos) << "no password in the mail";
    EXPECT_EQ(mail.content.find("Sip-Secret-101"), std::string::npos);
    // Nor the SMTP password in the program's output.
    EXPECT_EQ(world().gateway().consoleOutput().find(kMailPassword), std::string::npos);
}

// A stored SMTP port above 65535 names no TCP port: cut to 16 bits it would be the
// sink's. The mail queued after it, on the same single worker, proves it was dropped.
TEST_F(WelcomeMailRoutes, smtpPortAboveTheTcpRangeSendsNothing)
{
    auto& sink = world().startSmtp({"--user", kMailUser, "--password", kMailPassword});
    addTransport("UDP", 5060);
    const std::string wrapped = mailTenant("mailwrap", static_cast<std::int32_t>(sink.port()) + 65536);
    const std::string tenant = mailTenant("mailkept", sink.port());
    ASSERT_EQ(create(wrapped, R"("extension_number":"104","password":"Sip-Secret-104","profile":{"email":"w@example.test"})")
                  .status,
              200);
    ASSERT_EQ(create(tenant, R"("extension_number":"105","password":"Sip-Secret-105","profile":{"email":"k@example.test"})")
                  .status,
              200);
    const auto mails = waitMails(sink, 1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].meta.find(R"("rcpt_tos": ["k@example.test"])"), std::string::npos) << mails[0].meta;
}

TEST_F(WelcomeMailRoutes, chineseForTheRegionChinaAndTheLastNameAlone)
{
    auto& sink = world().startSmtp({"--user", kMailUser, "--password", kMailPassword});
    addTransport("WSS", 443);
    const std::string tenant = mailTenant("mailcn", sink.port(), R"("profile":{"region":"china"})");
    ASSERT_EQ(create(tenant, R"("extension_number":"102","password":"Sip-Secret-102",)"
                             R"("profile":{"last_name":"Smith","email":"smith@example.test"})")
                  .status,
              200);
    const auto mails = waitMails(sink, 1);
    ASSERT_EQ(mails.size(), 1u);
    const auto& text = mails[0].text;
    EXPECT_NE(text.find("\xE4\xBA\xB2\xE7\x88\xB1\xE7\x9A\x84  Smith\xEF\xBC\x8C"), std::string::npos) << text;
    EXPECT_NE(text.find("443"), std::string::npos);
    EXPECT_NE(text.find("WSS"), std::string::npos);
}

TEST_F(WelcomeMailRoutes, addresseeWithoutANameIsTheNumber)
{
    auto& sink = world().startSmtp({"--user", kMailUser, "--password", kMailPassword});
    addTransport("TCP", 5070);
    const std::string tenant = mailTenant("mailnum", sink.port());
    ASSERT_EQ(create(tenant, R"("extension_number":"103","password":"Sip-Secret-103","profile":{"email":"n@example.test"})")
                  .status,
              200);
    const auto mails = waitMails(sink, 1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].text.find("Dear 103\xEF\xBC\x8C"), std::string::npos) << mails[0].text;
    EXPECT_NE(mails[0].text.find("Protocol: TCP"), std::string::npos);
}

// Without an address, a mail server or a transport nothing goes out; a later
// mail that does go out proves the earlier ones were not just slow.
TEST_F(WelcomeMailRoutes, noneWithoutAddressMailServerOrTransport)
{
    auto& sink = world().startSmtp({"--user", kMailUser, "--password", kMailPassword});
    const std::string tenant = mailTenant("mailnone", sink.port());
    ASSERT_EQ(create(tenant, R"("extension_number":"104","password":"Sip-Pw-104","profile":{"email":"a@example.test"})")
                  .status,
              200);
    ASSERT_EQ(create(tenant, R"("extension_number":"105","password":"Sip-Pw-105")").status, 200);
    const std::string plain = createTenant("mailplain", "Mail-Plain-Pw1");
    addTransport("UDP", 5060);
    ASSERT_EQ(create(plain, R"("extension_number":"106","password":"Sip-Pw-106","profile":{"email":"b@example.test"})")
                  .status,
              200);
    ASSERT_EQ(create(tenant, R"("extension_number":"107","password":"Sip-Pw-107","profile":{"email":"c@example.test"})")
                  .status,
              200);
    const auto mails = waitMails(sink, 1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].meta.find("c@example.test"), std::string::npos) << mails[0].meta;
    EXPECT_EQ(sink.mailCommands(), 1);
}

TEST_F(WelcomeMailRoutes, aStalledMailServerDelaysNoAnswer)
{
    auto& sink = world().startSmtp({"--silent"});
    addTransport("UDP", 5060);
    const std::string tenant = mailTenant("mailstall", sink.port());
    for (const char* number : {"108", "109", "110"}) {
        const auto reply = create(tenant, std::string(R"("extension_number":")") + number +
                                              R"(","password":"Sip-Pw-1","profile":{"email":"s@example.test"})");
        EXPECT_EQ(reply.status, 200) << reply.body;
    }
    EXPECT_TRUE(eventually([&] { return sink.silentConnections() >= 1; }, 30s));
    EXPECT_EQ(get("/api/extensions/show?access_token=" + tenant + "&extension_number=110").status, 200);
}

} // namespace
} // namespace Vantrel::e2e
