/*
 * Runs CSmtp and the smtp* facade against a local SmtpTestServer and checks both sides: the error
 * code and trace at the client, and the commands and mails recorded at the server. The SmtpClient
 * fixture owns the folder, certificates, server and trace that a test shares with its helpers.
 * Order matters: the server is started first, since compose reads its port and trusts the test CA
 * only if certificates were made by then. The parameterized suites run one body over tables of
 * deliveries, refusals and attachments; the single tests cover headers, body encoding, size and
 * time limits, session reuse and the facade.
 */
#include "common/crypto/Base64.hpp"
#include "common/smtp/CSmtp.hpp"
#include "common/smtp/SmtpMailer.hpp"
#include "common/smtp/tests/SmtpTestServer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

namespace fs = std::filesystem;

namespace {

using Vantrel::CSmtp;
using Vantrel::SmtpError;
using Vantrel::SmtpSecurityType;
using Vantrel::test::ReceivedMail;
using Vantrel::test::SmtpTestServer;
using Vantrel::test::TempDir;
using Vantrel::test::TestCertificates;

// The account the test server accepts. No case hands it to the server as an argument, so a change
// here must agree with what the server expects by itself; refusal cases replace one half of the
// pair.
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "s3cret";

// Base of every server test here. A test calls startServer or startServerWithTls, then compose on
// its own CSmtp, then sends; the parameterized suites inherit the same helpers. GoogleTest builds
// a new fixture for each test, so no server, trace or certificate carries over.
class SmtpClient : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its folder.
        ASSERT_FALSE(mDir.path().empty());
        fs::create_directory(mDir.file("out"));
    }

    // Makes the certificates on the first call and returns the same set afterwards, so tests
    // without TLS skip that work. mCertsMade also tells compose that there is a CA to trust. The
    // check is an EXPECT because ASSERT macros cannot be used in a function that returns a value.
    const TestCertificates& certs()
    {
        if (!mCertsMade) {
            fs::create_directory(mDir.file("certs"));
            std::string error;
            mCertsMade = Vantrel::test::makeTestCertificates(mDir.file("certs"), mCerts, error);
            EXPECT_TRUE(mCertsMade) << error;
        }
        return mCerts;
    }

    // args is taken by value because the certificate options are appended to it. The tls flag adds
    // only the certificate and key; the caller must still pass "--tls" with the mode, as
    // startServerWithTls does. otherName picks a certificate issued for a different host, for the
    // cases in which the name check has to fail.
    SmtpTestServer& startServer(std::vector<std::string> args, bool tls = false, bool otherName = false)
    {
        if (tls) {
            const TestCertificates& c = certs();
            args.insert(args.end(), {"--cert", otherName ? c.otherNameCert : c.serverCert, "--key",
                                     otherName ? c.otherNameKey : c.serverKey});
        }
        mServer = std::make_unique<SmtpTestServer>(mDir.file("out"), args);
        // This only records the failure and returns, which is why callers follow up with
        // ASSERT_TRUE(mServer->running()) to stop the test.
        EXPECT_TRUE(mServer->running()) << "the test SMTP server did not start";
        return *mServer;
    }

    // tlsMode: "none", "starttls" or "implicit".
    SmtpTestServer& startServerWithTls(const std::string& tlsMode, const std::vector<std::string>& extra,
                                       bool otherName = false)
    {
        // The mode is passed for "none" too, but only the two encrypted modes ask startServer for
        // a certificate, so plain cases make none.
        std::vector<std::string> args = {"--tls", tlsMode};
        args.insert(args.end(), extra.begin(), extra.end());
        return startServer(args, tlsMode != "none", otherName);
    }

    // Fills the client with one complete, sendable mail; tests then override single settings. It
    // dereferences mServer, so a server must have been started. Settings made before this call are
    // overwritten, so overrides such as another login, host or trust store belong after it.
    void compose(CSmtp& c, SmtpSecurityType type = SmtpSecurityType::None)
    {
        c.setServer("127.0.0.1", mServer->port());
        c.setSecurityType(type);
        c.setLogin(kUser);
        c.setPassword(kPassword);
        // Without this the encrypted cases would fail, as the server's certificate comes from the
        // test CA. Because the flag is read here, the TLS server has to be started before compose.
        if (mCertsMade) {
            c.setTrustStore(mCerts.caFile);
        }
        c.setSenderName("Vantrel PBX");
        c.setSenderMail("pbx@tenant.example");
        c.setSubject("Greetings");
        ASSERT_EQ(c.addRecipient("bob@example.com"), SmtpError::Ok);
        // One message line that holds a line break and a tab: it must arrive as two body lines
        // with the tab kept, followed by one added CR LF.
        c.addMessageLine("Hello Bob,\r\n\tyou have a new voicemail.");
        // The sink captures the fixture. That holds because a test's client is a local of the test
        // body and is gone before mTrace is destroyed.
        c.setTraceSink([this](std::string_view text) { mTrace.append(text); });
    }

    // Never a password, in clear or in Base64, in anything the client reports.
    void expectNoSecretInTrace() const
    {
        EXPECT_EQ(mTrace.find(kPassword), std::string::npos);
        EXPECT_EQ(mTrace.find(Vantrel::base64Encode(kPassword)), std::string::npos);
        // The PLAIN argument is Base64 over login and password together, so the search for the
        // password's own Base64 would miss it. The blank after PLAIN matters: it matches the
        // command with an argument, not a line that ends after the mechanism's name.
        EXPECT_EQ(mTrace.find("AUTH PLAIN "), std::string::npos);
    }

    // Declared first and so destroyed last: mServer, which writes to a folder inside it, goes
    // before it.
    TempDir mDir{"smtp"};
    TestCertificates mCerts;
    bool mCertsMade = false;
    std::unique_ptr<SmtpTestServer> mServer;
    std::string mTrace;
};

// Plain text search for the key, a colon, one blank and the value, so value must be spelled as
// JSON: strings bring their own quotes, as in "\"LOGIN\"", while true and false stand bare. Only
// the beginning of the value is compared; closing quotes or brackets in the argument make the
// match exact.
bool metaSays(const ReceivedMail& mail, const std::string& key, const std::string& value)
{
    return mail.meta.find("\"" + key + "\": " + value) != std::string::npos;
}

