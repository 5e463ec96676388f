// Music-file paths become links on the configured web server only, and their
// local name is one file name: nothing a caller sends may climb folders or
// name another host.

#include "restgateway/WebServerLink.hpp"
#include "restgateway/rest/MOHServerRestServerBase.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace Vantrel {
namespace {

// Refused cases leave localName null as well; it is not compared, because the test returns once
// the refusal is confirmed.
struct LinkCase {
    const char* path;
    const char* url;       ///< nullptr: refused
    const char* localName;
};

std::ostream& operator<<(std::ostream& os, const LinkCase& c)
{
    return os << '"' << c.path << '"';
}

class MusicFileLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(MusicFileLinkTest, buildsOnTheConfiguredServerOrRefuses)
{
    WebServerConfig config;
    config.host = "127.0.0.1";
    config.port = 8887;
    const WebServerLink web(config);
    const auto& c = GetParam();
    const auto link = musicFileLink(web, c.path);
    if (!c.url) {
        EXPECT_FALSE(link.has_value());
        return;
    }
    // ASSERT, not EXPECT: the lines below dereference the link.
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->url, c.url);
    EXPECT_EQ(link->localName, c.localName);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, MusicFileLinkTest,
    ::testing::Values(LinkCase{"/moh/jazz.wav", "http://127.0.0.1:8887/moh/jazz.wav", "jazz.wav"},
                      LinkCase{"moh\\t1\\jazz.wav", "http://127.0.0.1:8887/moh/t1/jazz.wav", "jazz.wav"},
                      LinkCase{"jazz.wav", "http://127.0.0.1:8887/jazz.wav", "jazz.wav"},
                      LinkCase{"/moh/../../etc/passwd", nullptr, nullptr},
                      LinkCase{"..\\secret.wav", nullptr, nullptr},
                      LinkCase{"/moh/..", nullptr, nullptr},
                      LinkCase{"/moh/.", nullptr, nullptr},
                      LinkCase{"/moh/", nullptr, nullptr},
                      LinkCase{"", nullptr, nullptr},
                      LinkCase{"/", nullptr, nullptr},
                      LinkCase{"@evil.example/a.wav", nullptr, nullptr},
                      LinkCase{"/a\r.wav", nullptr, nullptr},
                      LinkCase{"/a\n.wav", nullptr, nullptr},
                      LinkCase{"/a\t.wav", nullptr, nullptr}));

} // namespace
} // namespace Vantrel
