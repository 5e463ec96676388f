#include "sip/dum/KeepAliveManager.hpp"

#include "sip/dum/DialogUsageManager.hpp"

#include <vector>

namespace sip {

KeepAliveManager::KeepAliveManager(DialogUsageManager& dum, Millis answerTimeout)
    : mDum(dum), mAnswerTimeout(answerTimeout)
{
}

// The layer owns this manager and its timer queue, and drops both together: the
// timers are not cancelled one by one here.
KeepAliveManager::~KeepAliveManager() = default;

KeepAliveManager::Key KeepAliveManager::keyOf(const Tuple& flow)
{
    return {flow.address, flow.port, flow.transport, isReliable(flow.transport) ? flow.connectionId : 0};
}

bool KeepAliveManager::sameFlow(const Tuple& a, const Tuple& b) noexcept
{
    return a.sameAddress(b) && (!isReliable(a.transport) || a.connectionId == b.connectionId);
}

void KeepAliveManager::stop(Flow& flow)
{
    if (flow.timer)
        mDum.cancelTimer(flow.timer);
    if (flow.deadline)
        mDum.cancelTimer(flow.deadline);
    flow.timer = 0;
    flow.deadline = 0;
}

void KeepAliveManager::add(const Tuple& flow, std::chrono::seconds interval, bool expectAnswer)
{
    if (interval.count() <= 0)
        return;
    Flow& entry = mFlows[keyOf(flow)];
    ++entry.users;
    entry.tuple = flow;
    entry.expectAnswer = expectAnswer;
    if (entry.interval == interval && entry.timer)
        return;
    entry.interval = interval;
    stop(entry);
    entry.generation = ++mGeneration;
    schedule(entry);
}

void KeepAliveManager::remove(const Tuple& flow)
{
    const auto it = mFlows.find(keyOf(flow));
    if (it == mFlows.end())
        return;
    if (--it->second.users > 0)
        return;
    stop(it->second);
    mFlows.erase(it);
}

void KeepAliveManager::schedule(Flow& flow)
{
    // RFC 5626 section 4.4.1: a random time between 80% and 100% of the interval, so that
    // flows started together do not ping together.
    const auto full = std::chrono::duration_cast<Millis>(flow.interval);
    const auto span = static_cast<std::uint64_t>(full.count() / 5);
    const Millis after = full - Millis(span ? mDum.random().next() % (span + 1) : 0);
    const Key key = keyOf(flow.tuple);
    flow.timer = mDum.scheduleTimer(after, [this, key] { sendNow(key); });
}

void KeepAliveManager::sendNow(const Key& key)
{
    const auto it = mFlows.find(key);
    if (it == mFlows.end())
        return;
    Flow& flow = it->second;
    flow.timer = 0;
    const bool stun = flow.expectAnswer && flow.tuple.transport == TransportType::Udp;
    mDum.sendKeepAlive(flow.tuple, stun);
    if (flow.expectAnswer && !flow.deadline) {
        const std::uint64_t generation = flow.generation;
        flow.deadline = mDum.scheduleTimer(mAnswerTimeout, [this, key, generation] {
            const auto f = mFlows.find(key);
            if (f == mFlows.end() || f->second.generation != generation)
                return;
            f->second.deadline = 0;
            failed(key);
        });
    }
    schedule(flow);
}

void KeepAliveManager::failed(const Key& key)
{
    const auto it = mFlows.find(key);
    if (it == mFlows.end())
        return;
    const Tuple tuple = it->second.tuple;
    // The layer tells everyone, this manager included (onFlowClosed).
    mDum.flowFailed(tuple);
}

void KeepAliveManager::onFlowAlive(const Tuple& flow, const std::optional<Tuple>& mapped)
{
    const auto it = mFlows.find(keyOf(flow));
    if (it != mFlows.end() && it->second.deadline) {
        mDum.cancelTimer(it->second.deadline);
        it->second.deadline = 0;
    }
    if (mHandler)
        mHandler->onFlowAlive(flow, mapped);
}

void KeepAliveManager::onFlowClosed(const Tuple& flow)
{
    const auto it = mFlows.find(keyOf(flow));
    if (it == mFlows.end())
        return;
    const Tuple tuple = it->second.tuple;
    stop(it->second);
    mFlows.erase(it);
    if (mHandler)
        mHandler->onFlowClosed(tuple);
}

} // namespace sip
