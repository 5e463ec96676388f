#include "callqueue/CallQueue.hpp"
#include "callqueue/tests/TestFiles.hpp"
#include "common/util/testing/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace Vantrel::callqueue;
using Vantrel::CQConfigure::CallQueueRoom;

/// Counts what the queue asks of the library; refuses accounts or registrations on request.
class CountingLibrary final : public SipLibrary {
public:
    std::int32_t initialize() override { return 0; }
    void uninitialize() override {}
    std::int32_t addAccount(const Account& account) override
    {
        last = account;
        return refuseAccount ? -3 : ++added;
    }
    std::int32_t registerAccount(std::int32_t) override { return refuseRegister ? 1 : 0; }
    void removeAccount(std::int32_t) override { ++removed; }
    Account last;
    int added = 0;
    int removed = 0;
    bool refuseAccount = false;
    bool refuseRegister = false;
};

CallQueueRoom room(std::int32_t maxCallers = 3)
{
    CallQueueRoom r;
    r.extensionNumber = "8001";
    r.ringGroupID = "700";
    r.maxCallers = maxCallers;
    return r;
}

class Queue : public testing::Test {
protected:
    std::unique_ptr<CallQueue> make(const CallQueueRoom& r)
    {
        auto queue = std::make_unique<CallQueue>(100, mDir.path() + "/");
        SipLibrary::Account account;
        account.user = r.extensionNumber;
        queue->setAccount(account);
        queue->updateCallQueueRoom(r);
        return queue;
    }
    Vantrel::test::TempDir mDir{"cqqueue"};
    CountingLibrary mLibrary;
};

struct Online {
    const char* what;
    std::int32_t maxCallers;
    std::string ringGroup;
    bool library;
    bool refuseAccount;
    bool refuseRegister;
    bool online;
};

class GoesOnline : public Queue, public testing::WithParamInterface<Online> {};

TEST_P(GoesOnline, onlyWhenItCanWork)
{
    const auto& p = GetParam();
    auto r = room(p.maxCallers);
    r.ringGroupID = p.ringGroup;
    mLibrary.refuseAccount = p.refuseAccount;
    mLibrary.refuseRegister = p.refuseRegister;
    auto queue = make(r);
    EXPECT_EQ(queue->online(p.library ? &mLibrary : nullptr), p.online);
    if (p.refuseRegister) {
        EXPECT_EQ(mLibrary.removed, 1) << "an account whose REGISTER failed is removed";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GoesOnline,
                         testing::Values(Online{"ok", 3, "700", true, false, false, true},
                                         Online{"no_lines", 0, "700", true, false, false, false},
                                         Online{"no_ring_group", 3, "", true, false, false, false},
                                         Online{"no_library", 3, "700", false, false, false, false},
                                         Online{"account_refused", 3, "700", true, true, false, false},
                                         Online{"register_refused", 3, "700", true, false, true, false}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(Queue, linesAreCappedAt200)
{
    EXPECT_EQ(make(room(500))->maximumLines(), 200U);
    EXPECT_EQ(make(room(-1))->maximumLines(), 200U) << "a negative count is a large unsigned one";
    EXPECT_EQ(make(room(7))->maximumLines(), 7U);
}

TEST_F(Queue, takesCallersOnlyWhenRegisteredAndWithinItsLines)
{
    auto queue = make(room(2));
    ASSERT_TRUE(queue->online(&mLibrary));
    EXPECT_FALSE(queue->addCaller(1, {"a@h", "A"})) << "not registered yet";
    queue->onRegistration(true);
    EXPECT_TRUE(queue->addCaller(1, {"a@h", "A"}));
    EXPECT_TRUE(queue->addCaller(2, {"b@h", "B"}));
    EXPECT_FALSE(queue->addCaller(3, {"c@h", "C"})) << "lines full";
    queue->onRegistration(false);
    queue->removeCaller(2);
    EXPECT_FALSE(queue->addCaller(3, {"c@h", "C"})) << "registration lost";
}

TEST_F(Queue, waitListPositionsAndHandOverFollowTheReadyLine)
{
    auto queue = make(room(5));
    ASSERT_TRUE(queue->online(&mLibrary));
    queue->onRegistration(true);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(queue->addCaller(i, {"c" + std::to_string(i) + "@h", "C" + std::to_string(i)}));
    }
    queue->callerReady(2);
    queue->callerReady(1);
    queue->callerReady(2);
    std::vector<std::pair<std::string, std::string>> list;
    queue->getWaitList(list);
    EXPECT_EQ(list, (std::vector<std::pair<std::string, std::string>>{{"c2@h", "C2"}, {"c1@h", "C1"}}))
        << "a caller not yet ready is not listed; a caller is listed once";
    const auto announcement = queue->positionAnnouncement(1);
    EXPECT_EQ(std::vector<std::string>(announcement.begin(), announcement.end()),
              (std::vector<std::string>{mDir.path() + "/your_at_position.wav", mDir.path() + "/2.wav"}));
    EXPECT_TRUE(queue->positionAnnouncement(3).empty());
    std::int32_t caller = 0;
    std::int32_t agent = 0;
    EXPECT_FALSE(queue->lines().takePair(caller, agent)) << "no agent answered yet";
    queue->lines().appendAnswered(50);
    ASSERT_TRUE(queue->lines().takePair(caller, agent));
    EXPECT_EQ(caller, 2);
    EXPECT_EQ(agent, 50);
    EXPECT_EQ(queue->lines().positionOf(1), 1U);
    queue->removeCaller(1);
    list.clear();
    queue->getWaitList(list);
    EXPECT_TRUE(list.empty());
    queue->lines().callSettled();
    EXPECT_EQ(queue->lines().callsInProgress(), 0) << "never below 0";
}

TEST_F(Queue, replacedPromptFileIsDeletedStillNamedOneKept)
{
    auto r = room();
    r.onholdMusicdiskname = "old.wav";
    r.introPromptFilediskname = "intro.wav";
    auto queue = make(r);
    Vantrel::callqueue::test::writeText(mDir.file("old.wav"), "x");
    Vantrel::callqueue::test::writeText(mDir.file("intro.wav"), "x");
    r.onholdMusicdiskname = "new.wav";
    queue->updateCallQueueRoom(r);
    EXPECT_FALSE(std::filesystem::exists(mDir.file("old.wav")));
    EXPECT_TRUE(std::filesystem::exists(mDir.file("intro.wav")));
    r.introPromptFilediskname = "";
    r.onholdMusicdiskname = "intro.wav";
    queue->updateCallQueueRoom(r);
    EXPECT_TRUE(std::filesystem::exists(mDir.file("intro.wav"))) << "still the hold music";
}

TEST_F(Queue, offlineRemovesTheAccountAndForgetsCallers)
{
    auto queue = make(room());
    ASSERT_TRUE(queue->online(&mLibrary));
    queue->onRegistration(true);
    ASSERT_TRUE(queue->addCaller(1, {"a@h", "A"}));
    queue->callerReady(1);
    queue.reset();
    EXPECT_EQ(mLibrary.removed, 1);
}

} // namespace
