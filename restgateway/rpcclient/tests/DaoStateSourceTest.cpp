/*
 * Checks DaoStateSource against the DAO it wraps. Cases that need stored data write it through
 * mDao, build a source on that same DAO, and compare what the source returns with what was written
 * or with a direct DAO read. The last case needs no stored records, because the single-record
 * reads go through functions handed to the source.
 */
#include "dataaccess/dao/tests/DaoFixture.hpp"
#include "restgateway/rpcclient/DaoStateSource.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

// The Redis database index of this program, which it shares with the call-feature routes
// under one LOCK; the data-access programs use 13 and 14.
int Vantrel::test::DaoTest::sRedisDatabase = 12;

namespace {

using namespace Vantrel;

class DaoSource : public test::DaoTest {};

TEST_F(DaoSource, tenantListReadsEveryPage)
{
    // The test's own 101 tenants make more than one page of 100 whatever else is stored;
    // the page count comes from the system-wide counter in Redis, which this program's
    // cases keep to themselves (the LOCK of its Redis index).
    const std::string prefix = mTenant + "x";
    for (int i = 0; i < 101; ++i)
        ASSERT_EQ(mDao->createTenant(tenantNamed(prefix + std::to_string(i))), DaoResult::Ok);
    DaoStateSource source(*mDao);
    std::vector<TenantSummary> tenants;
    ASSERT_EQ(source.listTenants(tenants), StateRead::Ok);
    std::vector<std::string> names;
    for (const auto& t : tenants)
        names.push_back(t.name);
    // The order is that of strings, so the name ending in x10 comes before the one ending in x2.
    // The next check relies on it, since adjacent_find sees a repeated name only when equal names
    // are neighbours.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "no tenant twice";
    std::vector<std::string> own;
    // rfind(prefix, 0) == 0 means "starts with prefix". It drops tenants of other origin, and also
    // mTenant itself, which lacks the added "x".
    std::copy_if(names.begin(), names.end(), std::back_inserter(own),
                 [&](const std::string& name) { return name.rfind(prefix, 0) == 0; });
    EXPECT_EQ(own.size(), 101U);
    for (int i = 0; i < 101; ++i)
        EXPECT_EQ(std::count(own.begin(), own.end(), prefix + std::to_string(i)), 1) << i;
}

TEST_F(DaoSource, tenantPasswordsAreTheStoredForms)
{
    TenantInfo stored;
    ASSERT_EQ(mDao->getTenant(mTenant, stored), DaoResult::Ok);
    DaoStateSource source(*mDao);
    TenantAccountPasswords passwords;
    ASSERT_EQ(source.getTenantPasswords(mTenant, passwords), StateRead::Ok);
    // Equality with the DAO's own fields shows that the source hands the passwords on as stored,
    // without decrypting them.
    EXPECT_EQ(passwords.voicemailPassword, stored.voicemail.vm_password);
    EXPECT_EQ(passwords.mohPassword, stored.moh.moh_password);
    // An unknown tenant has to be a failed read, not Ok with empty passwords.
    EXPECT_EQ(source.getTenantPasswords(mTenant + "-absent", passwords), StateRead::ReadFailed);
}

TEST_F(DaoSource, pbxAddressesComeFromTheSettings)
{
    ASSERT_EQ(mDao->updatePbxIp("192.0.2.44", false), DaoResult::Ok);
    DaoStateSource source(*mDao);
    std::string ipv4;
    std::string ipv6;
    ASSERT_EQ(source.getPbxAddresses(ipv4, ipv6), StateRead::Ok);
    EXPECT_EQ(ipv4, "192.0.2.44");
}

TEST_F(DaoSource, callQueuesWithTheirAgents)
{
    CallQueueRecord queue;
    queue.number = "730";
    queue.name = "queue";
    queue.ringGroupNumber = "9730";
    ASSERT_EQ(mDao->createCallQueue(mTenant, queue), DaoResult::Ok);
    for (const char* number : {"430", "431"}) {
        ExtensionRecord e;
        e.number = number;
        ASSERT_EQ(mDao->createExtension(mTenant, e), DaoResult::Ok);
    }
    ASSERT_EQ(mDao->setCallQueueMembers(mTenant, "730", {"430", "431"}), DaoResult::Ok);

    DaoStateSource source(*mDao);
    std::vector<CallQueueSummary> queues;
    ASSERT_EQ(source.listCallQueues(mTenant, queues), StateRead::Ok);
    ASSERT_EQ(queues.size(), 1u);
    EXPECT_EQ(queues[0].number, "730");
    std::vector<std::string> agents;
    ASSERT_EQ(source.getCallQueueMembers(mTenant, "730", agents), StateRead::Ok);
    // The order of the agents is not part of what is checked here, so they are sorted before the
    // comparison.
    std::sort(agents.begin(), agents.end());
    EXPECT_EQ(agents, (std::vector<std::string>{"430", "431"}));
}

TEST_F(DaoSource, singleRecordReadsFailUntilTheyAreGiven)
{
    DaoStateSource bare(*mDao);
    CallQueueRecord queue;
    EXPECT_EQ(bare.getCallQueue(mTenant, "730", queue), StateRead::ReadFailed);

    DaoStateSource::RecordReads reads;
    // The function echoes the number it was asked for, so finding "731" in the record proves that
    // both the argument and the output record passed through the source.
    reads.callQueue = [](const std::string&, const std::string& number, CallQueueRecord& out) {
        out.number = number;
        return StateRead::Ok;
    };
    DaoStateSource given(*mDao, reads);
    ASSERT_EQ(given.getCallQueue(mTenant, "731", queue), StateRead::Ok);
    EXPECT_EQ(queue.number, "731");
    IvrRecord ivr;
    // Each kind of record has its own function: giving callQueue leaves the IVR read failing.
    EXPECT_EQ(given.getIvr(mTenant, "600", ivr), StateRead::ReadFailed);
}

} // namespace
