#include "sipua/api/tests/ExportedLibrary.hpp"
#include "sipua/api/tests/RecordingCallManager.hpp"
#include "sipua/api/tests/TestLibraryHooks.hpp"

#include "sipua/events/AbstractCallbackDispatcher.hpp"
#include "sipua/events/ICallbackDispatcher.hpp"
#include "sipua/events/SipEventType.hpp"

#include "common/util/testing/WaitFor.hpp"
#include "platform/SystemInfo.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace Vantrel::test {
namespace {

CallLog gLog;
int gInitializeResult = 0;

CallManagerInstance* makeRecorder()
{
    return std::make_unique<RecordingCallManager>(gLog, gInitializeResult).release();
}

// Arguments that differ from one position to the next, so a swapped or dropped one shows.
std::array<char[16], 16> gBuffers{};
std::array<int, 16> gInts{};
const std::array<const char*, 16> kTexts = {"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
                                            "t8", "t9", "t10", "t11", "t12", "t13", "t14", "t15"};

template <typename T>
T sample(std::size_t i)
{
    if constexpr (std::is_same_v<T, bool>) {
        return i % 2 == 0;
    } else if constexpr (std::is_same_v<T, unsigned char>) {
        return static_cast<unsigned char>(200 + i);
    } else if constexpr (std::is_same_v<T, int>) {
        return static_cast<int>(i % 2 == 0 ? 1000 + i : -(1000 + static_cast<int>(i)));
    } else if constexpr (std::is_same_v<T, const char*>) {
        return kTexts[i];
    } else if constexpr (std::is_same_v<T, char*>) {
        return gBuffers[i];
    } else if constexpr (std::is_same_v<T, int*>) {
        return &gInts[i];
    } else {
        return reinterpret_cast<T>(static_cast<std::uintptr_t>(0x10000 + 0x100 * i));
    }
}

/// What an export gave back (none for one without a result) and the arguments it was
/// given after the handle, as the recorder writes them.
struct Outcome {
    std::optional<long long> result;
    std::string arguments;
};

template <typename Result, typename... Args, std::size_t... I>
Outcome callWithSamples(Result (*function)(void*, Args...), void* handle, std::index_sequence<I...>)
{
    const std::tuple<Args...> args{sample<Args>(I)...};
    Outcome outcome;
    outcome.arguments = std::apply([](const auto&... values) { return showAll(values...); }, args);
    if constexpr (std::is_void_v<Result>) {
        function(handle, std::get<I>(args)...);
    } else {
        outcome.result = function(handle, std::get<I>(args)...);
    }
    return outcome;
}

template <typename Result, typename... Args>
Outcome callWithSamples(Result (*function)(void*, Args...), void* handle)
{
    return callWithSamples(function, handle, std::index_sequence_for<Args...>());
}

template <typename Result, typename NoInstance>
std::optional<long long> noInstanceAnswer(NoInstance noInstance)
{
    if constexpr (std::is_void_v<Result>) {
        return std::nullopt;
    } else {
        return static_cast<long long>(noInstance);
    }
}

template <typename Result, typename NoInstance>
std::optional<long long> forwardedAnswer(int ordinal, NoInstance noInstance)
{
    if constexpr (std::is_void_v<Result>) {
        return std::nullopt;
    } else {
        return static_cast<long long>(answerOf<Result>(ordinal, noInstance));
    }
}

struct ForwardingExport {
    int ordinal;
    const char* name;
    std::function<Outcome(const LoadedLibrary&, void* handle)> call; // with sample arguments
    std::optional<long long> noInstance;                              // the answer without a live instance
    std::optional<long long> forwarded;                               // the recorder's answer passed back
};

std::ostream& operator<<(std::ostream& out, const ForwardingExport& row)
{
    return out << row.ordinal << " Vantrel_" << row.name;
}

#define VANTREL_TEST_ROW(ordinal, Result, onNoInstance, name, parameters, arguments)                                   \
    ForwardingExport{ordinal, #name,                                                                                   \
                     [](const LoadedLibrary& library, void* handle) {                                                  \
                         using Function = Result (*)(VANTREL_WITH_HANDLE parameters);                                  \
                         auto function = library.bind<Function>("Vantrel_" #name);                                     \
                         EXPECT_NE(function, nullptr) << "Vantrel_" #name;                                             \
                         return function == nullptr ? Outcome{} : callWithSamples(function, handle);                   \
                     },                                                                                                \
                     noInstanceAnswer<Result>(onNoInstance), forwardedAnswer<Result>(ordinal, onNoInstance)},
const std::vector<ForwardingExport> kForwardingExports = {
    VANTREL_FORWARDED_EXPORTS(VANTREL_TEST_ROW) VANTREL_MEDIA_CONTROL_EXPORTS(VANTREL_TEST_ROW)};
#undef VANTREL_TEST_ROW

using Initialize = void* (*)(AbstractCallbackDispatcher*, bool, int, const char*, const char*, int, const char*,
                             const char*, int, int, int*);

/// A host over the test build of the library: it binds the exports by name and makes
/// instances whose call manager records what reaches it.
class ExportHost : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sLibrary = std::make_unique<LoadedLibrary>(testLibraryPath());
        ASSERT_TRUE(sLibrary->loaded()) << ::dlerror();
        sLibrary->bind<decltype(&VantrelTest_installCallManagerFactory)>("VantrelTest_installCallManagerFactory")(
            &makeRecorder);
    }
    static void TearDownTestSuite() { sLibrary.reset(); }

