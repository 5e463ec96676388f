#include "sipua/mediacmd/MediaManager.hpp"

#include "common/util/testing/WaitFor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace Vantrel {
namespace {

constexpr auto kWait = std::chrono::seconds(10);

DialogSession* sessionToken(std::uintptr_t n) { return reinterpret_cast<DialogSession*>(n * 64); }

/// The call manager's side, recording each call and the thread it ran on; start of
/// capture can be held until released, to keep the media thread busy.
class RecordingTarget final : public MediaCommandTarget {
public:
    std::int32_t createMediaEngine() override { return note("createMediaEngine", nullptr, engineCode); }
    void releaseMediaEngine() override { note("releaseMediaEngine", nullptr); }
    std::int32_t createAudioChannel(DialogSession& s) override { return note("createAudioChannel", &s, 7); }
    void releaseAudioChannel(DialogSession& s) override { note("releaseAudioChannel", &s); }
    std::int32_t createVideoChannel(DialogSession& s) override { return note("createVideoChannel", &s, 9); }
    void releaseVideoChannel(DialogSession& s) override { note("releaseVideoChannel", &s); }
    bool updateAudioChannel(DialogSession& s) override { return note("updateAudioChannel", &s, updateSucceeds) != 0; }
    bool updateVideoChannel(DialogSession& s) override { return note("updateVideoChannel", &s, updateSucceeds) != 0; }
    std::int32_t startVideoCapture() override
    {
        std::unique_lock lock(mMutex);
        mCalls.push_back("startVideoCapture");
        mThreads.push_back(std::this_thread::get_id());
        mEntered = true;
        mChanged.notify_all();
        mChanged.wait_for(lock, kWait, [this] { return !mHold; });
        return 5;
    }
    void stopVideoCapture() override { note("stopVideoCapture", nullptr); }
    void selectCaptureDevice(std::int32_t device) override
    {
        note("selectCaptureDevice " + std::to_string(device), nullptr);
    }
    void restartVideoCapture() override { note("restartVideoCapture", nullptr); }

    /// Capture start waits until release().
    void hold()
    {
        std::lock_guard lock(mMutex);
        mHold = true;
    }
    void release()
    {
        std::lock_guard lock(mMutex);
        mHold = false;
        mChanged.notify_all();
    }
    bool waitEntered()
    {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, kWait, [this] { return mEntered; });
    }
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(mMutex);
        return mCalls;
    }
    std::vector<std::thread::id> threads() const
    {
        std::lock_guard lock(mMutex);
        return mThreads;
    }
    std::vector<DialogSession*> sessions() const
    {
        std::lock_guard lock(mMutex);
        return mSessions;
    }

    std::int32_t engineCode = 0;
    std::int32_t updateSucceeds = 1;

private:
    std::int32_t note(const std::string& call, DialogSession* session, std::int32_t result = 0)
    {
        std::lock_guard lock(mMutex);
        mCalls.push_back(call);
        mThreads.push_back(std::this_thread::get_id());
        if (session)
            mSessions.push_back(session);
        return result;
    }

    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mCalls;
    std::vector<std::thread::id> mThreads;
    std::vector<DialogSession*> mSessions;
    bool mHold = false;
    bool mEntered = false;
};

std::unique_ptr<MediaManagerParameters> command(std::int32_t type, DialogSession* session = nullptr,
                                                bool synchronous = true, std::int32_t argument = 0)
{
    auto c = std::make_unique<MediaManagerParameters>();
    c->type = type;
    c->session = session;
    c->synchronous = synchronous;
    c->argument = argument;
    return c;
}

struct CommandCase {
    std::string name;
    std::int32_t type;
    bool withSession;
    std::int32_t argument;
    std::int32_t engineCode;
    std::int32_t updateSucceeds;
    // Expected.
    std::int32_t result;
    std::vector<std::string> calls;
};
std::ostream& operator<<(std::ostream& os, const CommandCase& c) { return os << c.name; }

class MediaCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(MediaCommandTest, runsOnTheMediaThreadAndGivesItsResult)
{
    const CommandCase& c = GetParam();
    RecordingTarget target;
    target.engineCode = c.engineCode;
    target.updateSucceeds = c.updateSucceeds;
    MediaManager manager(&target);
    manager.start();
    DialogSession* session = c.withSession ? sessionToken(3) : nullptr;

    EXPECT_EQ(manager.postCommand(command(c.type, session, true, c.argument)), c.result);

    EXPECT_EQ(target.calls(), c.calls);
    for (const auto id : target.threads())
        EXPECT_NE(id, std::this_thread::get_id());
    for (DialogSession* s : target.sessions())
        EXPECT_EQ(s, session);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, MediaCommandTest,
    ::testing::Values(
        CommandCase{"createEngine", kCreateMediaEngine, false, 0, 0, 1, 0, {"createMediaEngine"}},
        CommandCase{"createEngineFails", kCreateMediaEngine, false, 0, -60081, 1, -60081, {"createMediaEngine"}},
        CommandCase{"releaseEngine", kReleaseMediaEngine, false, 0, 0, 1, 0, {"releaseMediaEngine"}},
        CommandCase{"createAudio", kCreateAudioChannel, true, 0, 0, 1, 7, {"createAudioChannel"}},
        CommandCase{"releaseAudio", kReleaseAudioChannel, true, 0, 0, 1, 0, {"releaseAudioChannel"}},
        CommandCase{"createVideo", kCreateVideoChannel, true, 0, 0, 1, 9, {"createVideoChannel"}},
        CommandCase{"releaseVideo", kReleaseVideoChannel, true, 0, 0, 1, 0, {"releaseVideoChannel"}},
        CommandCase{"updateAudio", kUpdateAudioChannel, true, 0, 0, 1, 0, {"updateAudioChannel"}},
        CommandCase{"updateAudioFails", kUpdateAudioChannel, true, 0, 0, 0, -1, {"updateAudioChannel"}},
        CommandCase{"updateVideoFails", kUpdateVideoChannel, true, 0, 0, 0, -1, {"updateVideoChannel"}},
        CommandCase{"startCapture", kStartVideoCapture, false, 0, 0, 1, 5, {"startVideoCapture"}},
        CommandCase{"stopCapture", kStopVideoCapture, false, 0, 0, 1, 0, {"stopVideoCapture"}},
        CommandCase{"selectDevice", kSelectCaptureDevice, false, 2, 0, 1, 0, {"selectCaptureDevice 2"}},
        CommandCase{"restartCapture", kRestartVideoCapture, false, 0, 0, 1, 0, {"restartVideoCapture"}},
        CommandCase{"nothingToDo", kNoMediaCommand, false, 0, 0, 1, 0, {}},
        CommandCase{"unknownTypeDoesNothing", 99, false, 0, 0, 1, 0, {}},
        CommandCase{"typeZeroDoesNothing", 0, false, 0, 0, 1, 0, {}},
        CommandCase{"audioWithoutSessionIsNotRun", kCreateAudioChannel, false, 0, 0, 1, kMediaCommandNotRun, {}},
        CommandCase{"releaseWithoutSessionIsNotRun", kReleaseVideoChannel, false, 0, 0, 1, kMediaCommandNotRun,
                    {}}),
    [](const auto& info) { return info.param.name; });

TEST(MediaManager, releaseHelpersPostTheSessionsReleaseCommands)
{
    RecordingTarget target;
    MediaManager manager(&target);
    manager.start();
    EXPECT_EQ(manager.releaseVideoChannel(sessionToken(1)), 0);
    EXPECT_EQ(manager.releaseAudioChannel(sessionToken(1)), 0);
    EXPECT_EQ(target.calls(), (std::vector<std::string>{"releaseVideoChannel", "releaseAudioChannel"}));
    EXPECT_EQ(target.sessions(), (std::vector<DialogSession*>{sessionToken(1), sessionToken(1)}));
}

