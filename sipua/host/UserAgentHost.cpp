#include "sipua/host/UserAgentHost.hpp"

#include "sipua/api/VantrelExports.hpp"
#include "sipua/events/AbstractCallbackDispatcher.hpp"

#include <array>

namespace Vantrel {

/// The library's callback object: copies each event and releases the original at once,
/// so the library's pool never waits on the host. Thread: the library's delivery thread.
class UserAgentHost::Dispatcher final : public AbstractCallbackDispatcher {
public:
    explicit Dispatcher(Handler handler) : mHandler(std::move(handler)) {}

    void onEvent(ICallbackParameters* event) override
    {
        HostEvent copy = copyHostEvent(*event);
        Vantrel_releaseCallbackEvent(event);
        if (mHandler)
            mHandler(copy);
    }

private:
    Handler mHandler;
};

UserAgentHost::UserAgentHost(Handler handler) : mDispatcher(std::make_unique<Dispatcher>(std::move(handler))) {}

UserAgentHost::~UserAgentHost() { uninitialize(); }

int UserAgentHost::initialize(const Options& options)
{
    std::lock_guard lock(mLock);
    if (mHandle != nullptr)
        return 0;
    int error = 0;
    void* handle = Vantrel_initialize(mDispatcher.get(), options.oneAccount, options.logLevel,
                                      options.logFolder.c_str(), options.transports.c_str(), options.maximumSessions,
                                      options.userAgent.c_str(), options.localIp.c_str(), options.audioEngine,
                                      options.videoEngine, &error);
    if (handle == nullptr)
        return error != 0 ? error : -1;
    mHandle = handle;
    return 0;
}

void UserAgentHost::uninitialize()
{
    void* handle = nullptr;
    {
        std::lock_guard lock(mLock);
        handle = mHandle;
        mHandle = nullptr;
    }
    if (handle != nullptr)
        Vantrel_unInitialize(handle);
}

bool UserAgentHost::initialized() const
{
    std::lock_guard lock(mLock);
    return mHandle != nullptr;
}

void* UserAgentHost::handle() const
{
    std::lock_guard lock(mLock);
    return mHandle;
}

std::vector<std::string> UserAgentHost::localAddresses() const
{
    std::vector<std::string> addresses;
    void* handle = this->handle();
    if (handle == nullptr)
        return addresses;
    const int count = Vantrel_getNICNums(handle);
    for (int index = 0; index < count; ++index) {
        std::array<char, 64> buffer{};
        if (Vantrel_getLocalIpAddress(handle, index, buffer.data(), static_cast<int>(buffer.size())) == 0)
            addresses.emplace_back(buffer.data());
    }
    return addresses;
}

} // namespace Vantrel
