#include "restgateway/AccessToken.hpp"
#include "common/http/HttpClient.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestFrame.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/RestServer.hpp"
#include "restgateway/RestServerBase.hpp"
#include "restgateway/WebServerLink.hpp"
#include "restgateway/netlib/Session.hpp"
#include "restgateway/testing/TestHttpClient.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <ostream>

namespace Vantrel {
namespace {

using test::HttpReply;
using test::TestHttpClient;

/// The local web server stand-in: stores nothing, answers fixed texts.
class WebServerRoutes : public RestServerBase {
public:
    void registerRoutes(RestServer& server) override
    {
        // The token's query copy (sent only when configured) picks the second answer.
        const auto upload = [](const std::shared_ptr<netlib::Session>& s) {
            const auto req = s->request();
            const std::string& body = req->body();
            const bool formOk = body.find("name=\"reqformat\"") != std::string::npos &&
                                body.find("plain") != std::string::npos &&
                                body.find("name=\"file\"") != std::string::npos &&
                                body.find("exported rows") != std::string::npos;
            if (!formOk || req->getHeader("Authorization", "") != "Bearer TOKEN") {
                s->close(500, "bad form or no token");
                return;
            }
            if (!req->hasParameter("access_token")) {
                s->close(200, R"({"path":"/exports/a.csv","extra":1})");
            } else if (req->getParameter("access_token") == "TOKEN") {
                s->close(200, R"({"path":"/exports/query.csv"})");
            } else {
                s->close(500, "wrong token in the query");
            }
        };
        server.addRoute("/upload", "POST", upload);
        server.addRoute("/upload-bad", "POST", [](std::shared_ptr<netlib::Session> s) { s->close(200, R"({"path":""})"); });
        server.addRoute("/files/a.txt", "GET", [](std::shared_ptr<netlib::Session> s) { s->close(200, "file content"); });
        server.addRoute("/auth", "GET", [](std::shared_ptr<netlib::Session> s) {
            s->close(200, s->request()->getHeader("Authorization", "none") + "|" +
                              s->request()->getHeader("X-Extra", "none"));
        });
    }
};

/// Gateway routes built on the handler frame.
class FrameRoutes : public RestServerBase {
public:
    FrameRoutes(AccessToken& tokens, const WebServerLink& link, std::string exportFile)
        : mTokens(tokens), mLink(link), mExportFile(std::move(exportFile)) {}

    void registerRoutes(RestServer& server) override
    {
        server.addRoute("/api/owner", "POST", [this](std::shared_ptr<netlib::Session> s) {
            rapidjson::Document body;
            std::string token;
            Caller caller;
            if (!beginPost(s, body, token) || !checkToken(s, mTokens, token, TokenAdmits::AccountOnly, caller))
                return;
            rapidjson::StringBuffer buffer;
            JsonWriter writer(buffer);
            writer.StartObject();
            writeJsonText(writer, "owner", caller.name);
            writer.EndObject();
            answerJson(s, buffer.GetString());
        });
        server.addRoute("/api/list", "GET", [this](std::shared_ptr<netlib::Session> s) {
            std::string token;
            Paging paging;
            Caller caller;
            if (!beginGet(s, token) || !readPaging(s, paging, true) ||
                !checkToken(s, mTokens, token, TokenAdmits::AccountOrExtension, caller))
                return;
            answerPlain(s, std::to_string(paging.pagination) + "/" + std::to_string(paging.pagesize) + "/" +
                               paging.sortBy + "/" + caller.name);
        });
        server.addRoute("/api/export", "GET", [this](std::shared_ptr<netlib::Session> s) {
            mLink.uploadExportFile(s, s->request()->getParameter("to"), mExportFile, "TOKEN");
        });
    }

private:
    AccessToken& mTokens;
    const WebServerLink& mLink;
    std::string mExportFile;
};

class GatewayRestFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mDir = std::filesystem::temp_directory_path() / ("gwflow-" + std::to_string(::getpid()));
        std::filesystem::create_directories(mDir);
        std::ofstream(mDir / "export.csv") << "exported rows\n";

        mWebRoutes.registerRoutes(mWeb);
        ASSERT_EQ(mWeb.start(test::loopbackServerSettings()), netlib::ServerResult::Ok);
        WebServerConfig config;
        config.port = mWeb.server().httpPort();
        mLink = std::make_unique<WebServerLink>(config);

        mFrameRoutes = std::make_unique<FrameRoutes>(mTokens, *mLink, (mDir / "export.csv").string());
        mFrameRoutes->registerRoutes(mGateway);
        ASSERT_EQ(mGateway.start(test::loopbackServerSettings()), netlib::ServerResult::Ok);
        mPort = mGateway.server().httpPort();
    }

    void TearDown() override
    {
        mGateway.stop();
        mWeb.stop();
        std::filesystem::remove_all(mDir);
    }

