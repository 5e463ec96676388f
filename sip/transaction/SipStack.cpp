#include "sip/transaction/SipStack.hpp"

#include "sip/util/Log.hpp"

#include <exception>

namespace sip {

SipStack::SipStack(TransactionUser& user, const Clock& clock)
    : mGuard(mIo.get_executor()), mWakeUp(mIo), mTimers(clock),
      mTransports(std::make_unique<TransportManager>(mIo)),
      mTransactions(std::make_unique<TransactionLayer>(*mTransports, mTimers, user))
{
    mTransports->setMessageHandler([this](SipMessage&& msg, const Tuple& source, const Tuple& local) {
        mTransactions->onMessage(std::move(msg), source, local);
        rearm();
    });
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
    const auto next = mTimers.nextDeadline();
    if (!next) {
        mWakeUp.cancel();
        return;
    }
    // The timer queue may run on an injected clock: convert its deadline into a wait.
    const auto wait = *next - mTimers.clock().now();
    mWakeUp.expires_after(wait.count() > 0 ? wait : decltype(wait)(0));
    mWakeUp.async_wait([this](const boost::system::error_code& ec) {
        if (ec)
            return;
        try {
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
