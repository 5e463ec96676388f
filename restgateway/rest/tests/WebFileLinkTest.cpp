// Hold-music and intro-prompt paths become links on the configured web server
// only: nothing a caller sends may climb folders or name another host, and no
// path means no link.

#include "restgateway/WebServerLink.hpp"
#include "restgateway/rest/CallQueuesRestServerBase.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace Vantrel {
namespace {

struct WebLinkCase {
    const char* path;
    const char* url; ///< nullptr: refused
};

std::ostream& operator<<(std::ostream& os, const WebLinkCase& c)
{
    return os << '"' << c.path << '"';
}

class WebFileLinkTest : public ::testing::TestWithParam<WebLinkCase> {};

TEST_P(WebFileLinkTest, buildsOnTheConfiguredServerOrRefuses)
{
    WebServerConfig config;
    config.host = "127.0.0.1";
    config.port = 8887;
    config.https = true;
    const WebServerLink web(config);
    const auto& c = GetParam();
    const auto link = webFileLink(web, c.path);
    if (!c.url) {
        EXPECT_FALSE(link.has_value());
        return;
    }
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(*link, c.url);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WebFileLinkTest,
    ::testing::Values(WebLinkCase{"", ""}, WebLinkCase{"/moh/jazz.wav", "https://127.0.0.1:8887/moh/jazz.wav"},
                      WebLinkCase{"prompts\\t1\\hi.wav", "https://127.0.0.1:8887/prompts/t1/hi.wav"},
                      WebLinkCase{"/moh/../../etc/passwd", nullptr}, WebLinkCase{"..\\secret.wav", nullptr},
                      WebLinkCase{"@evil.example/a.wav", nullptr}, WebLinkCase{"/a\r\n.wav", nullptr},
                      WebLinkCase{"/a\x7f.wav", nullptr}));

} // namespace
} // namespace Vantrel
