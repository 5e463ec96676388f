// A host that loads the built library and takes and makes calls through its exported
// functions, with SIPp as the other party on loopback.
#include "sipua/events/SipEventType.hpp"

#include "ExportedLibrary.hpp"
#include "HostEvents.hpp"
#include "VtTestPaths.hpp"
#include "sip/tests/support/SippProcess.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace Vantrel {
namespace {

using test::HostEvents;

/// The exports the call tests use, bound by name from the library a host loads.
struct CallExports {
    // Each pointer takes its type from its own member through decltype, so a signature is written
    // only once, in the declarations below. The names are bound at run time, so the compiler
    // cannot notice an export whose parameters have changed.
    explicit CallExports(const test::LoadedLibrary& library)
        : initialize(library.bind<decltype(initialize)>("Vantrel_initialize")),
          unInitialize(library.bind<decltype(unInitialize)>("Vantrel_unInitialize")),
          release(library.bind<decltype(release)>("Vantrel_releaseCallbackEvent")),
          setUser(library.bind<decltype(setUser)>("Vantrel_setUser")),
          addAudioCodec(library.bind<decltype(addAudioCodec)>("Vantrel_addAudioCodec")),
          call(library.bind<decltype(call)>("Vantrel_call")),
          answerCall(library.bind<decltype(answerCall)>("Vantrel_answerCall")),
          rejectCall(library.bind<decltype(rejectCall)>("Vantrel_rejectCall")),
          hangUp(library.bind<decltype(hangUp)>("Vantrel_hangUp")),
          hold(library.bind<decltype(hold)>("Vantrel_hold"))
    {
    }
    // A name that did not bind leaves a null pointer, and SetUp asserts this before the first call
    // through any of them. A new export needs its member, its initializer and a place in this
    // chain.
    [[nodiscard]] bool complete() const
    {
        return initialize && unInitialize && release && setUser && addAudioCodec && call && answerCall &&
               rejectCall && hangUp && hold;
    }

    void* (*initialize)(AbstractCallbackDispatcher*, bool, int, const char*, const char*, int, const char*,
                        const char*, int, int, int*);
    void (*unInitialize)(void*);
    void (*release)(ICallbackParameters*);
    int (*setUser)(void*, const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                   int, const char*, int, const char*, int);
    int (*addAudioCodec)(void*, int);
    int (*call)(void*, int, const char*, bool, bool, const char*, const char*);
    int (*answerCall)(void*, int, bool);
    int (*rejectCall)(void*, int, int);
    int (*hangUp)(void*, int);
    int (*hold)(void*, int);
};

class CallsHost : public ::testing::Test {
protected:
    // A failed assertion here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        ASSERT_TRUE(mLibrary.loaded()) << ::dlerror();
        ASSERT_TRUE(mApi.complete());
        ASSERT_EQ(::access(sip::test::kSipp.c_str(), X_OK), 0) << "sip-tester is a test dependency";
        const std::string transports = "UDP:" + std::to_string(mPort);
        // Starts nonzero so that the check for 0 below proves initialize wrote it.
        int error = 1;
        // The library keeps reporting to mEvents from its delivery thread, so the object has to
        // stay alive until unInitialize in TearDown.
        mHandle = mApi.initialize(&mEvents, false, -1, "", transports.c_str(), 8, "", "127.0.0.1", 1, 1, &error);
        ASSERT_NE(mHandle, nullptr);
        ASSERT_EQ(error, 0);
        ASSERT_EQ(mApi.addAudioCodec(mHandle, 0), 0);
        mUserId = mApi.setUser(mHandle, "host", "Host", "host", "pw", "", "", "", 0, "", 0, "", 0);
        ASSERT_GT(mUserId, 0);
    }
    void TearDown() override
    {
        // The handle is still null when SetUp stopped before or at initialize.
        if (mHandle != nullptr)
            mApi.unInitialize(mHandle);
    }