// The body as sent, without the empty line that precedes the end-of-data mark.
std::string bodyOf(const std::string& content)
{
    // The first empty line ends the header. For "A: b\r\n\r\nHi\r\n\r\n" (14 bytes) at is 4, so
    // the body starts at 8 and has 14 - 4 - 6 = 4 bytes, "Hi\r\n"; the 6 is the 4-byte separator
    // and the last CR LF. Content too short for both, or without the final CR LF, gives a marker
    // text that no expected body equals.
    const auto at = content.find("\r\n\r\n");
    if (at == std::string::npos || content.size() < at + 6 || content.compare(content.size() - 2, 2, "\r\n") != 0) {
        return "(malformed)";
    }
    return content.substr(at + 4, content.size() - at - 6);
}

// One server setup and the delivery it must lead to. serverTls is what the server does and type is
// what the client asks for; in this table they agree. The name becomes part of the test's name, so
// it must be unique and consist of letters and digits.
struct DeliveryCase {
    const char* name;
    const char* serverTls;  // none, starttls, implicit
    SmtpSecurityType type;
    std::vector<std::string> serverArgs;
    const char* mechanism;  // the one used; "" for none
};

// Lets GoogleTest print a failing case by its name instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& os, const DeliveryCase& c)
{
    return os << c.name;
}

class SmtpDelivery : public SmtpClient, public testing::WithParamInterface<DeliveryCase> {};

// Checks the session from the server's side: whether it was encrypted, which mechanism logged in,
// and what sender and body arrived. This way a client that sent the mail but fell back to plain
// text or to another mechanism still fails.
TEST_P(SmtpDelivery, mailArrivesAuthenticatedAsOffered)
{
    const DeliveryCase& c = GetParam();
    startServerWithTls(c.serverTls, c.serverArgs);
    ASSERT_TRUE(mServer->running());

    CSmtp client;
    compose(client, c.type);
    ASSERT_EQ(client.sendMail(), SmtpError::Ok) << client.replyCode();
    // Ending the session before the checks lets the search for secrets cover the trace of the
    // session's end as well.
    client.disconnectServer();

    const auto mails = mServer->mails();
    ASSERT_EQ(mails.size(), 1u);
    // Keep and None both count as unencrypted here.
    const bool encrypted = c.type == SmtpSecurityType::StartTls || c.type == SmtpSecurityType::Tls;
    EXPECT_TRUE(metaSays(mails[0], "tls", encrypted ? "true" : "false")) << mails[0].meta;
    // An empty mechanism stands for delivery without a login; the meta text must then read
    // "mechanism": "" and "authenticated": false, although compose did set a login and password.
    const bool authenticated = std::string(c.mechanism).size() > 0;
    EXPECT_TRUE(metaSays(mails[0], "authenticated", authenticated ? "true" : "false")) << mails[0].meta;
    EXPECT_TRUE(metaSays(mails[0], "mechanism", "\"" + std::string(c.mechanism) + "\"")) << mails[0].meta;
    EXPECT_TRUE(metaSays(mails[0], "mail_from", "\"pbx@tenant.example\"")) << mails[0].meta;
    // The CR LF in front ties the match to the start of a header line. It works because Subject is
    // not the first header.
    EXPECT_NE(mails[0].content.find("\r\nSubject: Greetings\r\n"), std::string::npos);
    EXPECT_EQ(bodyOf(mails[0].content), "Hello Bob,\r\n\tyou have a new voicemail.\r\n");
    expectNoSecretInTrace();
}

// Offers all four mechanisms in one blank-separated argument. The cases that use it expect LOGIN,
// so they pin down the client's order of preference.
const std::vector<std::string> kAll = {"--mechs", "LOGIN PLAIN CRAM-MD5 DIGEST-MD5"};

// Beyond one case per mechanism and encryption mode, the table holds the odd server answers: 251
// to RCPT TO counts as accepted, "AUTH=LOGIN" is read like "AUTH LOGIN", an empty realm does not
// stop DIGEST-MD5, and a server without AUTH still gets the mail. keepMeansPlain shows that Keep
// on a client that has not connected yet gives an unencrypted session.
INSTANTIATE_TEST_SUITE_P(Servers, SmtpDelivery, testing::Values(
    DeliveryCase{"plainPrefersLogin", "none", SmtpSecurityType::None, kAll, "LOGIN"},
    DeliveryCase{"plainPlain", "none", SmtpSecurityType::None, {"--mechs", "PLAIN"}, "PLAIN"},
    DeliveryCase{"recipientTakenForForwarding", "none", SmtpSecurityType::None,
                 {"--rcpt-reply", "251 User not local; will forward"}, "LOGIN"},
    DeliveryCase{"plainCramMd5", "none", SmtpSecurityType::None, {"--mechs", "CRAM-MD5"}, "CRAM-MD5"},
    DeliveryCase{"plainDigestMd5", "none", SmtpSecurityType::None, {"--mechs", "DIGEST-MD5"}, "DIGEST-MD5"},
    DeliveryCase{"plainDigestMd5WithoutRealm", "none", SmtpSecurityType::None,
                 {"--mechs", "DIGEST-MD5", "--realm", ""}, "DIGEST-MD5"},
    DeliveryCase{"authEqualsForm", "none", SmtpSecurityType::None, {"--mechs", "LOGIN", "--auth-line", "AUTH=LOGIN"},
                 "LOGIN"},
    DeliveryCase{"serverWithoutAuth", "none", SmtpSecurityType::None, {"--no-auth"}, ""},
    DeliveryCase{"keepMeansPlain", "none", SmtpSecurityType::Keep, kAll, "LOGIN"},
    DeliveryCase{"startTlsLogin", "starttls", SmtpSecurityType::StartTls, {"--mechs", "LOGIN"}, "LOGIN"},
    DeliveryCase{"startTlsPlain", "starttls", SmtpSecurityType::StartTls, {"--mechs", "PLAIN"}, "PLAIN"},
    DeliveryCase{"startTlsCramMd5", "starttls", SmtpSecurityType::StartTls, {"--mechs", "CRAM-MD5"}, "CRAM-MD5"},
    DeliveryCase{"startTlsDigestMd5", "starttls", SmtpSecurityType::StartTls, {"--mechs", "DIGEST-MD5"},
                 "DIGEST-MD5"},
    DeliveryCase{"startTlsWithoutAuth", "starttls", SmtpSecurityType::StartTls, {"--no-auth"}, ""},
    // Text an attacker slips in behind the 220 to STARTTLS must not answer the EHLO sent over TLS.
    DeliveryCase{"startTlsIgnoresTextSentInTheClear", "starttls", SmtpSecurityType::StartTls,
                 {"--mechs", "LOGIN", "--starttls-inject", "554 5.7.0 injected in the clear"}, "LOGIN"},
    DeliveryCase{"tlsLogin", "implicit", SmtpSecurityType::Tls, {"--mechs", "LOGIN"}, "LOGIN"},
    DeliveryCase{"tlsPlain", "implicit", SmtpSecurityType::Tls, {"--mechs", "PLAIN"}, "PLAIN"},
    DeliveryCase{"tlsCramMd5", "implicit", SmtpSecurityType::Tls, {"--mechs", "CRAM-MD5"}, "CRAM-MD5"},
    DeliveryCase{"tlsDigestMd5", "implicit", SmtpSecurityType::Tls, {"--mechs", "DIGEST-MD5"}, "DIGEST-MD5"},
    DeliveryCase{"tlsWithoutAuth", "implicit", SmtpSecurityType::Tls, {"--no-auth"}, ""}),
    [](const testing::TestParamInfo<DeliveryCase>& info) { return std::string(info.param.name); });

