#include "pbx/cdr/InfoProcessor.hpp"

namespace VantPBX {

InfoProcessor::InfoProcessor(CDRManager& cdr, std::size_t capacity)
    : mCdr(cdr),
      mLastRetry(std::chrono::steady_clock::now()),
      mThread("InfoProcessor", capacity, kTurnWait, [this] { afterTurn(); })
{
}

InfoProcessor::~InfoProcessor() { stop(); }

void InfoProcessor::stop()
{
    if (!mThread.running()) {
        return;
    }
    mThread.stop();
    mCdr.writeClosed();
    mCdr.retryWrites();
}

bool InfoProcessor::post(Command command)
{
    // A call posts several events; none needs the thread at once (the record is written
    // a batch later anyway), so the thread takes them at its next turn instead of being
    // woken for each.
    return mThread.postQuietly([this, command = std::move(command)] { command(mCdr); });
}

void InfoProcessor::afterTurn()
{
    // Closed calls wait up to kWriteDelay for the calls closing after them, so that under
    // load they are written a batch to a transaction (the CDR manager writes a full batch
    // at once); a single call is written at most a turn and that delay after its end.
    const auto now = std::chrono::steady_clock::now();
    if (mCdr.closedUnwritten() == 0) {
        mClosedSince.reset();
    } else if (!mClosedSince) {
        mClosedSince = now;
    } else if (now - *mClosedSince >= kWriteDelay) {
        mCdr.writeClosed();
        mClosedSince.reset();
    }
    if (mCdr.pendingWrites() != 0 && now - mLastRetry >= kRetryEvery) {
        mLastRetry = now;
        mCdr.retryWrites();
    }
}

} // namespace VantPBX
