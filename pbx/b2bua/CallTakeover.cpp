#include "pbx/b2bua/CallTakeover.hpp"

#include "common/log/Logger.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/ServerInviteSession.hpp"

#include <utility>

namespace VantPBX {

int takeOverDialog(sip::DialogUsageManager& dum, const sip::DialogRef& replaces, const std::string& tenant,
                   CallLeg& newcomerLeg, sip::ServerInviteSessionHandle newcomer, const std::string& newcomerUri)
{
    const auto match = dum.findInviteSession(replaces);
    if (match.status != 0)
        return match.status;   // RFC 3891 section 3: 481, 603 or 486
    sip::InviteSession* replaced = match.session.get();
    const auto leg = replaced != nullptr ? std::dynamic_pointer_cast<CallLeg>(replaced->getAppDialogSet()) : nullptr;
    if (!leg || tenant.empty() || leg->session()->tenant() != tenant)
        return 481;
    // A page is the pager's announcement to every member at once: no phone steps into it.
    if (leg->session()->isPage()) {
        VT_LOG_WARN << "B2BUA: call " << leg->session()->callId()
                    << " is a page call; an INVITE replacing one of its dialogs is refused with 403";
        return 403;
    }
    // The call outlives the replaced leg: hold it while legs change hands.
    const std::shared_ptr<B2BSession> call = leg->session();
    if (!call->takeOver(match.session, newcomerLeg, newcomer, newcomerUri))
        return 481;
    return 0;
}

bool B2BSession::takeOver(const sip::InviteSessionHandle& replaced, CallLeg& newcomerLeg,
                          sip::ServerInviteSessionHandle newcomer, const std::string& newcomerUri)
{
    if (mEnded || !mCaller.isValid() || !mCallee.isValid() || !newcomer.isValid() || mTakeover.isValid())
        return false;
    const bool callerSide = sip::InviteSessionHandle(mCaller) == replaced;
    if (!callerSide && !(mCallee == replaced))
        return false;
    auto* replacedLeg = dynamic_cast<CallLeg*>(replaced->getAppDialogSet().get());
    if (replacedLeg == nullptr)
        return false;
    VT_LOG_INFO << "B2BSession: call " << mCallId << ": " << newcomerUri << " takes the place of the "
                << (callerSide ? "caller" : "callee");
    if (callerSide) {
        // The replaced leg goes to a call that has already ended, so that the BYE it gets
        // below does not end this one.
        auto gone = std::make_shared<B2BSession>(mCallId, mCallNumber, nullptr);
        gone->mEnded = true;
        gone->mRecordClosed = true;
        replacedLeg->moveTo(std::move(gone), true, {});
        mCaller = newcomer;
        newcomerLeg.moveTo(shared_from_this(), true, {});
    } else {
        // The callee's end no longer ends the call once it is not mCallee.
        if (mRecords != nullptr && mRecords->targetEnded)
            mRecords->targetEnded(mCallId, mAnsweredTarget);
        mCallee = newcomer;
        mAnsweredTarget = newcomerUri;
        newcomerLeg.moveTo(shared_from_this(), false, newcomerUri);
        if (mRecords != nullptr && mRecords->targetAdded)
            mRecords->targetAdded(mCallId, newcomerUri, newcomerUri, mRecordKind);
        if (mRecords != nullptr && mRecords->targetAnswered)
            mRecords->targetAnswered(mCallId, newcomerUri);
    }
    mTakeover = newcomer;
    (void)replaced->end();
    return true;
}

void B2BSession::acceptTakeover(const sip::InviteSessionHandle& peer)
{
    if (!mTakeover.isValid() || !(sip::InviteSessionHandle(mTakeover) == peer))
        return;
    const auto newcomer = std::exchange(mTakeover, {});
    if (newcomer->accept() != sip::DumResult::Ok) {
        VT_LOG_WARN << "B2BSession: call " << mCallId << ": the replacing INVITE could not be accepted";
        (void)newcomer->end();
    }
}

} // namespace VantPBX
