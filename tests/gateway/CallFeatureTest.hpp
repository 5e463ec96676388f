#pragma once

#include "tests/gateway/GatewayWorld.hpp"

#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/persistence/Persistence.hpp"
#include "rpc/proto/pbxserver.pb.h"

#include <rapidjson/document.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <unistd.h>

namespace Vantrel::e2e {

/// One bad request and its exact refusal.
struct BadRequest {
    const char* what;
    const char* path;
    /// The members after "access_token" (the valid token is put first) or, with
    /// `raw`, the whole body with "{token}" replaced by the token.
    const char* body;
    RestError error;
    bool raw = false;
};

inline std::ostream& operator<<(std::ostream& os, const BadRequest& row)
{
    return os << row.what;
}

/// Base of the call-feature route tests (ring groups, queues, music on hold,
/// conferences, receptionists): a fresh tenant per test with room for every
/// kind, extensions made through the routes, the usage counters, and every
/// recorder cleared of the last test's messages and scripts.
/// Thread: the test's main thread.
class CallFeatureTest : public GatewayTest {
protected:
    void SetUp() override
    {
        GatewayTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        for (auto* r : {&world().pbx.recording, &world().cq.recording, &world().cf.recording,
                        &world().moh.recording, &world().vr.recording}) {
            r->clear();
            r->clearScripts();
            r->failing.clear();
            r->retCode = 0;
            r->started = true;
        }
    }

    static rpcclient::tests::Recording& pbx() { return world().pbx.recording; }

    /// "max_..." limits of a tenant's capability: 5 of each unless given.
    static std::string capability(int ringGroups = 5, int queues = 5, int rooms = 5, int receptionists = 5)
    {
        return R"("capability":{"max_extensions":50,"max_concurrent_calls":20,"max_ring_groups":)" +
               std::to_string(ringGroups) + R"(,"max_virtual_receptionists":)" + std::to_string(receptionists) +
               R"(,"max_call_queues":)" + std::to_string(queues) + R"(,"max_conference_rooms":)" +
               std::to_string(rooms) + "}";
    }

    /// The "status" the music-on-hold list route gives the built-in server ("ONLINE",
    /// "OFFLINE"), empty when the reply is not the list.
    static std::string mohServerStatus(const std::string& token)
    {
        const auto reply = get("/api/mohserver/list?access_token=" + token + "&pagination=1");
        rapidjson::Document doc;
        doc.Parse(reply.body.c_str());
        if (!doc.IsObject() || !doc.HasMember("mohservers"))
            return {};
        return doc["mohservers"][0]["status"].GetString();
    }

    /// A new tenant of its own, signed in; its name in `name`.
    static std::string newTenant(std::string& name, const std::string& members = capability())
    {
        static std::atomic<int> counter{0};
        name = "cf" + std::to_string(::getpid()) + "x" + std::to_string(counter++);
        const auto token = createTenant(name, "Tenant-Pw-77", members);
        EXPECT_FALSE(token.empty()) << name;
        return token;
    }

    /// The tenant every row of a refusal table shares, made at the first row (a tenant
    /// per row cost most of a table's time): `prepare` builds with its token what the
    /// rows must leave alone and waits for the messages that sends, which are then
    /// cleared, so that each row counts only what it sent itself.
    static void sharedTenant(std::string& name, std::string& token,
                             const std::function<void(const std::string& token)>& prepare = {})
    {
        if (!token.empty())
            return;
        std::string made;
        const auto madeToken = newTenant(made);
        if (prepare)
            prepare(madeToken);
        if (madeToken.empty() || ::testing::Test::HasFailure())
            return;
        name = made;
        token = madeToken;
        for (auto* r : {&world().pbx.recording, &world().cq.recording, &world().cf.recording,
                        &world().moh.recording, &world().vr.recording})
            r->clear();
    }

    static void createExtension(const std::string& token, const std::string& number)
    {
        const auto reply =
            post("/api/extensions/create", withToken(token, R"("extension_number":")" + number +
                                                                R"(","password":"Sip-Pw-)" + number + "\""));
        EXPECT_EQ(reply.status, 200) << reply.body;
    }

    static std::uint32_t counter(const std::string& tenant, std::uint32_t PrivateUsage::*member)
    {
        PrivateUsage usage;
        EXPECT_EQ(world().dao().getPrivateUsage(tenant, usage), DaoResult::Ok);
        return usage.*member;
    }

    /// Rows of the tenant's numbering table with that number (any kind).
    static int numberRows(const std::string& tenant, const std::string& number)
    {
        Persistence db;
        EXPECT_EQ(db.init(world().dbSettings()), 0);
        ExtensionAuthRecord auth;
        return db.retrieveExtensionAuth(tenant, number, auth) == PersistenceResult::Ok ? 1 : 0;
    }

    /// The body a BadRequest sends with `token`.
    static std::string bodyOf(const BadRequest& row, const std::string& token)
    {
        if (!row.raw)
            return withToken(token, row.body);
        std::string text = row.body;
        for (auto at = text.find("{token}"); at != std::string::npos; at = text.find("{token}"))
            text.replace(at, 7, token);
        return text;
    }

    static rapidjson::Document parse(const HttpReply& reply)
    {
        rapidjson::Document doc;
        doc.Parse(reply.body.c_str());
        EXPECT_TRUE(doc.IsObject()) << reply.status << " " << reply.body;
        return doc;
    }
};

} // namespace Vantrel::e2e
