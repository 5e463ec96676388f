// What a call notes in the busy index: every AOR it may come to name (B2BSession::names),
// noted where its caller, its forks or its answered callee take one, taken back when the
// call is gone.
#include "pbx/b2bua/B2BSession.hpp"

#include "sip/dum/InviteSession.hpp"

#include <algorithm>

namespace VantPBX {
namespace {

void noteLeg(B2BSession& call, const sip::AppDialogSet* set)
{
    if (const auto* leg = dynamic_cast<const CallLeg*>(set))
        call.noteAor(leg->aor());
}

} // namespace

void CallLeg::setAor(std::string aor)
{
    mAor = std::move(aor);
    if (mSession)
        mSession->noteAor(mAor);
}

void CallLeg::rebind(std::shared_ptr<B2BSession> session)
{
    mSession = std::move(session);
    if (mSession)
        mSession->noteAor(mAor);
}

void CallLeg::moveTo(std::shared_ptr<B2BSession> session, bool caller, std::string targetUri)
{
    mSession = std::move(session);
    mCaller = caller;
    mTargetUri = std::move(targetUri);
    if (mSession)
        mSession->noteAor(mAor);
}

void B2BSession::setCallerAor(std::string aor)
{
    mCallerAor = std::move(aor);
    noteAor(mCallerAor);
}

void B2BSession::addFork(sip::AppDialogSetHandle fork)
{
    noteLeg(*this, fork.get());
    mForks.push_back(std::move(fork));
}

void B2BSession::joinBusyIndex(std::shared_ptr<BusyIndex> index)
{
    mBusyIndex = std::move(index);
    noteAor(mCallerAor);
    for (const auto& fork : mForks)
        noteLeg(*this, fork.get());
    if (mCallee.isValid())
        noteLeg(*this, mCallee->getAppDialogSet().get());
}

void B2BSession::noteAor(const std::string& aor)
{
    if (!mBusyIndex || aor.empty() || std::find(mNotedAors.begin(), mNotedAors.end(), aor) != mNotedAors.end())
        return;
    mNotedAors.push_back(aor);
    mBusyIndex->add(aor, mCallNumber);
}

void B2BSession::leaveBusyIndex()
{
    if (!mBusyIndex)
        return;
    for (const auto& aor : mNotedAors)
        mBusyIndex->remove(aor, mCallNumber);
    mNotedAors.clear();
}

} // namespace VantPBX