// One setup that must fail, with the exact code expected. The two flags come last and default to
// false, so most entries leave them out: otherNameCert changes the server's certificate,
// trustStranger the CA the client trusts.
struct RefusalCase {
    const char* name;
    const char* serverTls;
    SmtpSecurityType type;
    std::vector<std::string> serverArgs;
    const char* login;
    const char* password;
    SmtpError expected;
    bool otherNameCert = false;
    bool trustStranger = false;
};

std::ostream& operator<<(std::ostream& os, const RefusalCase& c)
{
    return os << c.name;
}

class SmtpRefusal : public SmtpClient, public testing::WithParamInterface<RefusalCase> {};

// Every case has to fail before MAIL FROM, which is why the command count must be 0 and not merely
// the mail list empty. The client must also have dropped the connection by itself, as no
// disconnect is called here.
TEST_P(SmtpRefusal, failsWithItsCodeAndSendsNoMail)
{
    const RefusalCase& c = GetParam();
    startServerWithTls(c.serverTls, c.serverArgs, c.otherNameCert);
    ASSERT_TRUE(mServer->running());

    CSmtp client;
    compose(client, c.type);
    client.setLogin(c.login);
    client.setPassword(c.password);
    // This has to follow compose, which sets the CA that does match. The stranger's file exists
    // only once certificates are made, so the flag makes sense only with an encrypted serverTls.
    if (c.trustStranger) {
        client.setTrustStore(mCerts.strangerCaFile);
    }
    EXPECT_EQ(client.sendMail(), c.expected);
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(mServer->mailCommands(), 0);
    EXPECT_TRUE(mServer->mails().empty());
    expectNoSecretInTrace();
}

