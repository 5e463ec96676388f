#include "pbx/cdr/InfoProcessor.hpp"

namespace VantPBX {

InfoProcessor::InfoProcessor(CDRManager& cdr, std::size_t capacity)
    : mCdr(cdr),
      mLastRetry(std::chrono::steady_clock::now()),
      mThread("InfoProcessor", capacity, kTurnWait, [this] { retryWhenDue(); })
{
}

InfoProcessor::~InfoProcessor() { stop(); }

void InfoProcessor::stop()
{
    if (!mThread.running()) {
        return;
    }
    mThread.stop();
    mCdr.retryWrites();
}

bool InfoProcessor::post(Command command)
{
    return mThread.post([this, command = std::move(command)] { command(mCdr); });
}

void InfoProcessor::retryWhenDue()
{
    const auto now = std::chrono::steady_clock::now();
    if (mCdr.pendingWrites() != 0 && now - mLastRetry >= kRetryEvery) {
        mLastRetry = now;
        mCdr.retryWrites();
    }
}

} // namespace VantPBX
