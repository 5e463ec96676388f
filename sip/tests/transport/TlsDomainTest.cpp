#include "sip/tests/support/TransportEndpoint.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sys/socket.h>

namespace sip {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

/// What a TLS client saw of the listener.
struct Probe {
    bool handshake = false;
    std::string commonName;   // of the certificate the server presented
    bool answered = false;    // an OPTIONS sent over the connection got 200
};

/// Connects with our own client: names `serverName` (SNI) when not empty, presents the
/// client certificate when given, and sends one OPTIONS when `send` is set.
Probe probe(const Tuple& server, const std::string& serverName, const test::TestCertificate* client, bool send)
{
    Probe out;
    asio::io_context io;
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.set_verify_mode(asio::ssl::verify_none);
    if (client) {
        context.use_certificate_chain_file(client->certificate);
        context.use_private_key_file(client->key, asio::ssl::context::pem);
    }
    asio::ssl::stream<tcp::socket> stream(io, context);
    boost::system::error_code ec;
    stream.lowest_layer().connect(tcp::endpoint(server.address, server.port), ec);
    if (ec)
        return out;
    // A bound on every blocking read, so that a silent server fails the case instead of hanging it.
    const timeval limit{static_cast<time_t>(test::kWait.count()), 0};
    ::setsockopt(stream.lowest_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (!serverName.empty())
        SSL_set_tlsext_host_name(stream.native_handle(), serverName.c_str());
    stream.handshake(asio::ssl::stream_base::client, ec);
    if (ec)
        return out;
    out.handshake = true;
    if (X509* peer = SSL_get1_peer_certificate(stream.native_handle())) {
        char name[256] = {};
        if (X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, name, sizeof name) > 0)
            out.commonName = name;
        X509_free(peer);
    }
    if (!send)
        return out;
    Tuple local;
    local.address = server.address;
    local.port = stream.lowest_layer().local_endpoint().port();
    local.transport = TransportType::Tls;
    std::string bytes;
    test::options(local, "z9hG4bKsni").encode(bytes);
    asio::write(stream, asio::buffer(bytes), ec);
    asio::streambuf answer;
    if (!ec)
        asio::read_until(stream, answer, "\r\n\r\n", ec);
    const std::string text(asio::buffers_begin(answer.data()), asio::buffers_end(answer.data()));
    out.answered = !ec && text.rfind("SIP/2.0 200", 0) == 0;
    return out;
}

/// Certificates made once per run: two server domains, a client the second domain trusts
/// and a client nobody trusts.
class SipTlsDomainTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sAlpha = test::TestCertificate::make("alpha.test");
        sBeta = test::TestCertificate::make("beta.test");
        sClient = test::TestCertificate::make("client.test");
        sStranger = test::TestCertificate::make("stranger.test");
    }
    static void TearDownTestSuite()
    {
        for (const auto* c : {&sAlpha, &sBeta, &sClient, &sStranger})
            c->remove();
    }
    void SetUp() override
    {
        for (const auto* c : {&sAlpha, &sBeta, &sClient, &sStranger})
            ASSERT_FALSE(c->folder.empty()) << "openssl could not make the test certificates";
    }

    /// A listener of `type` serving alpha.test (no client checks) and beta.test.
    Tuple openListener(test::Endpoint& server, TransportType type, TlsVerifyMode betaMode)
    {
        TransportSettings settings;
        settings.type = type;
        settings.domain = "alpha.test";
        settings.certificateFile = sAlpha.certificate;
        settings.privateKeyFile = sAlpha.key;
        settings.otherDomains.push_back(betaDomain(betaMode));
        // Every request is answered 200 over the connection it came on.
        server.loop().call([&server] {
            server.manager().setMessageHandler([&server](SipMessage&& msg, const Tuple& source, const Tuple&) {
                (void)server.manager().send(SipMessage::makeResponse(msg, 200),
                                            TransportManager::responseDestination(msg, source));
            });
        });
        return server.open(settings);
    }
    static TlsDomainSettings betaDomain(TlsVerifyMode mode)
    {
        TlsDomainSettings beta;
        beta.domain = "beta.test";
        beta.certificateFile = sBeta.certificate;
        beta.privateKeyFile = sBeta.key;
        beta.caFile = sClient.certificate;
        beta.verifyClients = mode;
        return beta;
    }

    static test::TestCertificate sAlpha, sBeta, sClient, sStranger;
};
test::TestCertificate SipTlsDomainTest::sAlpha, SipTlsDomainTest::sBeta, SipTlsDomainTest::sClient,
    SipTlsDomainTest::sStranger;

struct SniCase {
    TransportType type;
    std::string serverName;
    std::string presented;
};
std::ostream& operator<<(std::ostream& os, const SniCase& c)
{
    return os << transportName(c.type) << " '" << c.serverName << "' -> " << c.presented;
}
class SipTlsSniTest : public SipTlsDomainTest, public ::testing::WithParamInterface<SniCase> {};

TEST_P(SipTlsSniTest, serverNamePicksTheDomainCertificate)
{
    test::Endpoint server;
    const Tuple listener = openListener(server, GetParam().type, TlsVerifyMode::None);
    const Probe seen = probe(listener, GetParam().serverName, nullptr, GetParam().type == TransportType::Tls);
    ASSERT_TRUE(seen.handshake);
    EXPECT_EQ(seen.commonName, GetParam().presented);
    if (GetParam().type == TransportType::Tls) {
        EXPECT_TRUE(seen.answered);
    }
}

