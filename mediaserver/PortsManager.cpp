#include "mediaserver/PortsManager.hpp"

#include "mediaserver/Logger.hpp"

namespace Vantrel {

PortsManager::PortsManager(IoThreadContext* io, const MediaServerConfig& config)
    : mIo(io), mLowest(config.portRangeMin), mHighest(config.portRangeMax) {
    const std::size_t count = mHighest >= mLowest ? std::size_t{mHighest} - mLowest + 1 : 0;
    for (Table* t : {&mUdp, &mTcp}) {
        t->states.assign(count, State::Free);
        t->cursor = static_cast<std::uint16_t>(mLowest - 1);
    }
}

PortsManager::~PortsManager() { VT_RLOG_INFO("Turn Manager destroyed."); }

PortsManager::Table& PortsManager::table(unsigned transportKind) {
    return transportKind == 2 || transportKind == 3 ? mTcp : mUdp;
}

const PortsManager::Table& PortsManager::table(unsigned transportKind) const {
    return transportKind == 2 || transportKind == 3 ? mTcp : mUdp;
}

std::uint16_t PortsManager::advanceCursor(Table& t, std::uint16_t step) const {
    auto cursor = static_cast<std::uint16_t>(t.cursor + step);
    if (cursor > mHighest) {
        cursor = static_cast<std::uint16_t>(cursor + mLowest - mHighest - 1);
    } else if (cursor == 0 || cursor < mLowest) {
        cursor = mLowest;
    }
    t.cursor = cursor;
    return cursor;
}

std::uint16_t PortsManager::allocatePair(unsigned transportKind) {
    std::lock_guard lock(mMutex);
    Table& t = table(transportKind);
    if (t.states.size() < 2) {
        return 0;
    }
    std::uint16_t d = advanceCursor(t, 1);
    while (d % 2 != 0 || std::uint32_t{d} + 1 > mHighest || d < mLowest) {
        d = advanceCursor(t, 1);
    }
    const std::uint16_t start = d;
    for (;;) {
        if (at(t, d) == State::Free && at(t, std::uint32_t{d} + 1) == State::Free) {
            at(t, d) = State::Allocated;
            at(t, std::uint32_t{d} + 1) = State::Reserved;
            return d;
        }
        d = advanceCursor(t, 2);
        if (d == start) {
            return 0;
        }
    }
}

void PortsManager::freePort(unsigned transportKind, std::uint16_t port) {
    std::lock_guard lock(mMutex);
    if (port < mLowest || port > mHighest) {
        return;
    }
    Table& t = table(transportKind);
    at(t, port) = State::Free;
    if (port % 2 == 0 && std::uint32_t{port} + 1 <= mHighest && at(t, std::uint32_t{port} + 1) == State::Reserved) {
        at(t, std::uint32_t{port} + 1) = State::Free;
    }
}

PortsManager::State PortsManager::state(unsigned transportKind, std::uint16_t port) const {
    std::lock_guard lock(mMutex);
    if (port < mLowest || port > mHighest) {
        return State::Free;
    }
    return table(transportKind).states[port - mLowest];
}

std::uint16_t PortsManager::cursor(unsigned transportKind) const {
    std::lock_guard lock(mMutex);
    return table(transportKind).cursor;
}

} // namespace Vantrel
