#include "sipua/api/VantrelExports.hpp"

#include "sipua/api/ApiResult.hpp"
#include "sipua/api/CallManagerFactory.hpp"
#include "sipua/api/HostLogLevel.hpp"
#include "sipua/api/InstanceTable.hpp"
#include "sipua/events/CallbackParameters.hpp"

#include "common/log/Logger.hpp"
#include "platform/SystemInfo.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <type_traits>

namespace Vantrel {
namespace {

constexpr int kNoInstance = toInt(ApiResult::NullHandle);
struct Nothing {};
constexpr Nothing kNothing;

// Every export runs its instance's operation here: a handle that is no live instance
// gets the export's own answer, and no exception leaves the library.
template <typename Result, typename Fallback, typename Operation>
Result onInstance(void* handle, Fallback noInstance, Operation&& operation)
{
    const auto instance = liveInstances().find(handle);
    if constexpr (std::is_void_v<Result>) {
        (void)noInstance;
        if (instance != nullptr) {
            try {
                operation(*instance->manager);
            } catch (const std::exception& e) {
                VT_LOG_ERROR << "exported function failed: " << e.what();
            }
        }
    } else {
        if (instance == nullptr) {
            return noInstance;
        }
        try {
            return operation(*instance->manager);
        } catch (const std::exception& e) {
            VT_LOG_ERROR << "exported function failed: " << e.what();
            return noInstance;
        }
    }
}

void copyAddress(const std::string& address, char* buffer, int size)
{
    const auto room = static_cast<std::size_t>(size);
    std::memset(buffer, 0, room);
    std::memcpy(buffer, address.data(), std::min(address.size(), room));
    buffer[room - 1] = '\0';
}

} // namespace
} // namespace Vantrel

using namespace Vantrel;

extern "C" {

void Vantrel_releaseCallbackEvent(ICallbackParameters* event)
{
    // Only events this library made and has not destroyed yet are destroyed: a second
    // release, or a pointer from elsewhere, is left alone.
    if (event != nullptr && !CallbackParameters::destroyLive(event)) {
        VT_LOG_ERROR << "Vantrel_releaseCallbackEvent: not a live event of this library, ignored";
    }
}

void* Vantrel_initialize(AbstractCallbackDispatcher* callback, bool oneAccount, int logLevel, const char* logFolder,
                         const char* transports, int maximumSessions, const char* userAgent, const char* localIp,
                         int audioEngine, int videoEngine, int* error)
{
    int result = toInt(ApiResult::NotInitialized);
    void* handle = nullptr;
    try {
        auto instance = std::make_shared<LiveInstance>();
        instance->dispatcher = std::make_unique<WindowsCallbackWrapper>(callback);
        instance->manager = makeCallManager();
        if (instance->manager != nullptr) {
            result = instance->manager->initialize(instance->dispatcher.get(), oneAccount, logLevel, logFolder,
                                                   transports, maximumSessions, userAgent, localIp, audioEngine,
                                                   videoEngine);
            if (result == 0) {
                handle = liveInstances().add(std::move(instance));
            }
        }
        // Refused: the instance ends first, then its dispatcher (LiveInstance's order).
    } catch (const std::exception& e) {
        VT_LOG_ERROR << "Vantrel_initialize failed: " << e.what();
        result = toInt(ApiResult::NotInitialized);
    }
    if (error != nullptr) {
        *error = result;
    }
    return handle;
}

void Vantrel_unInitialize(void* handle)
{
    // The instance, then its dispatcher, end when the last call still running on it returns.
    auto instance = liveInstances().remove(handle);
    if (instance != nullptr && instance->dispatcher->onDeliveryThread()) {
        // Called from the host's event handler: the delivery thread cannot wait for its own
        // end, so a thread of its own ends the instance once the handler has returned.
        std::thread([ending = std::move(instance)]() mutable { ending.reset(); }).detach();
        return;
    }
    instance.reset();
}

int Vantrel_getNICNums(void* handle)
{
    return onInstance<int>(handle, kNoInstance,
                           [](ICallManager&) { return static_cast<int>(platform::hostAddresses().size()); });
}

int Vantrel_getLocalIpAddress(void* handle, int index, char* buffer, int size)
{
    return onInstance<int>(handle, kNoInstance, [&](ICallManager&) {
        if (buffer == nullptr) {
            return toInt(ApiResult::NullArgument);
        }
        if (size < 1) {
            return toInt(ApiResult::BufferTooSmall);
        }
        const auto addresses = platform::hostAddresses();
        if (index >= 0 && static_cast<std::size_t>(index) < addresses.size()) {
            copyAddress(addresses[static_cast<std::size_t>(index)], buffer, size);
        }
        return 0;
    });
}

void Vantrel_removeUser(void* handle, int userId)
{
    if (userId <= 0) {
        return;
    }
    onInstance<void>(handle, kNothing, [&](ICallManager& manager) { manager.removeUser(userId); });
}

int Vantrel_sendMessage(void* handle, int /*ignored*/, int sessionId, const char* mimeType, const char* subtype,
                        const unsigned char* body, int length)
{
    return onInstance<int>(handle, kNoInstance, [&](ICallManager& manager) {
        return manager.sendMessage(sessionId, mimeType, subtype, body, length);
    });
}

int Vantrel_setPresenceStatus(void* handle, int subscribeId, const char* statusText)
{
    // The host names no account: 0 lets the operation take the subscription's own.
    constexpr int kAccountOfSubscription = 0;
    return onInstance<int>(handle, kNoInstance, [&](ICallManager& manager) {
        return manager.setPresenceStatus(kAccountOfSubscription, subscribeId, statusText);
    });
}

// This build's video engine has no recorder and no encoders: none is made, and since
// none was made, no pointer handed in is one of ours to destroy.
IVideoRecorder* Vantrel_CreateVideoRecorder()
{
    return nullptr;
}

void Vantrel_destroyVideoRecorder(IVideoRecorder* /*recorder*/) {}

IVideoEncoder* Vantrel_createVideoEncoder(int /*codec*/, int /*kind*/)
{
    return nullptr;
}

void Vantrel_destroyVideoEncoder(IVideoEncoder* /*encoder*/) {}

void Vantrel_writeLog(int level, const char* text)
{
    const auto logLevel = hostLogLevel(level);
    if (!logLevel || text == nullptr || !logEnabled(*logLevel)) {
        return;
    }
    Logger(*logLevel, "VantrelLibExpand", 0).stream() << text;
}

#define VANTREL_DEFINE_EXPORT(ordinal, Result, onNoInstance, name, parameters, arguments)                              \
    Result Vantrel_##name(VANTREL_WITH_HANDLE parameters)                                                              \
    {                                                                                                                  \
        return onInstance<Result>(handle, onNoInstance,                                                                \
                                  [&](CallManagerInstance& manager) { return manager.name arguments; });               \
    }
VANTREL_FORWARDED_EXPORTS(VANTREL_DEFINE_EXPORT)
VANTREL_MEDIA_CONTROL_EXPORTS(VANTREL_DEFINE_EXPORT)
#undef VANTREL_DEFINE_EXPORT
}