    void SetUp() override
    {
        ASSERT_NE(sLibrary, nullptr);
        gInitializeResult = 0;
        (void)gLog.take();
    }

    template <typename Function>
    Function bind(const char* name) const
    {
        auto function = sLibrary->bind<Function>(name);
        EXPECT_NE(function, nullptr) << name;
        return function;
    }

    void* initialize(AbstractCallbackDispatcher* host, int* error = nullptr)
    {
        int ignored = 0;
        void* handle = bind<Initialize>("Vantrel_initialize")(host, true, 3, "/tmp/logs", "UDP:5060", 100,
                                                              "Voicemail Server", "0.0.0.0", 1, 1,
                                                              error == nullptr ? &ignored : error);
        (void)gLog.take();
        return handle;
    }
    void unInitialize(void* handle) { bind<void (*)(void*)>("Vantrel_unInitialize")(handle); }
    void release(ICallbackParameters* event)
    {
        bind<void (*)(ICallbackParameters*)>("Vantrel_releaseCallbackEvent")(event);
    }
    std::size_t liveEvents() { return bind<decltype(&VantrelTest_liveEvents)>("VantrelTest_liveEvents")(); }

    static std::unique_ptr<LoadedLibrary> sLibrary;
};

std::unique_ptr<LoadedLibrary> ExportHost::sLibrary;

class ForwardingExports : public ExportHost, public ::testing::WithParamInterface<ForwardingExport> {};

TEST_P(ForwardingExports, passesItsArgumentsUnchangedAndItsAnswerBack)
{
    void* handle = initialize(nullptr);
    ASSERT_NE(handle, nullptr);
    const Outcome outcome = GetParam().call(*sLibrary, handle);
    const auto calls = gLog.take();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].operation, GetParam().name);
    EXPECT_EQ(calls[0].arguments, outcome.arguments);
    EXPECT_EQ(outcome.result, GetParam().forwarded);
    unInitialize(handle);
}

TEST_P(ForwardingExports, refusesANullUnknownOrReleasedHandleWithoutTheInstance)
{
    void* released = initialize(nullptr);
    ASSERT_NE(released, nullptr);
    unInitialize(released);
    int stranger = 0;
    (void)gLog.take();
    for (void* handle : {static_cast<void*>(nullptr), static_cast<void*>(&stranger), released}) {
        EXPECT_EQ(GetParam().call(*sLibrary, handle).result, GetParam().noInstance) << handle;
    }
    EXPECT_TRUE(gLog.take().empty()) << "no instance may be reached";
}

INSTANTIATE_TEST_SUITE_P(Everyone, ForwardingExports, ::testing::ValuesIn(kForwardingExports),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExportHost, initialisePassesTheHostsSettingsAndWritesTheResult)
{
    using Uninitialize = void (*)(void*);
    int error = 1;
    void* handle = bind<Initialize>("Vantrel_initialize")(nullptr, true, 3, "/tmp/logs", "UDP:5060", 100,
                                                          "Voicemail Server", "0.0.0.0", 1, 0, &error);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(error, 0);
    auto calls = gLog.take();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].operation, "initialize");
    EXPECT_EQ(calls[0].arguments, R"(true,3,"/tmp/logs","UDP:5060",100,"Voicemail Server","0.0.0.0",1,0)");

    bind<Uninitialize>("Vantrel_unInitialize")(handle);
    calls = gLog.take();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].operation, "destroyed");
    bind<Uninitialize>("Vantrel_unInitialize")(handle); // a second release is ignored
    bind<Uninitialize>("Vantrel_unInitialize")(nullptr);
    EXPECT_TRUE(gLog.take().empty());
}

TEST_F(ExportHost, aRefusedInitialiseGivesNoHandleAndEndsTheInstance)
{
    gInitializeResult = -60097;
    int error = 0;
    void* handle = bind<Initialize>("Vantrel_initialize")(nullptr, false, -1, "", "UDP5060", 20, "", "0.0.0.0", 1, 1,
                                                          &error);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(error, -60097);
    const auto calls = gLog.take();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[1].operation, "destroyed");
}

