#pragma once
#include "sipua/api/ICallManager.hpp"
#include "sipua/events/WindowsCallbackWrapper.hpp"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace Vantrel {

/// One library instance with the dispatcher made for it: the instance goes first, as
/// it may still post events while it ends.
struct LiveInstance {
    std::unique_ptr<WindowsCallbackWrapper> dispatcher;
    std::unique_ptr<CallManagerInstance> manager;
};

/// The handles given out and not yet released. An exported function resolves its handle
/// here, so a handle that was never given out or was released already is refused like a
/// null one instead of being followed. A call holds its instance alive while it runs:
/// an instance released meanwhile ends when the last such call returns.
/// Thread: any thread; guarded by mMutex.
class InstanceTable {
public:
    /// The handle of the instance: its address.
    void* add(std::shared_ptr<LiveInstance> instance);
    [[nodiscard]] std::shared_ptr<LiveInstance> find(void* handle) const;
    /// Takes the instance out; null when the handle is not live.
    [[nodiscard]] std::shared_ptr<LiveInstance> remove(void* handle);

private:
    mutable std::mutex mMutex;
    std::unordered_map<void*, std::shared_ptr<LiveInstance>> mInstances; // guarded by mMutex
};

/// The table of the process: the exported functions have no other place to find it.
[[nodiscard]] InstanceTable& liveInstances();

} // namespace Vantrel
