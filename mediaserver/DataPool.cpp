/*
 * Recycles packet buffers through free lists keyed by kernel thread id. init creates the lists;
 * after that allocate and release look up the caller's list and leave the map itself unchanged,
 * which is what lets them run without a lock.
 */
#include "mediaserver/DataPool.hpp"

#include <sys/syscall.h>
#include <unistd.h>

namespace Vantrel {

DataPool& DataPool::instance() {
    static DataPool pool;
    return pool;
}

DataPool::~DataPool() { clear(); }

std::uint32_t DataPool::currentThreadId() {
    thread_local const auto id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    return id;
}

bool DataPool::init(const std::vector<std::uint32_t>& threadIds, std::uint32_t total) {
    if (threadIds.empty()) {
        return true;
    }
    // Integer division drops the remainder: a total of 1000 over 3 threads gives 333 each, 999 in
    // all.
    const std::size_t each = total / threadIds.size();
    for (const auto id : threadIds) {
        auto& list = mFreeLists[id];
        for (std::size_t i = 0; i < each; ++i) {
            list.push_back(new PacketBuffer());
        }
    }
    return true;
}

PacketBuffer* DataPool::allocate() {
    const auto it = mFreeLists.find(currentThreadId());
    if (it != mFreeLists.end() && !it->second.empty()) {
        PacketBuffer* buffer = it->second.front();
        it->second.pop_front();
        return buffer;
    }
    return new PacketBuffer();
}

void DataPool::release(PacketBuffer* buffer) {
    if (buffer == nullptr) {
        return;
    }
    const auto it = mFreeLists.find(currentThreadId());
    if (it == mFreeLists.end()) {
        delete buffer;
        return;
    }
    buffer->size = 0;
    buffer->offset = 0;
    buffer->peer = TransportTuple();
    // The buffer joins the releasing thread's list, whichever thread allocated it, so a list can
    // grow or shrink over time.
    it->second.push_back(buffer);
}

void DataPool::clear() {
    for (auto& [id, list] : mFreeLists) {
        for (PacketBuffer* buffer : list) {
            delete buffer;
        }
    }
    mFreeLists.clear();
}

std::size_t DataPool::freeCount(std::uint32_t threadId) const {
    const auto it = mFreeLists.find(threadId);
    return it == mFreeLists.end() ? 0 : it->second.size();
}

} // namespace Vantrel
