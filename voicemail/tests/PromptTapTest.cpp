// The prompt queue of a call as the library's media thread pulls it, against the worker
// that starts and stops prompts at the same time.
#include "common/util/testing/WaitFor.hpp"
#include "voicemail/CallSession.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Vantrel::voicemail;
using namespace std::chrono_literals;

constexpr int kSentDirection = 2;
constexpr int kSessionId = 7;

/// Takes the prompt-finished jobs; the rest of a host is not asked for here.
/// Thread: any thread.
class RecordingHost final : public SessionHost {
public:
    void requestClose(std::int32_t, std::int32_t) override {}
    void promptFinished(std::int32_t, std::int32_t, std::uint64_t generation) override
    {
        finished = generation;
        Vantrel::test::processWakeup().notify();
    }
    void timerExpired(std::int32_t, std::int32_t, std::uint64_t) override {}
    void postDetached(std::function<void()>) override {}

    std::atomic<std::uint64_t> finished{0};
};

/// The media thread: sends frame after frame for as long as it lives.
class MediaThread {
public:
    explicit MediaThread(CallSession& session)
        : mThread([this, &session] {
              std::array<short, 160> frame{};
              while (!mStop.load()) {
                  CallSession::onAudioStream(&session, kSessionId, kSentDirection, frame.data(),
                                             static_cast<int>(sizeof frame), 8000);
              }
          })
    {
    }
    ~MediaThread()
    {
        mStop = true;
        mThread.join();
    }

private:
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

/// One call's prompts, pulled by a media thread of its own and barged in on round after
/// round until `until`: empty when every prompt was played to its end, else what went wrong.
std::string bargeInRounds(std::chrono::steady_clock::time_point until)
{
    WorkerPool pool;
    RecordingHost host;
    const auto sip = makeAbsentSipLibrary();
    CallSession::Setup setup;
    setup.pool = &pool;
    setup.host = &host;
    setup.sip = sip.get();
    setup.promptFolder = VT_PROMPT_FOLDER;
    setup.sessionId = kSessionId;
    setup.mailboxAccess = true;
    const auto session = CallSession::create(std::move(setup));
    if (session->prompts() == nullptr) {
        return std::string("no sentence library in ") + VT_PROMPT_FOLDER;
    }
    const MediaThread media(*session);
    for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
        // An empty prompt runs dry at once, and a key stops it for the next one.
        session->flushPrompts();
        session->playQueued();
        session->stopPrompt();
        session->prompts()->say("digit/1");
        const std::uint64_t generation = session->playQueued();
        if (!Vantrel::test::waitFor([&] { return host.finished.load() == generation; }, 5s)) {
            return "round " + std::to_string(round) + ": the prompt never ended";
        }
        // Told finished, the prompt must have been pulled to its end.
        std::array<short, 160> rest{};
        if (session->prompts()->consume(rest.data(), static_cast<int>(sizeof rest)) != 0) {
            return "round " + std::to_string(round) + ": the prompt was cut off";
        }
    }
    return {};
}

// A key pressed just as a prompt has run dry: the tap's end of the old prompt must not be
// taken for the end of the one the key starts, which would cut that one off unheard. The
// window is a few instructions wide: several calls take rounds for a while at once.
TEST(PromptTap, aPromptStartedAsTheLastOneRunsDryIsPlayedToItsEnd)
{
    constexpr int kCalls = 4;
    const auto until = std::chrono::steady_clock::now() + 3s;
    std::array<std::string, kCalls> outcomes;
    std::vector<std::thread> calls;
    for (auto& outcome : outcomes) {
        calls.emplace_back([&outcome, until] { outcome = bargeInRounds(until); });
    }
    for (auto& call : calls) {
        call.join();
    }
    for (const auto& outcome : outcomes) {
        EXPECT_EQ(outcome, "");
    }
}

} // namespace
