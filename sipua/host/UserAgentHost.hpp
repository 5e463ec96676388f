#pragma once
#include "sipua/host/HostEvent.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel {

/// A program's one instance of the SIP user-agent library (libVantrelServerBase, linked
/// by the program and found beside it): `initialize` makes the instance, whose handle the
/// program then passes to the exported `Vantrel_*` functions; every event the library
/// delivers is copied, handed back to the library at once and given to the handler.
/// The handler runs on the library's delivery thread, one event at a time, and should
/// return soon (post the event to a thread of the program's own); it must not call
/// `uninitialize`.
/// Thread: initialize and uninitialize from the owner's threads (guarded by mLock);
/// handle() from any thread.
class UserAgentHost {
public:
    /// What the instance is made with (the arguments of Vantrel_initialize).
    struct Options {
        std::string userAgent;
        int maximumSessions = 20;
        std::string transports;  // "" for none: each account brings its own
        std::string localIp;     // "" for the host's first address
        int logLevel = -1;       // -1 no log file
        std::string logFolder;
        bool oneAccount = false;
        int audioEngine = 1;
        int videoEngine = 1;
    };
    using Handler = std::function<void(const HostEvent&)>;

    explicit UserAgentHost(Handler handler);
    ~UserAgentHost();
    UserAgentHost(const UserAgentHost&) = delete;
    UserAgentHost& operator=(const UserAgentHost&) = delete;

    /// 0 when the instance is made (or was already), else the library's negative code.
    [[nodiscard]] int initialize(const Options& options);
    /// Ends the instance: its calls, accounts and event delivery. Safe to repeat.
    void uninitialize();
    [[nodiscard]] bool initialized() const;
    /// The instance's handle for the exported functions; null when not initialised.
    [[nodiscard]] void* handle() const;
    /// The host's interface addresses as the library lists them.
    [[nodiscard]] std::vector<std::string> localAddresses() const;

private:
    class Dispatcher;

    mutable std::mutex mLock;
    void* mHandle = nullptr;  // guarded by mLock
    std::unique_ptr<Dispatcher> mDispatcher;
};

} // namespace Vantrel
