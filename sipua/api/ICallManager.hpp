#pragma once
#include "sipua/api/ForwardedExports.hpp"

namespace Vantrel {

class AbstractCallbackDispatcher;
class ICallbackDispatcher;
class ICallbackParameters;

/// What the exported functions reach of the library instance behind a handle: one
/// operation per forwarding export (ForwardedExports.hpp, same name without "Vantrel_"),
/// plus those the exports call with arguments of their own. The call manager implements
/// it; every operation takes the instance lock itself.
/// Thread: any host thread.
class ICallManager {
public:
    virtual ~ICallManager() = default;

    /// Puts an event released inside the library back into the instance's free list.
    virtual void releaseCallbackEvent(ICallbackParameters* event) = 0;
    /// Called once by `Vantrel_initialize` with the dispatcher it made around the host's
    /// callback object (which outlives the instance); 0 or a code.
    virtual int initialize(ICallbackDispatcher* dispatcher, bool oneAccount, int logLevel, const char* logFolder,
                           const char* transports, int maximumSessions, const char* userAgent, const char* localIp,
                           int audioEngine, int videoEngine) = 0;
    virtual ICallbackDispatcher* getCallbackDispatcher() = 0;
    virtual void removeUser(int userId) = 0;
    virtual int sendMessage(int sessionId, const char* mimeType, const char* subtype, const unsigned char* body,
                            int length) = 0;
    /// `userId` 0 names no account: the operation takes the account of the subscription.
    virtual int setPresenceStatus(int userId, int subscribeId, const char* statusText) = 0;

#define VANTREL_DECLARE_OPERATION(ordinal, Result, onNoInstance, name, parameters, arguments)                          \
    virtual Result name parameters = 0;
    VANTREL_FORWARDED_EXPORTS(VANTREL_DECLARE_OPERATION)
};

/// The instance's first interface: external video encoders and the per-session media
/// directions of a call.
/// Thread: any host thread.
class ISessionMediaControl {
public:
    virtual ~ISessionMediaControl() = default;
    VANTREL_MEDIA_CONTROL_EXPORTS(VANTREL_DECLARE_OPERATION)
#undef VANTREL_DECLARE_OPERATION
};

/// The library instance as the exported functions hold it: its address is the handle.
class CallManagerInstance : public ISessionMediaControl, public ICallManager {};

} // namespace Vantrel
