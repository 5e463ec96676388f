#pragma once
// A call manager for the export tests: it notes every operation called with its
// arguments and answers with a value that names the operation.
#include "sipua/api/ICallManager.hpp"

#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Vantrel::test {

struct Nothing {};
inline constexpr int kNoInstance = -60002;
inline constexpr Nothing kNothing;

inline std::string show(int value) { return std::to_string(value); }
inline std::string show(unsigned char value) { return "u" + std::to_string(value); }
inline std::string show(bool value) { return value ? "true" : "false"; }
inline std::string show(const char* text) { return text == nullptr ? "null" : "\"" + std::string(text) + "\""; }
template <typename T>
std::string show(T* pointer)
{
    char text[32];
    std::snprintf(text, sizeof text, "@%p", reinterpret_cast<const void*>(pointer));
    return text;
}

template <typename... Values>
std::string showAll(const Values&... values)
{
    std::string out;
    ((out += (out.empty() ? "" : ",") + show(values)), ...);
    return out;
}

/// The answer an operation gives: its ordinal for int results, the opposite of the
/// no-instance answer for bool ones, so a forwarded call is told from a refused one.
template <typename Result, typename NoInstance>
Result answerOf(int ordinal, NoInstance noInstance)
{
    if constexpr (std::is_same_v<Result, bool>) {
        return !noInstance;
    } else if constexpr (std::is_same_v<Result, int>) {
        return ordinal;
    }
}

struct RecordedCall {
    std::string operation;
    std::string arguments;
};

/// Thread: any thread; guarded by mMutex.
class CallLog {
public:
    void add(std::string operation, std::string arguments)
    {
        std::lock_guard lock(mMutex);
        mCalls.push_back({std::move(operation), std::move(arguments)});
    }
    std::vector<RecordedCall> take()
    {
        std::lock_guard lock(mMutex);
        return std::exchange(mCalls, {});
    }

private:
    std::mutex mMutex;
    std::vector<RecordedCall> mCalls; // guarded by mMutex
};

/// Thread: any host thread (the log is guarded).
class RecordingCallManager final : public CallManagerInstance {
public:
    explicit RecordingCallManager(CallLog& log, int initializeResult) : mLog(log), mInitializeResult(initializeResult)
    {
    }
    ~RecordingCallManager() override { mLog.add("destroyed", ""); }

    void releaseCallbackEvent(ICallbackParameters* event) override { mLog.add("releaseCallbackEvent", show(event)); }
    int initialize(ICallbackDispatcher* dispatcher, bool oneAccount, int logLevel, const char* logFolder,
                   const char* transports, int maximumSessions, const char* userAgent, const char* localIp,
                   int audioEngine, int videoEngine) override
    {
        mDispatcher = dispatcher;
        mLog.add("initialize", showAll(oneAccount, logLevel, logFolder, transports, maximumSessions, userAgent,
                                       localIp, audioEngine, videoEngine));
        return mInitializeResult;
    }
    ICallbackDispatcher* getCallbackDispatcher() override { return mDispatcher; }
    void removeUser(int userId) override { mLog.add("removeUser", show(userId)); }
    int sendMessage(int sessionId, const char* mimeType, const char* subtype, const unsigned char* body,
                    int length) override
    {
        mLog.add("sendMessage", showAll(sessionId, mimeType, subtype, body, length));
        return 101;
    }
    int setPresenceStatus(int userId, int subscribeId, const char* statusText) override
    {
        mLog.add("setPresenceStatus", showAll(userId, subscribeId, statusText));
        return 106;
    }

#define VANTREL_RECORD_OPERATION(ordinal, Result, onNoInstance, name, parameters, arguments)                           \
    Result name parameters override                                                                                    \
    {                                                                                                                  \
        mLog.add(#name, showAll arguments);                                                                            \
        return answerOf<Result>(ordinal, onNoInstance);                                                                \
    }
    VANTREL_FORWARDED_EXPORTS(VANTREL_RECORD_OPERATION)
    VANTREL_MEDIA_CONTROL_EXPORTS(VANTREL_RECORD_OPERATION)
#undef VANTREL_RECORD_OPERATION

private:
    CallLog& mLog;
    const int mInitializeResult;
    ICallbackDispatcher* mDispatcher = nullptr;
};

} // namespace Vantrel::test