    HttpReply post(const std::string& path, const std::string& body)
    {
        return TestHttpClient::exchange(mPort, "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                                   std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    HttpReply get(const std::string& target)
    {
        return TestHttpClient::exchange(mPort, "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    }

    std::filesystem::path mDir;
    AccessToken mTokens{AccessToken::ManualClock{}};
    WebServerRoutes mWebRoutes;
    RestServer mWeb;
    std::unique_ptr<WebServerLink> mLink;
    std::unique_ptr<FrameRoutes> mFrameRoutes;
    RestServer mGateway;
    std::uint16_t mPort = 0;
};

struct FrameCase {
    const char* name;
    std::string body; ///< "$T" stands for a valid token
    int status;
    std::string reply;
};

std::ostream& operator<<(std::ostream& os, const FrameCase& c) { return os << c.name; }

class GatewayPostFrameTable : public GatewayRestFlowTest, public ::testing::WithParamInterface<FrameCase> {};

const std::string kBadParameter = R"({"err_code":"1040001","msg":"Parameter incorrect"})";
const std::string kBadToken = R"({"err_code":"1043002","msg":"Invalid token"})";

TEST_P(GatewayPostFrameTable, refusesInOrder)
{
    std::string body = GetParam().body;
    if (const auto at = body.find("$T"); at != std::string::npos)
        body.replace(at, 2, mTokens.issueToken("tenant7"));
    const HttpReply reply = post("/api/owner", body);
    EXPECT_EQ(reply.status, GetParam().status);
    EXPECT_EQ(reply.body, GetParam().reply);
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(GetParam().reply.size()));
    EXPECT_FALSE(reply.hasHeader("Access-Control-Allow-Origin"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GatewayPostFrameTable,
    ::testing::Values(FrameCase{"emptyBody", "", 400, kBadParameter},
                      FrameCase{"arrayBody", "[]", 400, kBadParameter},
                      FrameCase{"brokenJson", "{\"access_token\":", 400, kBadParameter},
                      FrameCase{"noToken", "{}", 400, kBadParameter},
                      FrameCase{"tokenNotText", R"({"access_token":5})", 400, kBadParameter},
                      FrameCase{"token128Unknown", R"({"access_token":")" + std::string(128, 'A') + "\"}", 400,
                                kBadToken},
                      FrameCase{"token129", R"({"access_token":")" + std::string(129, 'A') + "\"}", 400,
                                kBadParameter},
                      FrameCase{"validToken", R"({"access_token":"$T"})", 200, R"({"owner":"tenant7"})"}));

TEST_F(GatewayRestFlowTest, getFrameReadsPagingBeforeToken)
{
    EXPECT_EQ(get("/api/list?pagination=1").body, kBadParameter) << "no token";
    EXPECT_EQ(get("/api/list?access_token=x").body, kBadParameter) << "no pagination, even with a bad token";
    EXPECT_EQ(get("/api/list?access_token=x&pagination=1").body, kBadToken);

    const std::string token = mTokens.issueToken("admin");
    HttpReply reply = get("/api/list?access_token=" + token + "&pagination=abc&pagesize=101");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "0/100/DEFAULT/admin");
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*");
    reply = get("/api/list?access_token=" + token + "&pagination=3&pagesize=20&sort_by=name");
    EXPECT_EQ(reply.body, "3/20/name/admin");

    const std::string extension = mTokens.issueExtensionToken("101@d.com");
    EXPECT_EQ(get("/api/list?access_token=" + extension + "&pagination=1&pagesize=0").body, "1/100/DEFAULT/101@d.com");
    const std::string body = R"({"access_token":")" + extension + "\"}";
    EXPECT_EQ(post("/api/owner", body).body, kBadToken) << "extension token on an account-only route";
}

TEST_F(GatewayRestFlowTest, exportUploadsFormAndAnswersPath)
{
    HttpReply reply = get("/api/export?to=/upload");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"path":"/exports/a.csv"})");
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));

    const std::string internal = R"({"err_code":"1050001","msg":"Internal server error"})";
    for (const char* target : {"/upload-bad", "/nowhere", "http://evil.example/upload", "/a@b"}) {
        reply = get(std::string("/api/export?to=") + target);
        EXPECT_EQ(reply.status, 400) << target;
        EXPECT_EQ(reply.body, internal) << target;
        EXPECT_EQ(reply.header("Content-Length"), "52") << target;
    }
}

// The query copy of the token only when the configuration asks for it.
TEST_F(GatewayRestFlowTest, exportTokenReachesTheQueryOnlyWhenConfigured)
{
    WebServerConfig config;
    config.port = mWeb.server().httpPort();
    config.exportTokenInQuery = true;
    const WebServerLink link(config);
    FrameRoutes routes(mTokens, link, (mDir / "export.csv").string());
    RestServer gateway;
    routes.registerRoutes(gateway);
    ASSERT_EQ(gateway.start(test::loopbackServerSettings()), netlib::ServerResult::Ok);
    const HttpReply reply =
        TestHttpClient::exchange(gateway.server().httpPort(), "GET /api/export?to=/upload HTTP/1.1\r\nHost: x\r\n\r\n");
    gateway.stop();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"path":"/exports/query.csv"})");
}

