/*
 * Replaces the SIP library in tests with one that writes most calls down as text and answers from
 * a script. Each recorded call goes through note() into the log, and take() hands the lines to the
 * test and empties the log, so a test can check one step at a time. Script and log are held by
 * shared pointers, so a test that keeps its own can still reach them after the library has moved
 * into a core.
 */
#pragma once

#include "moh/SipLibrary.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Vantrel::moh::test {

/// What the core asked of the SIP library, one line per call ("setUser moh@one.example
/// UDP:8834", "answer 7", "play 7 <file>"), with the answers a test scripts.
/// Thread: any; the log is guarded by mMutex.
class RecordingSipLibrary final : public SipLibrary {
public:
    struct Script {
        // Zero means success, and only then does initialized() become true.
        int initialize = 0;
        int portsRefused = 0;       // the first N setUser calls answer kPortUnusable
        std::int32_t setUserError = 0; // a negative code for every setUser, when not 0
        int registerResult = 0;
        int answerResult = 0;
        /// Runs once, inside the next uninitialize (the core's state lock held).
        std::function<void()> atNextUninitialize;
    };

    explicit RecordingSipLibrary(std::shared_ptr<Script> script = std::make_shared<Script>(),
                                 std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>())
        : mScript(std::move(script)), mLog(std::move(log))
    {
    }

    int initialize() override
    {
        note("initialize");
        mInitialized = mScript->initialize == 0;
        return mScript->initialize;
    }
    void uninitialize() override
    {
        note("uninitialize");
        // The hook is taken out before it runs, so it cannot run twice, even if it leads to
        // another uninitialize. note() has released the log's lock by now, so the hook may call
        // take().
        if (auto hook = std::exchange(mScript->atNextUninitialize, {})) {
            hook();
        }
        mInitialized = false;
    }
    bool initialized() const override { return mInitialized; }
    // This call, localAddresses, enableSessionTimer and setAudioCodecs leave no line in the log,
    // so tests cannot check for them there.
    int setRtpPortRange(int, int, int, int) override { return 0; }
    std::vector<std::string> localAddresses() override { return {"192.0.2.10"}; }
    int enableSessionTimer(int, int) override { return 0; }
    void setAudioCodecs(const std::vector<int>&) override {}
    std::int32_t setUser(const Account& account) override
    {
        note("setUser " + account.user + "@" + account.domain + " " + account.transport + " " + account.server + ":" +
             std::to_string(account.serverPort) + " pw=" + account.password);
        // Comes before the port refusals, so calls that fail this way do not use them up.
        if (mScript->setUserError != 0) {
            return mScript->setUserError;
        }
        // The count runs over the library's whole life: with portsRefused = 2 the first two calls
        // are refused and the third gets user 0.
        if (mRefused < mScript->portsRefused) {
            ++mRefused;
            return kPortUnusable;
        }
        // Numbers start at 0, so 0 is a valid user, and they are not reused after removeUser.
        return mNextUser++;
    }
    int registerServer(std::int32_t userId, int expires, int) override
    {
        note("register " + std::to_string(userId) + " " + std::to_string(expires));
        return mScript->registerResult;
    }
    int unRegisterServer(std::int32_t userId) override
    {
        note("unregister " + std::to_string(userId));
        return 0;
    }
    void removeUser(std::int32_t userId) override { note("remove " + std::to_string(userId)); }
    int answerCall(int session) override
    {
        note("answer " + std::to_string(session));
        return mScript->answerResult;
    }
    int rejectCall(int session, int code) override
    {
        note("reject " + std::to_string(session) + " " + std::to_string(code));
        return 0;
    }
    int hangUp(int session) override
    {
        note("hangup " + std::to_string(session));
        return 0;
    }
    int playAudioFileToRemote(int session, const std::string& file, int rate, bool loop) override
    {
        // For example "play 7 x.wav 8000 loop"; without looping the last word is missing.
        note("play " + std::to_string(session) + " " + file + " " + std::to_string(rate) + (loop ? " loop" : ""));
        return 0;
    }

    /// The calls so far, and forgets them.
    [[nodiscard]] std::vector<std::string> take()
    {
        std::lock_guard lock(mMutex);
        auto out = std::move(*mLog);
        // A moved-from vector is valid but its content is unspecified, so it is emptied
        // explicitly.
        mLog->clear();
        return out;
    }

private:
    void note(std::string line)
    {
        std::lock_guard lock(mMutex);
        mLog->push_back(std::move(line));
    }

    std::shared_ptr<Script> mScript;
    std::mutex mMutex;
    std::shared_ptr<std::vector<std::string>> mLog;
    bool mInitialized = false;
    int mRefused = 0;
    std::int32_t mNextUser = 0;
};

} // namespace Vantrel::moh::test