TEST(MediaManager, asynchronousCommandsRunInOrderBeforeALaterWaitedOne)
{
    RecordingTarget target;
    MediaManager manager(&target);
    manager.start();
    EXPECT_EQ(manager.postCommand(command(kSelectCaptureDevice, nullptr, false, 1)), 0);
    EXPECT_EQ(manager.postCommand(command(kStopVideoCapture, nullptr, false)), 0);
    EXPECT_EQ(manager.postCommand(command(kRestartVideoCapture)), 0);
    EXPECT_EQ(target.calls(),
              (std::vector<std::string>{"selectCaptureDevice 1", "stopVideoCapture", "restartVideoCapture"}));
}

TEST(MediaManager, withoutCallManagerOrBeforeStartNothingIsWaitedFor)
{
    MediaManager orphan(nullptr);
    orphan.start();
    EXPECT_EQ(orphan.postCommand(command(kNoMediaCommand)), kMediaCommandNotRun);

    RecordingTarget target;
    MediaManager notStarted(&target);
    EXPECT_EQ(notStarted.postCommand(command(kCreateMediaEngine)), kMediaCommandNotRun);
    EXPECT_EQ(notStarted.postCommand(nullptr), kMediaCommandNotRun);
    notStarted.start();
    EXPECT_EQ(notStarted.postCommand(command(kCreateMediaEngine)), 0);
    notStarted.stop();
    EXPECT_EQ(notStarted.postCommand(command(kCreateMediaEngine)), kMediaCommandNotRun);
    EXPECT_EQ(target.calls(), (std::vector<std::string>{"createMediaEngine"}));
}

TEST(MediaManager, aFullQueueRefusesWithoutLeavingThePosterWaiting)
{
    RecordingTarget target;
    MediaManager manager(&target);
    manager.start();
    target.hold();
    ASSERT_EQ(manager.postCommand(command(kStartVideoCapture, nullptr, false)), 0);
    ASSERT_TRUE(target.waitEntered());   // taken off the queue: ten places are free
    for (std::size_t i = 0; i < MediaManager::kQueueCapacity; ++i)
        EXPECT_EQ(manager.postCommand(command(kSelectCaptureDevice, nullptr, false, static_cast<int>(i))), 0) << i;
    EXPECT_EQ(manager.postCommand(command(kStopVideoCapture, nullptr, false)), kMediaCommandNotRun);
    EXPECT_EQ(manager.postCommand(command(kStopVideoCapture)), kMediaCommandNotRun);
    target.release();
    EXPECT_TRUE(test::waitFor([&target] { return target.calls().size() == 1 + MediaManager::kQueueCapacity; }));
    EXPECT_EQ(manager.postCommand(command(kRestartVideoCapture)), 0);
    const auto calls = target.calls();
    ASSERT_EQ(calls.size(), 2 + MediaManager::kQueueCapacity);
    EXPECT_EQ(calls.front(), "startVideoCapture");
    EXPECT_EQ(calls.back(), "restartVideoCapture");
}

TEST(MediaManager, commandsLeftQueuedAtStopAreDroppedUnrun)
{
    RecordingTarget target;
    MediaManager manager(&target);
    manager.start();
    // The busy command ends only once stop() is under way, so the rest are still queued.
    target.hold();
    ASSERT_EQ(manager.postCommand(command(kStartVideoCapture, nullptr, false)), 0);
    ASSERT_TRUE(target.waitEntered());
    EXPECT_EQ(manager.postCommand(command(kStopVideoCapture, nullptr, false)), 0);
    EXPECT_EQ(manager.postCommand(command(kReleaseMediaEngine, nullptr, false)), 0);
    std::thread stopper([&manager] { manager.stop(); });
    EXPECT_TRUE(test::waitFor([&manager] { return manager.stopping(); }));
    target.release();
    stopper.join();
    EXPECT_FALSE(manager.stopping());
    EXPECT_EQ(target.calls(), (std::vector<std::string>{"startVideoCapture"}));
}

}  // namespace
}  // namespace Vantrel