    // Starts SIPp for one call on mSippPort. With -timeout_error, a scenario still running after
    // 30 seconds ends as a failure instead of hanging the test.
    sip::test::Sipp sipp(const std::string& scenario, bool callsUs)
    {
        std::vector<std::string> args{"-sf", std::string(VT_SOURCE_DIR) + "/sipua/callmanager/tests/data/sipp/" + scenario,
                                      "-s", "host", "-m", "1", "-t", "u1", "-i", "127.0.0.1", "-p",
                                      std::to_string(mSippPort), "-key", "rtp_port", "40002",
                                      "-timeout", "30", "-timeout_error"};
        // A remote address makes SIPp place the call; without one it waits for the library to
        // call.
        if (callsUs)
            args.push_back("127.0.0.1:" + std::to_string(mPort));
        return sip::test::Sipp(args);
    }

    // These three members must keep this order: mApi binds from mLibrary, and mEvents takes its
    // release function from mApi.
    test::LoadedLibrary mLibrary{test::productLibraryPath()};
    CallExports mApi{mLibrary};
    HostEvents mEvents{mApi.release};
    std::uint16_t mPort = sip::test::freePort();
    std::uint16_t mSippPort = sip::test::freePort();
    void* mHandle = nullptr;
    int mUserId = 0;
};

TEST_F(CallsHost, takesACallAnswersItAndSeesTheCallerHangUp)
{
    auto peer = sipp("call_in_answered_then_bye.xml", true);
    const auto incoming = mEvents.waitFor(SIP_INVITE_INCOMING);
    // Fatal, because the optional is empty after a timeout and the lines below dereference it.
    ASSERT_TRUE(incoming) << peer.output();
    EXPECT_EQ(incoming->userId, mUserId);
    EXPECT_EQ(incoming->callerDisplayName, "Sipp Caller");
    EXPECT_NE(incoming->signaling.find("INVITE sip:host@"), std::string::npos);
    EXPECT_EQ(mApi.answerCall(mHandle, incoming->sessionId, false), 0);
    // SIPp exits with 0 only if its scenario ran to the end, here including its own BYE.
    EXPECT_EQ(peer.wait(), 0) << peer.output();
    const auto closed = mEvents.waitFor(SIP_INVITE_CLOSED);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->sessionId, incoming->sessionId);
    EXPECT_EQ(closed->statusText, "RemoteBye");
    // Counted after the close event, so a second connected event delivered before it would show
    // up.
    EXPECT_EQ(mEvents.ofType(SIP_INVITE_CONNECTED).size(), 1U);
    // The call is gone from the table: its id names none.
    EXPECT_EQ(mApi.hangUp(mHandle, incoming->sessionId), -60024);
    EXPECT_EQ(mApi.answerCall(mHandle, incoming->sessionId, false), -60024);
}

TEST_F(CallsHost, aCallItMakesIsRefusedBusyAndReportedAsFailed)
{
    // SIPp is started before the call is made, since it has to be there to receive the INVITE.
    auto peer = sipp("called_busy.xml", false);
    const std::string target = "callee@127.0.0.1:" + std::to_string(mSippPort);
    const int sessionId = mApi.call(mHandle, mUserId, target.c_str(), true, false, "", "");
    // A positive result is only the session id; the refusal arrives later as an event carrying the
    // same id.
    ASSERT_GT(sessionId, 0);
    const auto failure = mEvents.waitFor(SIP_INVITE_FAILURE);
    ASSERT_TRUE(failure) << peer.output();
    EXPECT_EQ(failure->sessionId, sessionId);
    EXPECT_EQ(failure->statusCode, 486);
    EXPECT_EQ(failure->statusText, "Busy Here");
    EXPECT_EQ(peer.wait(), 0) << peer.output();
    // A refused call leaves the table just as an ended one does, so hold gets the code that hangUp
    // gets in the test above.
    EXPECT_EQ(mApi.hold(mHandle, sessionId), -60024);
}

}  // namespace
}  // namespace Vantrel