TEST_F(GatewayRestFlowTest, exportToUnreachableWebServerAnswersInternalError)
{
    WebServerConfig config;
    config.port = 1; // nothing listens there
    WebServerLink link(config);
    std::string text;
    EXPECT_FALSE(link.downloadWebText("/files/a.txt", text));
    EXPECT_EQ(text, "");
}

struct PathCase {
    std::string path;
    bool accepted;
};

std::ostream& operator<<(std::ostream& os, const PathCase& c)
{
    os << '"';
    for (const char ch : c.path) {
        if (ch == '\r')
            os << "\\r";
        else if (ch == '\n')
            os << "\\n";
        else
            os << ch;
    }
    return os << '"';
}

class GatewayWebPathTable : public ::testing::TestWithParam<PathCase> {};

TEST_P(GatewayWebPathTable, onlyPlainAbsolutePathsOnTheConfiguredServer)
{
    WebServerConfig config;
    config.port = 8887;
    const WebServerLink link(config);
    const auto url = link.buildUrl(GetParam().path);
    EXPECT_EQ(url.has_value(), GetParam().accepted);
    if (url) {
        EXPECT_EQ(*url, "http://127.0.0.1:8887" + GetParam().path);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, GatewayWebPathTable,
                         ::testing::Values(PathCase{"/files/a.csv", true}, PathCase{"files/a.csv", false},
                                           PathCase{"", false}, PathCase{"/a@evil.example/x", false},
                                           PathCase{"/a\\b", false}, PathCase{"/a\r\nHost: x", false},
                                           PathCase{"/a\nb", false}, PathCase{"//evil.example/x", true},
                                           PathCase{"http://evil.example/", false}));

TEST_F(GatewayRestFlowTest, clientOperationsTreatNon2xxAsFailure)
{
    const std::string base = "http://127.0.0.1:" + std::to_string(mWeb.server().httpPort());
    std::string reply = "kept:";
    EXPECT_EQ(httpGet(base + "/files/a.txt", reply, "", ""), 0);
    EXPECT_EQ(reply, "kept:file content");

    reply.clear();
    EXPECT_EQ(httpGet(base + "/missing", reply, "", ""), kHttpStatusFailure);
    EXPECT_EQ(reply, "");

    const auto file = mDir / "download.txt";
    std::ofstream(file) << "before";
    EXPECT_EQ(httpDownloadToFile(base + "/missing", file.string(), "", ""), kHttpStatusFailure);
    EXPECT_EQ(std::ifstream(file).rdbuf()->sgetc(), 'b') << "a failed download leaves the file alone";
    EXPECT_EQ(httpDownloadToFile(base + "/files/a.txt", file.string(), "", ""), 0);
    std::string content;
    std::getline(std::ifstream(file), content);
    EXPECT_EQ(content, "file content");

    // A write that fails part way (here at a file size limit, as on a full disk) leaves the
    // old file whole and no temporary beside it.
    std::ofstream(file, std::ios::trunc) << "before";
    {
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        const rlimit small{5, saved.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const int rc = httpDownloadToFile(base + "/files/a.txt", file.string(), "", "");
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        EXPECT_EQ(rc, -1);
    }
    std::getline(std::ifstream(file), content);
    EXPECT_EQ(content, "before");
    for (const auto& entry : std::filesystem::directory_iterator(mDir))
        EXPECT_EQ(entry.path().filename().string().find(".download-"), std::string::npos) << entry.path();

    HttpTransferOptions small;
    small.maxBodyBytes = 4;
    reply.clear();
    EXPECT_NE(httpGet(base + "/files/a.txt", reply, "", "", {}, small), 0) << "a reply over the cap fails";
    EXPECT_EQ(reply, "");

    EXPECT_EQ(httpPostFileForm(base + "/upload", (mDir / "absent").string(), reply), -1);
    EXPECT_NE(httpGet("file:///etc/hostname", reply, "", ""), 0);
    EXPECT_EQ(httpGet(base + "/auth", reply, "", "", {{"X-Extra", "a\r\nInjected: 1"}}), kHttpBadArgument);
}

TEST_F(GatewayRestFlowTest, credentialsAndHeaders)
{
    const std::string base = "http://127.0.0.1:" + std::to_string(mWeb.server().httpPort());
    std::string reply;
    EXPECT_EQ(httpGet(base + "/auth", reply, "", ""), 0);
    EXPECT_EQ(reply, "none|none");
    reply.clear();
    EXPECT_EQ(httpGet(base + "/auth", reply, "u", "", {{"X-Extra", "1"}}), 0);
    EXPECT_EQ(reply, "Basic dTo=|1"); // "u:"
}

} // namespace
} // namespace Vantrel