// The same wrong password gives different codes by mechanism: BadLoginOrPassword for LOGIN and
// CRAM-MD5, AuthPlainRefused for PLAIN, DigestRefused for DIGEST-MD5. startTlsNotOffered makes
// sure that a client asked for STARTTLS gives up instead of going on in clear text. In the TLS
// rows a lone trailing true means a certificate for another name, and "false, true" means an
// unrelated CA.
INSTANTIATE_TEST_SUITE_P(Servers, SmtpRefusal, testing::Values(
    RefusalCase{"wrongPasswordLogin", "none", SmtpSecurityType::None, {"--mechs", "LOGIN"}, kUser, "wrong",
                SmtpError::BadLoginOrPassword},
    RefusalCase{"wrongPasswordPlain", "none", SmtpSecurityType::None, {"--mechs", "PLAIN"}, kUser, "wrong",
                SmtpError::AuthPlainRefused},
    RefusalCase{"wrongPasswordCramMd5", "none", SmtpSecurityType::None, {"--mechs", "CRAM-MD5"}, kUser, "wrong",
                SmtpError::BadLoginOrPassword},
    RefusalCase{"wrongPasswordDigestMd5", "none", SmtpSecurityType::None, {"--mechs", "DIGEST-MD5"}, kUser, "wrong",
                SmtpError::DigestRefused},
    RefusalCase{"onlyXoauth2Offered", "none", SmtpSecurityType::None, {"--auth-line", "AUTH XOAUTH2"}, kUser,
                kPassword, SmtpError::NoSupportedAuth},
    RefusalCase{"noLogin", "none", SmtpSecurityType::None, {}, "", kPassword, SmtpError::UndefinedLogin},
    RefusalCase{"noPassword", "none", SmtpSecurityType::None, {}, kUser, "", SmtpError::UndefinedPassword},
    RefusalCase{"startTlsNotOffered", "none", SmtpSecurityType::StartTls, {}, kUser, kPassword,
                SmtpError::StartTlsUnsupported},
    RefusalCase{"tlsUntrustedCa", "implicit", SmtpSecurityType::Tls, {}, kUser, kPassword, SmtpError::TlsFailed,
                false, true},
    RefusalCase{"tlsWrongName", "implicit", SmtpSecurityType::Tls, {}, kUser, kPassword, SmtpError::TlsFailed,
                true},
    RefusalCase{"startTlsUntrustedCa", "starttls", SmtpSecurityType::StartTls, {}, kUser, kPassword,
                SmtpError::TlsFailed, false, true},
    RefusalCase{"startTlsWrongName", "starttls", SmtpSecurityType::StartTls, {}, kUser, kPassword,
                SmtpError::TlsFailed, true}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(SmtpClient, tlsChecksTheHostNameGiven)
{
    startServer({"--tls", "implicit", "--no-auth"}, true);
    ASSERT_TRUE(mServer->running());
    CSmtp client;
    compose(client, SmtpSecurityType::Tls);
    // Replaces the address compose set; the port stays the same.
    client.setServer("localhost", mServer->port());
    EXPECT_EQ(client.sendMail(), SmtpError::Ok);
    EXPECT_EQ(mServer->mails().size(), 1u);
}

// An empty raw session proves that the client wrote nothing after the 554 greeting, neither EHLO
// nor QUIT. The reply code must still be readable after the connection is closed.
TEST_F(SmtpClient, greeting554ClosesWithoutQuit)
{
    startServer({"--raw-greeting", "554 5.3.2 no service"});
    ASSERT_TRUE(mServer->running());
    CSmtp client;
    compose(client);
    EXPECT_EQ(client.sendMail(), SmtpError::ServerNotResponding);
    EXPECT_EQ(client.replyCode(), 554);
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(mServer->rawSession(), "");
}

// The session text is compared whole, so it also rules out a second greeting attempt with HELO and
// a closing QUIT.
TEST_F(SmtpClient, reply530DuringConnectionClosesWithoutQuit)
{
    startServer({"--raw-ehlo-reply", "530 5.7.0 Must issue a STARTTLS command first"});
    ASSERT_TRUE(mServer->running());
    CSmtp client;
    compose(client);
    // Sets the name sent with EHLO, which makes the expected session text the same on every
    // machine.
    client.setLocalHostName("pbx.test.invalid");
    EXPECT_EQ(client.sendMail(), SmtpError::EhloRefused);
    EXPECT_EQ(mServer->rawSession(), "EHLO pbx.test.invalid\r\n");
}

// Sets each optional header once and checks its exact line. It also fixes the form of empty parts:
// an empty subject and an empty body each travel as a single blank, hence the two blanks after
// "Subject:" and the body " \r\n".
TEST_F(SmtpClient, headerBlockAndEmptyBody)
{
    startServer({"--no-auth"});
    ASSERT_TRUE(mServer->running());
    CSmtp client;
    compose(client);
    // This drops the recipients along with the text: bob is added again below and must appear only
    // once in the recipient list.
    client.clearMessage();
    client.setSubject("");
    client.setXMailer("Vantrel");
    client.setReplyTo("noreply@tenant.example");
    client.setPriority(2);
    client.setReadReceipt(true);
    ASSERT_EQ(client.addRecipient("bob@example.com", "Bob"), SmtpError::Ok);
    ASSERT_EQ(client.addRecipient("carol@example.com"), SmtpError::Ok);
    ASSERT_EQ(client.addCcRecipient("dave@example.com", "Dave"), SmtpError::Ok);
    // A blind copy must reach the server as a recipient without showing in the mail: eve is in
    // rcpt_tos below, while the Bcc header is expected to be empty.
    ASSERT_EQ(client.addBccRecipient("eve@example.com"), SmtpError::Ok);
    ASSERT_EQ(client.sendMail(), SmtpError::Ok);

    const auto mails = mServer->mails();
    ASSERT_EQ(mails.size(), 1u);
    const std::string& m = mails[0].content;
    // Only the shape can be checked, since time and zone offset depend on the machine. The day may
    // have one digit, because mailDate writes it without a leading zero.
    EXPECT_TRUE(std::regex_search(m, std::regex(R"(^Date: \w{3}, \d{1,2} \w{3} \d{4} \d\d:\d\d:\d\d [+-]\d{4}\r\n)")))
        << m;
    // These lines are searched with a CR LF on both sides, so a value with extra text at its end
    // does not match. The receipt header is expected to carry the Reply-To address, not the
    // sender's.
    for (const char* line : {"From: Vantrel PBX <pbx@tenant.example>", "X-Mailer: Vantrel",
                             "Reply-To: noreply@tenant.example",
                             "Disposition-Notification-To: noreply@tenant.example", "X-Priority: 2 (High)",
                             "To: Bob<bob@example.com>,<carol@example.com>", "Cc: Dave<dave@example.com>", "Bcc: ",
                             "Subject:  ", "MIME-Version: 1.0", "Content-type: text/plain; charset=\"US-ASCII\"",
                             "Content-Transfer-Encoding: 7bit"}) {
        EXPECT_NE(m.find(std::string("\r\n") + line + "\r\n"), std::string::npos) << line << "\n" << m;
    }
    EXPECT_EQ(bodyOf(m), " \r\n");
    // The order is part of the check: To recipients first, then Cc, then Bcc.
    EXPECT_TRUE(metaSays(mails[0], "rcpt_tos",
                         "[\"bob@example.com\", \"carol@example.com\", \"dave@example.com\", \"eve@example.com\"]"))
        << mails[0].meta;
}

// A line holding just "." would end the message early if it were sent as it is. The client doubles
// the leading dot and the server removes one, so "..twice" crosses the wire as "...twice" and
// arrives unchanged.
TEST_F(SmtpClient, dotStuffedBodyArrivesIntact)
{
    startServer({"--no-auth"});
    ASSERT_TRUE(mServer->running());
    CSmtp client;
    compose(client);
    client.clearMessage();
    ASSERT_EQ(client.addRecipient("bob@example.com"), SmtpError::Ok);
    client.addMessageLine(".");
    client.addMessageLine("..twice");
    // One call with several lines inside: the dot after the embedded CR LF needs doubling too, and
    // the bare LF must arrive as CR LF.
    client.addMessageLine("first\r\n.\r\nlast\nbare");
    ASSERT_EQ(client.sendMail(), SmtpError::Ok);
    const auto mails = mServer->mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(bodyOf(mails[0].content), ".\r\n..twice\r\nfirst\r\n.\r\nlast\r\nbare\r\n");
}

// Text with bytes above 0x7F cannot travel as 7bit, so the body must switch to Base64. The lines
// chosen also cover a leading dot, a bare LF and a line longer than one Base64 line can carry.
TEST_F(SmtpClient, eightBitBodyTravelsAsBase64)
{
    startServer({"--no-auth"});
    ASSERT_TRUE(mServer->running());
    CSmtp client;
    compose(client);
    client.clearMessage();
    client.setCharSet("UTF-8");
    ASSERT_EQ(client.addRecipient("bob@example.com"), SmtpError::Ok);
    client.addMessageLine("Grüße von 张伟");
    client.addMessageLine(".leading dot\nbare LF");
    client.addMessageLine(std::string(120, 'x'));
    ASSERT_EQ(client.sendMail(), SmtpError::Ok);
    const auto mails = mServer->mails();
    ASSERT_EQ(mails.size(), 1u);
    const std::string& m = mails[0].content;
    EXPECT_NE(m.find("\r\nContent-Transfer-Encoding: base64\r\n"), std::string::npos) << m;
    EXPECT_EQ(m.find("7bit"), std::string::npos) << m;
    const std::string body = bodyOf(m);
    std::string decoded;
    std::size_t lineStart = 0;
    // Walks the body line by line; each must hold at most 76 characters and decode without its
    // neighbours. lineStart has moved past the CR LF by the time the loop searches again.
    for (std::size_t end = body.find("\r\n"); end != std::string::npos; end = body.find("\r\n", lineStart)) {
        EXPECT_LE(end - lineStart, 76u) << body;
        const auto piece = Vantrel::base64DecodeStrict(body.substr(lineStart, end - lineStart));
        ASSERT_TRUE(piece) << body;
        decoded += *piece;
        lineStart = end + 2;
    }
    // Line endings are normalised before encoding, so the bare LF shows up as CR LF. The leading
    // dot stays single, because Base64 text has no dots that would need doubling.
    const std::string sent = "Grüße von 张伟\r\n.leading dot\r\nbare LF\r\n" + std::string(120, 'x') + "\r\n";
    EXPECT_EQ(decoded, sent);
    EXPECT_EQ(mails[0].text, sent) << "as a mail reader decodes it";
}

// Line breaks in a subject or sender name are neutralised and the mail is still sent, while an
// address with such characters is refused outright. A refused address must leave the recipient
// list as it was, so that only bob receives the mail.
TEST_F(SmtpClient, headerValuesCannotAddHeaders)
{
    startServer({"--no-auth"});
    ASSERT_TRUE(mServer->running());
    CSmtp client;
    compose(client);
    client.setSubject("Hi\r\nBcc: mallory@example.com");
    client.setSenderName("PBX\r\nX-Injected: yes");
    EXPECT_EQ(client.addRecipient("x@example.com>\r\nRCPT TO:<mallory@example.com"), SmtpError::UndefinedRecipientMail);
    EXPECT_EQ(client.addRecipient(""), SmtpError::UndefinedRecipientMail);
    ASSERT_EQ(client.sendMail(), SmtpError::Ok);
    const auto mails = mServer->mails();
    ASSERT_EQ(mails.size(), 1u);
    // The words may still occur inside the subject or sender line; what must not occur is a header
    // line that starts with them.
    EXPECT_EQ(mails[0].content.find("\r\nBcc:"), std::string::npos);
    EXPECT_EQ(mails[0].content.find("\r\nX-Injected:"), std::string::npos);
    EXPECT_TRUE(metaSays(mails[0], "rcpt_tos", "[\"bob@example.com\"]")) << mails[0].meta;
}

// RFC 2047: a caller's or a report's name in any script reaches the reader as it was,
// while the header block itself stays 7-bit.
TEST_F(SmtpClient, nonAsciiHeaderTextTravelsAsEncodedWords)
{
    startServer({"--no-auth"});
    ASSERT_TRUE(mServer->running());
    CSmtp client;
    compose(client);
    client.clearMessage();
    // The last literal is split because a \x escape takes in every hex digit that follows: the "e"
    // after \x9f would be read as part of the number. The subject has 59 bytes, more than the 45
    // headerText puts into one encoded word, so it needs two words and a fold.
    const std::string subject = "\xe9\x80\x9a\xe8\xaf\x9d\xe8\xae\xb0\xe5\xbd\x95 2026 "
                                "\xe5\xb9\xb4\xe5\xba\xa6\xe6\x8a\xa5\xe5\x91\x8a Gr\xc3\xbc\xc3\x9f"
                                "e an alle Nebenstellen";  // 通话记录 2026 年度报告 Grüße ...
    client.setSubject(subject);
    client.setSenderName("\xe8\xaf\xad\xe9\x9f\xb3\xe4\xbf\xa1\xe7\xae\xb1");  // 语音信箱
    ASSERT_EQ(client.addRecipient("zoe@example.com", "Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m"), SmtpError::Ok);
    client.addMessageLine("A report.");
    ASSERT_EQ(client.sendMail(), SmtpError::Ok);

    const auto mails = mServer->mails();
    ASSERT_EQ(mails.size(), 1u);
    const std::string& m = mails[0].content;
    const std::string header = m.substr(0, m.find("\r\n\r\n"));
    // Only the part before the first empty line is checked. The cast is needed because a signed
    // char above 0x7F would be negative and pass the comparison.
    for (const char c : header) {
        ASSERT_LT(static_cast<unsigned char>(c), 0x80) << header;
    }
    // The server's decoded values are compared with the text as it was set, so a character cut in
    // two or a blank left over from folding would show.
    EXPECT_TRUE(metaSays(mails[0], "subject", "\"" + subject + "\"")) << mails[0].meta;
    EXPECT_TRUE(metaSays(mails[0], "from", "\"\xe8\xaf\xad\xe9\x9f\xb3\xe4\xbf\xa1\xe7\xae\xb1 <pbx@tenant.example>\""))
        << mails[0].meta;
    EXPECT_TRUE(metaSays(mails[0], "to", "\"Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m <zoe@example.com>\"")) << mails[0].meta;
}

// size is the attachment's length in bytes before encoding.
struct AttachmentCase {
    const char* name;
    const char* serverTls;
    SmtpSecurityType type;
    int size;
};

std::ostream& operator<<(std::ostream& os, const AttachmentCase& c)
{
    return os << c.name;
}

class SmtpAttachment : public SmtpClient, public testing::WithParamInterface<AttachmentCase> {};

// Rebuilds the attachment from the raw message and compares it byte for byte. The file name has a
// non-ASCII letter and lies in a subfolder, so the test also shows that the name is encoded and
// the folder left out.
TEST_P(SmtpAttachment, arrivesAsBase64Part)
{
    const AttachmentCase& c = GetParam();
    startServerWithTls(c.serverTls, {"--no-auth"});
    ASSERT_TRUE(mServer->running());
    fs::create_directory(mDir.file("export"));
    const std::string path = mDir.file("export/r\xc3\xa9port.bin");
    std::string bytes;
    for (int i = 0; i < c.size; ++i) {
        // 37 is odd, so the sequence runs through all 256 byte values before it repeats; larger
        // files thus contain NUL, CR, LF and bytes above 0x7F. The largest product, 299999 * 37,
        // fits an int.
        bytes.push_back(static_cast<char>((i * 37) & 0xFF));
    }
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the client reads it.
    std::ofstream(path, std::ios::binary) << bytes;

    CSmtp client;
    compose(client, c.type);
    client.addAttachment(path);
    ASSERT_EQ(client.sendMail(), SmtpError::Ok);
    const auto mails = mServer->mails();
    ASSERT_EQ(mails.size(), 1u);
    const std::string& m = mails[0].content;
    const std::string boundary = "__MESSAGE__ID__54yg6f6h6y456345";
    const std::string name = "=?UTF-8?B?csOpcG9ydC5iaW4=?=";
    EXPECT_NE(m.find("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n"), std::string::npos);
    // With an attachment the text part's charset is written without quotes, unlike the quoted form
    // headerBlockAndEmptyBody expects for a mail of one part.
    EXPECT_NE(m.find("Content-type: text/plain; charset=US-ASCII\r\n"), std::string::npos);
    const std::string partHead = "--" + boundary + "\r\nContent-Type: application/x-msdownload; name=\"" + name +
                                 "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
                                 "filename=\"" + name + "\"\r\n\r\n";
    const auto head = m.find(partHead);
    ASSERT_NE(head, std::string::npos) << m;
    // The Base64 lines, each ended by CR LF, then CR LF and the closing boundary.
    const auto start = head + partHead.size();
    // The search starts behind the part's head, and its pattern begins with the CR LF before the
    // boundary. For an empty file nothing need lie between the two, and both loops below then do
    // nothing.
    const auto end = m.find("\r\n--" + boundary + "--\r\n", start);
    ASSERT_NE(end, std::string::npos) << m;
    const std::string encoded = m.substr(start, end - start);
    std::string joined;
    for (std::size_t at = 0; at < encoded.size();) {
        const auto eol = encoded.find("\r\n", at);
        // Without a further CR LF the rest of the text is the last line; npos as the length takes
        // all of it. The limit of 72 characters is 54 bytes in Base64.
        const std::string line = encoded.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
        EXPECT_LE(line.size(), 72u);
        joined += line;
        at = eol == std::string::npos ? encoded.size() : eol + 2;
    }
    // Each 54-byte chunk is its own Base64 line, so lines decode one by one.
    std::string decoded;
    for (std::size_t at = 0; at < encoded.size();) {
        const auto eol = encoded.find("\r\n", at);
        const std::string line = encoded.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
        auto piece = Vantrel::base64DecodeStrict(line);
        ASSERT_TRUE(piece.has_value()) << line;
        decoded += *piece;
        at = eol == std::string::npos ? encoded.size() : eol + 2;
    }
    EXPECT_EQ(decoded, bytes);
    // Each line is padded to whole groups of four, so the joined length must divide by 4 too; 0
    // does for the empty file.
    EXPECT_EQ(joined.size() % 4, 0u);
}

// Once the server has said 354, every byte is message text: a failure then (here the
// export is cleaned away while the server takes DATA) must neither end the message nor
// send QUIT as part of it, and must not wait for a reply that cannot come.
TEST_P(SmtpAttachment, fileGoneInsideDataFailsAtOnceAndDeliversNothing)
{
    // The file must exist when sendMail starts, because a file missing by then is refused before
    // MAIL FROM, as SmtpAttachmentRefusal shows. Here MAIL FROM has gone out, so one mail command
    // is expected and still no mail.
    const AttachmentCase& c = GetParam();
    startServerWithTls(c.serverTls, {"--no-auth"});
    ASSERT_TRUE(mServer->running());
    const std::string path = mDir.file("report.bin");
    std::ofstream(path, std::ios::binary) << std::string(static_cast<std::size_t>(c.size), 'r');

    CSmtp client;
    compose(client, c.type);
    client.addAttachment(path);
    // Replaces the sink compose installed, so it has to keep filling mTrace itself. It runs while
    // the client sends, which puts the removal between the DATA command and the reading of the
    // attachment. path is declared before client and so outlives the reference held here.
    client.setTraceSink([&](std::string_view text) {
        mTrace.append(text);
        if (text == "DATA\r\n") {
            fs::remove(path);
        }
    });
    // A steady clock is not moved by changes of the system time. The 20 seconds are a generous
    // bound that only tells an immediate failure from a long wait for a reply.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.sendMail(), SmtpError::AttachmentMissing);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(client.connected());
    EXPECT_NE(mTrace.find("DATA\r\n"), std::string::npos);
    EXPECT_EQ(mTrace.find("QUIT"), std::string::npos) << mTrace;
    EXPECT_EQ(mServer->mailCommands(), 1);
    EXPECT_TRUE(mServer->mails().empty());
}

// 54 bytes fill exactly one Base64 line. 1300 bytes make 24 full lines and one of 4 bytes, which
// needs padding. 300000 bytes are more than one TLS record can hold, so the encrypted sends are
// spread over several.
INSTANTIATE_TEST_SUITE_P(Sizes, SmtpAttachment, testing::Values(
    AttachmentCase{"empty", "none", SmtpSecurityType::None, 0},
    AttachmentCase{"oneChunk", "none", SmtpSecurityType::None, 54},
    AttachmentCase{"small", "none", SmtpSecurityType::None, 1300},
    AttachmentCase{"largeOverTls", "implicit", SmtpSecurityType::Tls, 300000},
    AttachmentCase{"largeOverStartTls", "starttls", SmtpSecurityType::StartTls, 300000}),
    [](const testing::TestParamInfo<AttachmentCase>& info) { return std::string(info.param.name); });

// Markers that share the list with real sizes: 0 means the file is not created, so a case cannot
// ask for an empty file, and the largest value stands for a folder.
constexpr std::uintmax_t kMissing = 0;
constexpr std::uintmax_t kFolder = UINTMAX_MAX;

struct AttachmentLimitCase {
    const char* name;
    std::vector<std::uintmax_t> sizes;  // bytes of each file, or kMissing, or kFolder
    SmtpError expected;
};

std::ostream& operator<<(std::ostream& os, const AttachmentLimitCase& c)
{
    return os << c.name;
}

// The test server declares SIZE 33554432: the large attachments, Base64-encoded, exceed it;
// a missing file and a folder are refused as well, all before the server sees MAIL FROM.
class SmtpAttachmentRefusal : public SmtpClient, public testing::WithParamInterface<AttachmentLimitCase> {};

TEST_P(SmtpAttachmentRefusal, refusedBeforeMailFrom)
{
    const AttachmentLimitCase& c = GetParam();
    startServer({"--no-auth"});
    ASSERT_TRUE(mServer->running());
    CSmtp client;
    compose(client);
    // The path is attached in all three situations. A missing entry matches neither branch, so the
    // client is given a path where nothing exists.
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
        const std::string path = mDir.file("big" + std::to_string(i));
        if (c.sizes[i] == kFolder) {
            fs::create_directory(path);
        } else if (c.sizes[i] != kMissing) {
            std::ofstream(path).close();
            fs::resize_file(path, c.sizes[i]);  // sparse: nothing is written
        }
        client.addAttachment(path);
    }
    EXPECT_EQ(client.sendMail(), c.expected);
    EXPECT_EQ(mServer->mailCommands(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmtpAttachmentRefusal, testing::Values(
    AttachmentLimitCase{"oneFileOverLimit", {26215424}, SmtpError::MessageTooBig},
    AttachmentLimitCase{"twoFilesOverLimit", {13107712, 13107712}, SmtpError::MessageTooBig},
    AttachmentLimitCase{"missingFile", {kMissing}, SmtpError::AttachmentMissing},
    AttachmentLimitCase{"folder", {kFolder}, SmtpError::AttachmentMissing}),
    [](const testing::TestParamInfo<AttachmentLimitCase>& info) { return std::string(info.param.name); });

// RFC 1870: the message's exact size goes with MAIL FROM, and a message over the
// server's declared SIZE is refused before MAIL FROM; one of exactly that size is sent.
TEST_F(SmtpClient, serverDeclaredSizeIsTheLimit)
{
    const std::string path = mDir.file("report.csv");
    std::ofstream(path, std::ios::binary) << std::string(1300, 'x');
    // compose points the client at mServer, so mServer must be running even when another server is
    // meant; setServer then redirects the client to the one passed in. The same mail goes to each
    // server, which lets the size measured first be used for the later two.
    const auto send = [&](SmtpTestServer& server) {
        CSmtp client;
        compose(client);
        client.setServer("127.0.0.1", server.port());
        client.addAttachment(path);
        return client.sendMail();
    };
    startServer({"--no-auth"});
    ASSERT_EQ(send(*mServer), SmtpError::Ok);
    auto mails = mServer->mails();
    ASSERT_EQ(mails.size(), 1u);
    // The match points into mails[0].meta, so mails must stay alive and unchanged while found is
    // in use. The raw string has its own delimiter because the pattern itself contains a
    // parenthesis followed by a quote.
    const std::smatch found = [&] {
        std::smatch m;
        std::regex_search(mails[0].meta, m, std::regex(R"re("mail_options": \["SIZE=([0-9]+)"\], "size": ([0-9]+))re"));
        return m;
    }();
    // The whole match and two groups make 3; without a match the size is 0. The groups are the
    // size the client announced and the size the server counted, and they must be equal.
    ASSERT_EQ(found.size(), 3u) << mails[0].meta;
    EXPECT_EQ(found[1].str(), found[2].str());
    const std::uint64_t size = std::stoull(found[1].str());

    // Each further server gets a folder of its own, as mServer is still running and using "out".
    fs::create_directory(mDir.file("exact"));
    SmtpTestServer exact(mDir.file("exact"), {"--no-auth", "--size", std::to_string(size)});
    ASSERT_TRUE(exact.running());
    EXPECT_EQ(send(exact), SmtpError::Ok);
    EXPECT_EQ(exact.mails().size(), 1u);

    fs::create_directory(mDir.file("under"));
    // One byte less than the message needs: together with the exact server above this pins the
    // limit as inclusive.
    SmtpTestServer under(mDir.file("under"), {"--no-auth", "--size", std::to_string(size - 1)});
    ASSERT_TRUE(under.running());
    EXPECT_EQ(send(under), SmtpError::MessageTooBig);
    EXPECT_EQ(under.mailCommands(), 0);
    EXPECT_TRUE(under.mails().empty());
}

// Without a declared SIZE the client sets no limit of its own and declares none.
TEST_F(SmtpClient, serverWithoutSizeTakesALargeMessage)
{
    startServer({"--no-auth", "--no-size-limit"});
    ASSERT_TRUE(mServer->running());
    const std::string path = mDir.file("large.csv");
    std::ofstream(path).close();
    fs::resize_file(path, 26215424);  // sparse: over what a 25 MiB cap would allow
    CSmtp client;
    compose(client);
    client.addAttachment(path);
    ASSERT_EQ(client.sendMail(), SmtpError::Ok);
    const auto mails = mServer->mails();
    ASSERT_EQ(mails.size(), 1u);
    // An empty option list shows that MAIL FROM went out without a SIZE value.
    EXPECT_TRUE(metaSays(mails[0], "mail_options", "[]")) << mails[0].meta;
}

// A sender's wait limit holds for every reply but the one to the end of a message, which
// gets a second more per MiB: a server checks a large message before it answers.
TEST_F(SmtpClient, endOfMessageWaitGrowsWithTheMessage)
{
    startServer({"--no-auth", "--no-size-limit", "--data-end-delay", "3"});
    ASSERT_TRUE(mServer->running());
    const std::string path = mDir.file("report.csv");
    std::ofstream(path).close();
    fs::resize_file(path, 5 << 20);  // about 6.8 MiB in Base64: 7 s allowed
    struct Case {
        const char* name;
        bool attach;
        SmtpError expected;
    };
    // The server holds back its final answer for 3 seconds. The short message has only the 1
    // second set below and fails; the large one gets 1 + 6 = 7 seconds for its six whole MiB and
    // succeeds.
    for (const Case& c : {Case{"short message, 1 s allowed", false, SmtpError::ServerNotResponding},
                          Case{"large message", true, SmtpError::Ok}}) {
        // A new client for each round, because the first one fails and gives up its session.
        CSmtp client;
        compose(client);
        client.setWaitLimit(1);
        if (c.attach) {
            client.addAttachment(path);
        }
        EXPECT_EQ(client.sendMail(), c.expected) << c.name;
    }
}

// A reply that never came leaves the server's next line unknown: the session is given
// up at once, without a QUIT that would read the late reply and wait once more.
TEST_F(SmtpClient, replyTimeOutEndsTheSessionWithoutQuit)
{
    startServer({"--no-auth", "--data-end-delay", "3"});
    ASSERT_TRUE(mServer->running());
    CSmtp client;
    compose(client);
    client.setWaitLimit(1);
    client.setTraceSink([this](std::string_view text) { mTrace.append(text); });
    EXPECT_EQ(client.sendMail(), SmtpError::ServerNotResponding);
    EXPECT_FALSE(client.connected());
    // The end-of-data mark in the trace shows that the whole message was sent, so the failure
    // comes from waiting for the answer and not from an earlier step.
    EXPECT_NE(mTrace.find("\r\n.\r\n"), std::string::npos) << mTrace;
    EXPECT_EQ(mTrace.find("QUIT"), std::string::npos) << mTrace;
}

// A successful sendMail leaves the session open and the composed mail in place, so changing the
// subject is enough to send again. The server must see two MAIL FROM commands in a single session.
TEST_F(SmtpClient, secondMailReusesTheConnection)
{
    startServer({"--mechs", "PLAIN"});
    ASSERT_TRUE(mServer->running());
    CSmtp client;
    compose(client);
    ASSERT_EQ(client.sendMail(), SmtpError::Ok);
    EXPECT_TRUE(client.connected());
    client.setSubject("Second");
    ASSERT_EQ(client.sendMail(), SmtpError::Ok);
    const auto mails = mServer->mails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_NE(mails[1].content.find("\r\nSubject: Second\r\n"), std::string::npos);
    // One greeting and one EHLO: the second mail went over the same session.
    const auto firstEhlo = mTrace.find("EHLO ");
    ASSERT_NE(firstEhlo, std::string::npos);
    EXPECT_EQ(mTrace.find("EHLO ", firstEhlo + 1), std::string::npos);
    EXPECT_EQ(mServer->mailCommands(), 2);
}

// Credentials handed to connectServer replace the stored ones; the open session then
// carries the mail.
TEST_F(SmtpClient, connectServerTakesCredentials)
{
    startServer({"--mechs", "CRAM-MD5"});
    ASSERT_TRUE(mServer->running());
    CSmtp client;
    compose(client);
    // With both values emptied, logging in would fail as in the noLogin and noPassword cases, so
    // success proves that the arguments of connectServer were used.
    client.setLogin("");
    client.setPassword("");
    ASSERT_EQ(client.connectServer("127.0.0.1", mServer->port(), SmtpSecurityType::None, true, kUser, kPassword),
              SmtpError::Ok);
    EXPECT_TRUE(client.connected());
    ASSERT_EQ(client.sendMail(), SmtpError::Ok);
    const auto mails = mServer->mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(metaSays(mails[0], "mechanism", "\"CRAM-MD5\""));
    expectNoSecretInTrace();
}

TEST_F(SmtpClient, messageLinesByIndex)
{
    CSmtp client;
    client.addMessageLine("one");
    client.addMessageLine("two");
    EXPECT_EQ(client.modifyMessageLine(1, "TWO"), SmtpError::Ok);
    EXPECT_EQ(client.messageLine(1), std::optional<std::string>("TWO"));
    EXPECT_EQ(client.modifyMessageLine(2, "x"), SmtpError::LineOutOfRange);
    EXPECT_EQ(client.deleteMessageLine(0), SmtpError::Ok);
    EXPECT_EQ(client.lineCount(), 1u);
    EXPECT_EQ(client.deleteMessageLine(1), SmtpError::LineOutOfRange);
    EXPECT_EQ(client.messageLine(5), std::nullopt);
}

// Takes the facade through a whole mail, in the order its header describes. The stored type 1 must
// lead to STARTTLS, which the server confirms through "tls": true.
TEST_F(SmtpClient, facadeSendsOverStartTls)
{
    startServer({"--tls", "starttls", "--mechs", "LOGIN"}, true);
    ASSERT_TRUE(mServer->running());
    auto mailer = Vantrel::smtpCreate();
    ASSERT_NE(mailer, nullptr);
    EXPECT_EQ(Vantrel::smtpSetServer(*mailer, "127.0.0.1", mServer->port(), Vantrel::smtpSecurityTypeFor(1)), 0);
    // startServer has already made the certificates, so certs() returns that same set.
    EXPECT_EQ(Vantrel::smtpSetTrustStore(*mailer, certs().caFile), 0);
    EXPECT_EQ(Vantrel::smtpSetAccount(*mailer, kUser, kPassword, "Vantrel PBX", "pbx@tenant.example"), 0);
    EXPECT_EQ(Vantrel::smtpSetSubject(*mailer, "Extension information"), 0);
    EXPECT_EQ(Vantrel::smtpAddRecipient(*mailer, "bob@example.com"), 0);
    EXPECT_EQ(Vantrel::smtpAddMessageLine(*mailer, "placeholder"), 0);
    // With one line present, 0 and 2 lie just outside the range on either side. Both give -1
    // without setting an error code, so the error text below is still empty.
    EXPECT_EQ(Vantrel::smtpModifyMessageLine(*mailer, 0, "x"), -1);
    EXPECT_EQ(Vantrel::smtpModifyMessageLine(*mailer, 2, "x"), -1);
    EXPECT_EQ(Vantrel::smtpLastErrorText(*mailer), "");
    EXPECT_EQ(Vantrel::smtpModifyMessageLine(*mailer, 1, "Your extension is 1001."), 0);
    EXPECT_EQ(Vantrel::smtpSendMessage(*mailer, "Regards"), 0);
    Vantrel::smtpDestroy(mailer);
    EXPECT_EQ(mailer, nullptr);

    const auto mails = mServer->mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(metaSays(mails[0], "tls", "true"));
    EXPECT_TRUE(metaSays(mails[0], "mechanism", "\"LOGIN\""));
    // No facade call names a reply address; smtpSetAccount is given only the sender's, and that is
    // what must appear here.
    EXPECT_NE(mails[0].content.find("\r\nReply-To: pbx@tenant.example\r\n"), std::string::npos);
    EXPECT_EQ(bodyOf(mails[0].content), "Your extension is 1001.\r\nRegards\r\n");
}

// A send without recipients fails with code 203, and the next failure replaces that text with its
// own. Neither spoils the mailer: once a recipient is added, the same handle sends the mail.
TEST_F(SmtpClient, facadeKeepsTheLastError)
{
    startServer({"--no-auth"});
    ASSERT_TRUE(mServer->running());
    auto mailer = Vantrel::smtpCreate();
    // 7 is not a known stored type, so it maps to 3, a plain session, which matches the server
    // started without TLS.
    EXPECT_EQ(Vantrel::smtpSetServer(*mailer, "127.0.0.1", mServer->port(), Vantrel::smtpSecurityTypeFor(7)), 0);
    EXPECT_EQ(Vantrel::smtpSetAccount(*mailer, kUser, kPassword, "Vantrel PBX", "pbx@tenant.example"), 0);
    EXPECT_EQ(Vantrel::smtpSend(*mailer), -1);
    EXPECT_EQ(Vantrel::smtpLastErrorText(*mailer), "Undefined at least one reciepent");
    EXPECT_EQ(mailer->lastError, 203);
    EXPECT_EQ(Vantrel::smtpAddRecipient(*mailer, ""), -1);
    EXPECT_EQ(Vantrel::smtpLastErrorText(*mailer), "Undefined recipent mail");
    EXPECT_EQ(Vantrel::smtpAddRecipient(*mailer, "bob@example.com"), 0);
    EXPECT_EQ(Vantrel::smtpSend(*mailer), 0);
    EXPECT_EQ(mServer->mails().size(), 1u);
}

// Covers both values that pass through and one on either side of them: 0 and 3 both end up as 3.
TEST(SmtpSecurityMapping, storedValuesToFacadeTypes)
{
    EXPECT_EQ(Vantrel::smtpSecurityTypeFor(0), 3);
    EXPECT_EQ(Vantrel::smtpSecurityTypeFor(1), 1);
    EXPECT_EQ(Vantrel::smtpSecurityTypeFor(2), 2);
    EXPECT_EQ(Vantrel::smtpSecurityTypeFor(3), 3);
}

}  // namespace