INSTANTIATE_TEST_SUITE_P(Sni, SipTlsSniTest,
                         ::testing::Values(SniCase{TransportType::Tls, "", "alpha.test"},
                                           SniCase{TransportType::Tls, "alpha.test", "alpha.test"},
                                           SniCase{TransportType::Tls, "beta.test", "beta.test"},
                                           SniCase{TransportType::Tls, "BETA.Test", "beta.test"},
                                           SniCase{TransportType::Tls, "gamma.test", "alpha.test"},
                                           SniCase{TransportType::Wss, "", "alpha.test"},
                                           SniCase{TransportType::Wss, "beta.test", "beta.test"}));

enum class ClientCert { None, Trusted, Untrusted };
struct VerifyCase {
    TlsVerifyMode betaMode;
    std::string serverName;
    ClientCert client;
    bool answered;
};
std::ostream& operator<<(std::ostream& os, const VerifyCase& c)
{
    static const char* const modes[] = {"None", "Optional", "Required"};
    static const char* const certs[] = {"no client cert", "trusted client cert", "untrusted client cert"};
    return os << "beta " << modes[static_cast<int>(c.betaMode)] << ", SNI '" << c.serverName << "', "
              << certs[static_cast<int>(c.client)] << (c.answered ? ": answered" : ": refused");
}
class SipTlsClientVerifyTest : public SipTlsDomainTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(SipTlsClientVerifyTest, eachDomainChecksClientsItsOwnWay)
{
    test::Endpoint server;
    const Tuple listener = openListener(server, TransportType::Tls, GetParam().betaMode);
    const test::TestCertificate* client = GetParam().client == ClientCert::Trusted     ? &sClient
                                          : GetParam().client == ClientCert::Untrusted ? &sStranger
                                                                                       : nullptr;
    // TLS 1.3 clients finish their handshake before the server has judged their
    // certificate: whether a request is answered is what tells.
    const Probe seen = probe(listener, GetParam().serverName, client, true);
    EXPECT_EQ(seen.answered, GetParam().answered);
    if (GetParam().answered) {
        EXPECT_EQ(server.manager().counters().received.load(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SipTlsClientVerifyTest,
    ::testing::Values(VerifyCase{TlsVerifyMode::None, "beta.test", ClientCert::None, true},
                      VerifyCase{TlsVerifyMode::None, "beta.test", ClientCert::Untrusted, true},
                      VerifyCase{TlsVerifyMode::Optional, "beta.test", ClientCert::None, true},
                      VerifyCase{TlsVerifyMode::Optional, "beta.test", ClientCert::Trusted, true},
                      VerifyCase{TlsVerifyMode::Optional, "beta.test", ClientCert::Untrusted, false},
                      VerifyCase{TlsVerifyMode::Required, "beta.test", ClientCert::None, false},
                      VerifyCase{TlsVerifyMode::Required, "beta.test", ClientCert::Trusted, true},
                      VerifyCase{TlsVerifyMode::Required, "beta.test", ClientCert::Untrusted, false},
                      // The listener's own domain checks nobody, whatever beta asks.
                      VerifyCase{TlsVerifyMode::Required, "", ClientCert::None, true},
                      VerifyCase{TlsVerifyMode::Required, "alpha.test", ClientCert::Untrusted, true}));

TEST_F(SipTlsDomainTest, domainsComeAndGoAtRunTime)
{
    test::Endpoint server;
    TransportSettings settings;
    settings.type = TransportType::Tls;
    settings.domain = "alpha.test";
    settings.certificateFile = sAlpha.certificate;
    settings.privateKeyFile = sAlpha.key;
    const Tuple listener = server.open(settings);
    auto call = [&](auto f) { return server.loop().call(f); };
    EXPECT_EQ(probe(listener, "beta.test", nullptr, false).commonName, "alpha.test");
    EXPECT_EQ(call([&] { return server.manager().addTlsDomain(listener.transportId, betaDomain(TlsVerifyMode::None)); }),
              TransportResult::Ok);
    EXPECT_EQ(probe(listener, "beta.test", nullptr, false).commonName, "beta.test");
    EXPECT_EQ(call([&] { return server.manager().removeTlsDomain(listener.transportId, "Beta.Test"); }),
              TransportResult::Ok);
    EXPECT_EQ(probe(listener, "beta.test", nullptr, false).commonName, "alpha.test");
    EXPECT_EQ(call([&] { return server.manager().removeTlsDomain(listener.transportId, "beta.test"); }),
              TransportResult::NotFound);

    TlsDomainSettings broken = betaDomain(TlsVerifyMode::None);
    broken.privateKeyFile = sClient.key;   // not the certificate's key
    EXPECT_EQ(call([&] { return server.manager().addTlsDomain(listener.transportId, broken); }),
              TransportResult::TlsSetupFailed);
    EXPECT_EQ(call([&] { return server.manager().addTlsDomain(listener.transportId + 99, betaDomain(TlsVerifyMode::None)); }),
              TransportResult::NotFound);
    const Tuple udp = server.open(TransportSettings{});
    EXPECT_EQ(call([&] { return server.manager().addTlsDomain(udp.transportId, betaDomain(TlsVerifyMode::None)); }),
              TransportResult::NoTransport);
}

} // namespace
} // namespace sip
