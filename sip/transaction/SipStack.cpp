#include "sip/transaction/SipStack.hpp"

#include "sip/util/Log.hpp"

#include <algorithm>
#include <exception>

namespace sip {

SipStack::SipStack(TransactionUser& user, const Clock& clock)
    : mIo(1), mGuard(mIo.get_executor()), mWakeUp(mIo), mTimers(clock),
      mTransports(std::make_unique<TransportManager>(mIo)),
      mTransactions(std::make_unique<TransactionLayer>(*mTransports, mTimers, user))
{
    mTransports->setMessageHandler([this](SipMessage&& msg, const Tuple& source, const Tuple& local) {
        mTransactions->onMessage(std::move(msg), source, local);
        rearm();
    });
    mTransports->setClosedHandler([this](const Tuple& flow) {
        mTransactions->onFlowClosed(flow);
        rearm();
    });
    mTransports->setFlowAliveHandler([this](const Tuple& flow, const std::optional<Tuple>& mapped) {
        mTransactions->onFlowAlive(flow, mapped);
        rearm();
    });
    // Whatever schedules a timer (a DNS answer's handler, an Asio timer of the user's)
    // moves the wake-up when it must come earlier, not only the stack's own entries.
    mTimers.setEarlierDeadlineHandler([this] { rearm(); });
}

SipStack::~SipStack()
{
    stop();
    // Transactions go before the transports they send through.
    mTransactions.reset();
    mTransports.reset();
}

void SipStack::run()
{
    if (mThread.joinable())
        return;
    mThread = std::thread([this] {
        // The thread's edge: an exception from a handler is logged and the loop goes on.
        for (;;) {
            try {
                mIo.run();
                return;
            } catch (const std::exception& e) {
                SIP_ERR("stack thread: " << e.what());
            } catch (...) {
                SIP_ERR("stack thread: unknown exception");
            }
        }
    });
}

void SipStack::stop()
{
    mGuard.reset();
    mIo.stop();
    if (mThread.joinable())
        mThread.join();
}

void SipStack::rearm()
{
    // Called after every message: re-arming each time would cost a cancelled handler and a
    // timer syscall per message, so the wake-up moves only when it must come earlier. One
    // that comes too early (its timer was cancelled) finds nothing due and re-arms.
    const auto next = mTimers.nextDeadlines();
    if (!next.strict && !next.lenient)
        return;
    // The timer queue may run on an injected clock: convert its deadlines into waits.
    // The queue's time is read first: on the steady clock the wake-up then never comes
    // before the deadline, where it would find nothing due and arm again at once.
    const auto queueNow = mTimers.clock().now();
    const auto now = std::chrono::steady_clock::now();
    const auto waitUntil = [&](SteadyTime deadline) {
        const auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline - queueNow);
        return now + std::max(wait, std::chrono::steady_clock::duration::zero());
    };
    auto at = std::chrono::steady_clock::time_point::max();
    if (next.lenient) {
        // Lenient deadlines wake the loop at the end of their slot, so every one due within
        // a slot shares one wake-up: each arming is a timer syscall, dear enough on a
        // virtual machine to be a third of a loaded stack's CPU.
        at = waitUntil(*next.lenient) + kWakeUpSlot - std::chrono::steady_clock::duration(1);
        at -= at.time_since_epoch() % kWakeUpSlot;
    }
    if (next.strict)
        at = std::min(at, waitUntil(*next.strict));
    if (mWakeUpArmed && at >= mWakeUpAt)
        return;
    mWakeUpArmed = true;
    mWakeUpAt = at;
    mWakeUp.expires_at(at);
    mWakeUp.async_wait([this](const boost::system::error_code& ec) {
        if (ec)
            return;   // moved earlier: the newer wait is armed
        mWakeUpArmed = false;
        mWakeUps.fetch_add(1, std::memory_order_relaxed);
        try {
            // Retransmissions due together leave together.
            const SendBatch batch(*mTransports);
            mTimers.process();
        } catch (const std::exception& e) {
            SIP_ERR("timer handling failed: " << e.what());
        } catch (...) {
            SIP_ERR("timer handling failed");
        }
        rearm();
    });
}

} // namespace sip
