#include "rpc/testing/TestCertificate.hpp"
#include "voicemail/Instance.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using namespace Vantrel::voicemail;
namespace fs = std::filesystem;

/// Notes the order in which sessions are closed.
class NotingSession final : public Session {
public:
    NotingSession(int id, std::vector<int>& closed) : mId(id), mClosed(closed) {}
    void close() override { mClosed.push_back(mId); }

private:
    int mId;
    std::vector<int>& mClosed;
};

class InstanceStore : public testing::Test {
protected:
    std::unique_ptr<Instance> make(const std::string& tenantName)
    {
        Vantrel::TenantInfo tenant;
        tenant.name = tenantName;
        return Instance::create(tenant, nullptr, mPool, mStore, 7);
    }
    Vantrel::rpc::testkit::TempFolder mFolder{"vminstance"};
    MailboxStore mStore{mFolder.path().string()};
    WorkerPool mPool;
    std::vector<int> mClosed;
};

TEST_F(InstanceStore, creationMakesTheTenantFolderAndDeletionRemovesIt)
{
    auto instance = make("acme");
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->accountId(), 7);
    EXPECT_FALSE(instance->isReady());
    ASSERT_TRUE(fs::is_directory(mFolder.path() / "acme"));
    fs::create_directories(mFolder.path() / "acme/101/greetings");
    std::ofstream(mFolder.path() / "acme/101/greetings/hello.wav") << "x";
    Instance::destroy(std::move(instance), true);
    EXPECT_FALSE(fs::exists(mFolder.path() / "acme"));
}

TEST_F(InstanceStore, disablingKeepsTheFolder)
{
    auto instance = make("acme");
    ASSERT_NE(instance, nullptr);
    Instance::destroy(std::move(instance), false);
    EXPECT_TRUE(fs::is_directory(mFolder.path() / "acme"));
}

TEST_F(InstanceStore, tenantNameThatIsNoFolderNameMakesNoInstance)
{
    EXPECT_EQ(make(".."), nullptr);
    EXPECT_EQ(make("a/b"), nullptr);
    EXPECT_EQ(std::distance(fs::directory_iterator(mFolder.path()), fs::directory_iterator()), 0);
}

TEST_F(InstanceStore, sessionsCloseInAscendingIdAndUnknownTakeChangesNothing)
{
    auto instance = make("acme");
    ASSERT_NE(instance, nullptr);
    for (int id : {5, 2, 9}) {
        ASSERT_TRUE(instance->insertSession(id, std::make_unique<NotingSession>(id, mClosed)));
    }
    EXPECT_FALSE(instance->insertSession(2, std::make_unique<NotingSession>(2, mClosed)));
    EXPECT_EQ(instance->takeSession(4), nullptr);
    EXPECT_EQ(instance->sessionCount(), 3u);
    auto taken = instance->takeSession(9);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(instance->findSession(9), nullptr);
    EXPECT_NE(instance->findSession(5), nullptr);
    Instance::destroy(std::move(instance), false);
    EXPECT_EQ(mClosed, (std::vector<int>{2, 5}));
}

} // namespace
