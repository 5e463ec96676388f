#pragma once

#include "tests/gateway/GatewayWorld.hpp"

#include "dataaccess/dao/DAO.hpp"

#include <chrono>
#include <fstream>
#include <string>

namespace Vantrel::e2e {

/// Base of the greeting route tests: a tenant with extension "100", files served by
/// nginx for the gateway to fetch, and the wait until the gateway reaches the voicemail
/// server (its recorder or the real program).
/// Thread: the test's main thread.
class GreetingTest : public GatewayTest {
protected:
    /// A tenant with extension "100"; its token.
    static std::string tenantWithExtension(const std::string& name)
    {
        const std::string token = createTenant(name, "Greet-Pw-" + name);
        ExtensionRecord e;
        e.number = "100";
        EXPECT_EQ(world().dao().createExtension(name, e), DaoResult::Ok);
        return token;
    }
    /// A file of `size` bytes served by nginx at "/<name>"; its content.
    static std::string serve(const std::string& name, std::size_t size)
    {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
        std::ofstream(world().webRoot() / name, std::ios::binary) << content;
        return content;
    }
    /// Waits until the gateway counts the voicemail server as connected (it learns so
    /// from its keep-alive Ping): until a create for a missing file gets as far as the
    /// fetch, which fails with 400 instead of the offline server's 500. Stores nothing.
    static void waitVoicemailReached(const std::string& token)
    {
        HttpReply reply;
        ASSERT_TRUE(eventually([&] {
            reply = createGreeting(token, "probe.wav", "/no-such-greeting.wav");
            return reply.status == 400;
        }, std::chrono::seconds(60))) << "the gateway never reached the voicemail server: " << reply.status << " " << reply.body;
        EXPECT_EQ(reply.body, errorOf(RestError::InternalError));
    }
    static HttpReply createGreeting(const std::string& token, const std::string& filename, const std::string& url)
    {
        return post("/api/extensions/greeting_file/create",
                    withToken(token, R"("extension_number":"100","filename":")" + filename + R"(","url":")" + url + "\""));
    }
};

} // namespace Vantrel::e2e