TEST_F(ExportHost, removeUserForwardsOnlyAccountIds)
{
    void* handle = initialize(nullptr);
    auto removeUser = bind<void (*)(void*, int)>("Vantrel_removeUser");
    removeUser(handle, 0);
    removeUser(handle, -1);
    removeUser(nullptr, 5);
    EXPECT_TRUE(gLog.take().empty());
    removeUser(handle, 5);
    const auto calls = gLog.take();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].operation, "removeUser");
    EXPECT_EQ(calls[0].arguments, "5");
    unInitialize(handle);
}

TEST_F(ExportHost, sendMessageDropsItsUnusedArgumentAndPresenceStatusNamesNoAccount)
{
    void* handle = initialize(nullptr);
    const unsigned char body[] = {'h', 'i'};
    using SendMessage = int (*)(void*, int, int, const char*, const char*, const unsigned char*, int);
    EXPECT_EQ(bind<SendMessage>("Vantrel_sendMessage")(handle, 77, 3, "text", "plain", body, 2), 101);
    EXPECT_EQ(bind<SendMessage>("Vantrel_sendMessage")(nullptr, 77, 3, "text", "plain", body, 2), -60002);
    using SetPresenceStatus = int (*)(void*, int, const char*);
    EXPECT_EQ(bind<SetPresenceStatus>("Vantrel_setPresenceStatus")(handle, 4, "busy"), 106);
    EXPECT_EQ(bind<SetPresenceStatus>("Vantrel_setPresenceStatus")(nullptr, 4, "busy"), -60002);
    const auto calls = gLog.take();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].operation, "sendMessage");
    EXPECT_EQ(calls[0].arguments, R"(3,"text","plain",)" + show(body) + ",2");
    EXPECT_EQ(calls[1].operation, "setPresenceStatus");
    EXPECT_EQ(calls[1].arguments, R"(0,4,"busy")");
    unInitialize(handle);
}

TEST_F(ExportHost, localAddressesComeFromTheInterfacesWithoutTheInstance)
{
    void* handle = initialize(nullptr);
    auto count = bind<int (*)(void*)>("Vantrel_getNICNums");
    auto address = bind<int (*)(void*, int, char*, int)>("Vantrel_getLocalIpAddress");
    const auto addresses = platform::hostAddresses();
    ASSERT_FALSE(addresses.empty()) << "the loopback interface at least is up";
    EXPECT_EQ(count(handle), static_cast<int>(addresses.size()));
    EXPECT_EQ(count(nullptr), -60002);

    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(address(handle, static_cast<int>(addresses.size()), buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer[0], 'x') << "an index beyond the list leaves the buffer as it was";
    EXPECT_EQ(address(handle, -1, buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer[0], 'x');

    EXPECT_EQ(address(handle, 0, buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer), addresses[0]);
    EXPECT_EQ(address(handle, 0, buffer, 4), 0);
    EXPECT_EQ(std::string(buffer), addresses[0].substr(0, 3)) << "cut to the buffer and terminated";
    EXPECT_EQ(address(handle, 0, nullptr, 64), -60003);
    EXPECT_EQ(address(handle, 0, buffer, 0), -60055);
    EXPECT_EQ(address(nullptr, 0, buffer, sizeof buffer), -60002);
    EXPECT_TRUE(gLog.take().empty());
    unInitialize(handle);
}

TEST_F(ExportHost, exportsWithoutAHandleNeverCrash)
{
    bind<void (*)(int, const char*)>("Vantrel_writeLog")(0, "not written");
    bind<void (*)(int, const char*)>("Vantrel_writeLog")(6, "not written");
    bind<void (*)(int, const char*)>("Vantrel_writeLog")(3, nullptr);
    EXPECT_EQ(bind<void* (*)()>("Vantrel_CreateVideoRecorder")(), nullptr);
    EXPECT_EQ(bind<void* (*)(int, int)>("Vantrel_createVideoEncoder")(125, 1), nullptr);
    bind<void (*)(void*)>("Vantrel_destroyVideoRecorder")(nullptr);
    bind<void (*)(void*)>("Vantrel_destroyVideoEncoder")(nullptr);
    release(nullptr);
    int notAnEvent = 0;
    release(reinterpret_cast<ICallbackParameters*>(&notAnEvent));
    EXPECT_EQ(notAnEvent, 0);
}

/// A host callback object that keeps what it is given and hands it back from its own
/// thread, as the voicemail server does.
class EventHost : public AbstractCallbackDispatcher {
public:
    void onEvent(ICallbackParameters* event) override
    {
        std::lock_guard lock(mMutex);
        mEvents.push_back(event);
        processWakeup().notify();
    }
    std::vector<ICallbackParameters*> events()
    {
        std::lock_guard lock(mMutex);
        return mEvents;
    }

private:
    std::mutex mMutex;
    std::vector<ICallbackParameters*> mEvents; // guarded by mMutex
};

TEST_F(ExportHost, eventsReachTheHostThroughTheLibraryAndComeBackThroughRelease)
{
    EventHost host;
    const std::size_t before = liveEvents();
    void* handle = initialize(&host);
    ASSERT_NE(handle, nullptr);
    auto* manager = static_cast<CallManagerInstance*>(handle);
    ICallbackDispatcher* dispatcher = manager->getCallbackDispatcher();
    ASSERT_NE(dispatcher, nullptr);
    auto createEvent = bind<decltype(&VantrelTest_createStatusEvent)>("VantrelTest_createStatusEvent");

    dispatcher->start(); // as the first account does
    for (int session = 1; session <= 3; ++session) {
        dispatcher->post(createEvent(1, session, SIP_INVITE_CLOSED, "Normal Clearing", 200));
    }
    ASSERT_TRUE(waitFor([&] { return host.events().size() == 3; }));
    const auto events = host.events();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i]->getSessionId(), i + 1);
        EXPECT_EQ(events[i]->getEventType(), SIP_INVITE_CLOSED);
        EXPECT_STREQ(events[i]->getStatusText(), "Normal Clearing");
    }
    EXPECT_EQ(liveEvents(), before + 3);
    for (ICallbackParameters* event : events) {
        release(event);
    }
    EXPECT_EQ(liveEvents(), before);
    release(events[0]); // handed back twice: refused, nothing freed twice
    EXPECT_EQ(liveEvents(), before);

    // Events still queued when the instance ends are destroyed without reaching the host.
    unInitialize(handle);
    EXPECT_EQ(host.events().size(), 3U);
    EXPECT_EQ(liveEvents(), before);
}

