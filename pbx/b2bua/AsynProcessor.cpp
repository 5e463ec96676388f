/*
 * Counts the command thread's turns and runs the clean-up hook each time the count reaches its
 * limit.
 */
#include "pbx/b2bua/AsynProcessor.hpp"

namespace VantPBX {

// A limit of 0 becomes 1, so the hook runs after every turn.
AsynProcessor::AsynProcessor(std::function<void()> cleanup, std::size_t capacity, unsigned cleanupTurns)
    : mCleanup(std::move(cleanup)),
      mCleanupTurns(cleanupTurns == 0 ? 1 : cleanupTurns),
      mThread("AsynProcessor", capacity, kTurnWait, [this] { afterTurn(); })
{
}

AsynProcessor::~AsynProcessor() { stop(); }

void AsynProcessor::afterTurn()
{
    if (++mTurns >= mCleanupTurns) {
        mTurns = 0;
        if (mCleanup) {
            mCleanup();
        }
    }
}

} // namespace VantPBX
