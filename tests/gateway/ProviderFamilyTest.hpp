#pragma once

#include "tests/gateway/GatewayWorld.hpp"

#include "dataaccess/dao/DAO.hpp"
#include "rpc/proto/pbxserver.pb.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <string>
#include <vector>

namespace Vantrel::e2e {

/// Base of the trunk and rule route tests: tenants of their own per test, trunks
/// made through the routes or straight through the data-access object, and the
/// PBX recorder's messages.
/// Thread: the test's main thread.
class ProviderFamilyTest : public GatewayTest {
protected:
    void SetUp() override
    {
        GatewayTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        pbx().clear();
        pbx().clearScripts();
        pbx().failing.clear();
    }

    static rpcclient::tests::Recording& pbx() { return world().pbx.recording; }

    /// A new tenant through the routes, signed in; its token.
    std::string newTenant(std::string& name)
    {
        static std::atomic<int> counter{0};
        name = "trk" + std::to_string(::getpid()) + "x" + std::to_string(counter++);
        const auto token = createTenant(name, "Tenant-Pw-77");
        EXPECT_FALSE(token.empty()) << name;
        return token;
    }

    /// Members of a valid trunk that registers, named `name`, with the members of
    /// `extra` (an object's inside) put over them; the text of an object's inside.
    static std::string trunkMembers(const std::string& name, const std::string& extra = {})
    {
        rapidjson::Document doc;
        doc.Parse(R"({"name":"","hostname":"sip.example.org","port":5060,"auth_id":"acct1","password":"Secret-1",)"
                  R"("max_concurrent_calls":10,"reregister_interval":120,"country":"DE","provider_brand":"Acme"})");
        doc["name"].SetString(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), doc.GetAllocator());
        rapidjson::Document over;
        over.Parse(("{" + extra + "}").c_str());
        EXPECT_TRUE(over.IsObject()) << extra;
        if (over.IsObject()) {
            for (auto& m : over.GetObject()) {
                doc.RemoveMember(m.name.GetString());
                doc.AddMember(rapidjson::Value(m.name, doc.GetAllocator()),
                              rapidjson::Value(m.value, doc.GetAllocator()), doc.GetAllocator());
            }
        }
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
        doc.Accept(w);
        const std::string text = buffer.GetString();
        return text.substr(1, text.size() - 2);
    }

    /// Creates a trunk through the route and answers its id (from the PBX message).
    std::string createTrunk(const std::string& token, const std::string& name, const std::string& extra = {})
    {
        const int before = pbx().count("ProvidersCreate");
        const auto reply = post("/api/providers/create", withToken(token, trunkMembers(name, extra)));
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_TRUE(eventually([&] { return pbx().count("ProvidersCreate") > before; }));
        pbxserver::ProvidersCreateReq sent;
        EXPECT_TRUE(pbx().last("ProvidersCreate", sent));
        return sent.providerid();
    }

    /// A trunk stored straight through the data-access object (many at once).
    static std::string storeTrunk(const std::string& tenant, const std::string& name, bool global,
                                  bool requireRegister = true)
    {
        ProviderRecord p;
        p.id = "T" + std::to_string(::getpid()) + "-" + tenant + "-" + name;
        p.name = name;
        p.hostName = "h.example.org";
        p.port = 5060;
        p.registerExpiry = 360;
        p.country = "DE";
        p.brand = "B";
        p.authId = "a" + name;
        p.requireRegister = requireRegister;
        p.global = global;
        EXPECT_EQ(world().dao().createProvider(tenant, p), DaoResult::Ok);
        return p.id;
    }

    static rapidjson::Document parse(const HttpReply& reply)
    {
        rapidjson::Document doc;
        doc.Parse(reply.body.c_str());
        return doc;
    }

    static HttpReply showTrunk(const std::string& token, const std::string& id)
    {
        return get("/api/providers/show?access_token=" + token + "&id=" + encode(id));
    }

    static std::uint32_t counter(const std::string& tenant, std::uint32_t PrivateUsage::*member)
    {
        PrivateUsage usage;
        EXPECT_EQ(world().dao().getPrivateUsage(tenant, usage), DaoResult::Ok);
        return usage.*member;
    }
};

} // namespace Vantrel::e2e
