#pragma once

#include "tests/gateway/GatewayWorld.hpp"

#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/persistence/Persistence.hpp"
#include "rpc/proto/pbxserver.pb.h"

#include <rapidjson/document.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace Vantrel::e2e {

/// Base of the call-data route tests (rates, blacklist): a tenant of its own
/// per test, its counters and rows, and the PBX recorder's messages.
/// Thread: the test's main thread.
class CallDataFamilyTest : public GatewayTest {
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

    /// Messages of the call-data routes the PBX received (rates and call
    /// sessions); keep-alive Pings and a new tenant's messages left out.
    static int toldPbx()
    {
        int n = 0;
        for (const auto& r : pbx().received())
            n += r.method.rfind("Billing", 0) == 0 || r.method.rfind("CallSession", 0) == 0 ? 1 : 0;
        return n;
    }

    /// A new tenant through the routes, signed in; its token.
    static std::string newTenant(std::string& name)
    {
        static std::atomic<int> counter{0};
        name = "cd" + std::to_string(::getpid()) + "x" + std::to_string(counter++);
        const auto token = createTenant(name, "Tenant-Pw-77");
        EXPECT_FALSE(token.empty()) << name;
        return token;
    }

    /// A live extension token of a new tenant's extension 1001 (signed in
    /// through the routes), for the routes that must refuse it.
    static std::string extensionToken()
    {
        std::string tenant;
        (void)newTenant(tenant);
        return extensionToken(tenant);
    }
    using GatewayTest::extensionToken;

    /// Counts a tenant's call records as the PBX does after writing them: the call-log
    /// counter reads `calls` afterwards. The gateway may load the counter from the stored
    /// rows while the test writes them (its state push reads the new tenant), and adding
    /// the whole number on top of such a load would count those rows twice.
    static void countStoredCalls(const std::string& tenant, std::uint32_t calls)
    {
        PrivateUsage usage;
        ASSERT_EQ(world().dao().getPrivateUsage(tenant, usage), DaoResult::Ok);
        const auto delta = static_cast<std::int32_t>(calls) - static_cast<std::int32_t>(usage.callLogs);
        if (delta != 0) {
            EXPECT_EQ(world().dao().adjustPrivateUsage(tenant, 13, delta), DaoResult::Ok);
        }
    }

    static rapidjson::Document parse(const HttpReply& reply)
    {
        rapidjson::Document doc;
        doc.Parse(reply.body.c_str());
        return doc;
    }

    static std::uint32_t counter(const std::string& tenant, std::uint32_t PrivateUsage::*member)
    {
        PrivateUsage usage;
        EXPECT_EQ(world().dao().getPrivateUsage(tenant, usage), DaoResult::Ok);
        return usage.*member;
    }

    /// The tenant's stored rates and blacklisted numbers, read from the database.
    std::vector<TariffRecord> storedRates(const std::string& tenant)
    {
        std::vector<TariffRecord> out;
        EXPECT_EQ(database().listTariffs(tenant, out), PersistenceResult::Ok);
        return out;
    }
    std::vector<BlacklistRecord> storedBlacklist(const std::string& tenant)
    {
        std::vector<BlacklistRecord> out;
        EXPECT_EQ(database().listBlacklist(tenant, out), PersistenceResult::Ok);
        return out;
    }
    /// A connection of the test's own, closed with the test.
    Persistence& database()
    {
        if (!mDatabase) {
            mDatabase = std::make_unique<Persistence>();
            EXPECT_EQ(mDatabase->init(world().dbSettings()), 0);
        }
        return *mDatabase;
    }

private:
    std::unique_ptr<Persistence> mDatabase;
};

} // namespace Vantrel::e2e