/// A host that ends the instance from inside its event handler, then hands the event back.
class EndingHost : public AbstractCallbackDispatcher {
public:
    EndingHost(const LoadedLibrary& library, void*& handle) : mLibrary(library), mHandle(handle) {}
    void onEvent(ICallbackParameters* event) override
    {
        mLibrary.bind<void (*)(void*)>("Vantrel_unInitialize")(mHandle);
        mLibrary.bind<void (*)(ICallbackParameters*)>("Vantrel_releaseCallbackEvent")(event);
    }

private:
    const LoadedLibrary& mLibrary;
    void*& mHandle;
};

TEST_F(ExportHost, theHostMayEndTheInstanceFromItsEventHandler)
{
    void* handle = nullptr;
    EndingHost host(*sLibrary, handle);
    const std::size_t before = liveEvents();
    handle = initialize(&host);
    ASSERT_NE(handle, nullptr);
    ICallbackDispatcher* dispatcher = static_cast<CallManagerInstance*>(handle)->getCallbackDispatcher();
    auto createEvent = bind<decltype(&VantrelTest_createStatusEvent)>("VantrelTest_createStatusEvent");
    dispatcher->start();
    dispatcher->post(createEvent(1, 1, SIP_INVITE_CLOSED, "Normal Clearing", 200));
    dispatcher->post(createEvent(1, 2, SIP_INVITE_CLOSED, "Normal Clearing", 200));
    std::vector<RecordedCall> calls;
    ASSERT_TRUE(waitFor([&] {
        for (auto& call : gLog.take()) {
            calls.push_back(std::move(call));
        }
        return !calls.empty() && calls.back().operation == "destroyed";
    }));
    EXPECT_TRUE(waitFor([&] { return liveEvents() == before; })) << "the second event is destroyed undelivered";
    EXPECT_EQ(bind<int (*)(void*)>("Vantrel_getNICNums")(handle), -60002);
}

TEST_F(ExportHost, eventsQueuedAtTheEndAreDestroyedUndelivered)
{
    EventHost host;
    const std::size_t before = liveEvents();
    void* handle = initialize(&host);
    ASSERT_NE(handle, nullptr);
    ICallbackDispatcher* dispatcher = static_cast<CallManagerInstance*>(handle)->getCallbackDispatcher();
    auto createEvent = bind<decltype(&VantrelTest_createStatusEvent)>("VantrelTest_createStatusEvent");
    for (int session = 1; session <= 5; ++session) {
        dispatcher->post(createEvent(1, session, SIP_RECV_INFO, "OK", 200)); // never started
    }
    EXPECT_EQ(liveEvents(), before + 5);
    unInitialize(handle);
    EXPECT_TRUE(host.events().empty());
    EXPECT_EQ(liveEvents(), before);
}

} // namespace
} // namespace Vantrel::test
