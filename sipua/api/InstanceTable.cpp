#include "sipua/api/InstanceTable.hpp"

namespace Vantrel {

void* InstanceTable::add(std::shared_ptr<LiveInstance> instance)
{
    void* handle = static_cast<void*>(instance->manager.get());
    std::lock_guard lock(mMutex);
    mInstances[handle] = std::move(instance);
    return handle;
}

std::shared_ptr<LiveInstance> InstanceTable::find(void* handle) const
{
    std::lock_guard lock(mMutex);
    const auto it = mInstances.find(handle);
    return it == mInstances.end() ? nullptr : it->second;
}

std::shared_ptr<LiveInstance> InstanceTable::remove(void* handle)
{
    std::lock_guard lock(mMutex);
    const auto it = mInstances.find(handle);
    if (it == mInstances.end()) {
        return nullptr;
    }
    auto instance = std::move(it->second);
    mInstances.erase(it);
    return instance;
}

InstanceTable& liveInstances()
{
    static InstanceTable table;
    return table;
}

} // namespace Vantrel
