#pragma once

#include "sipua/host/HostEvent.hpp"

#include <cstdint>

namespace Vantrel::voicemail {

class CallSession;

/// Every state of the voicemail dialogue.
enum class StateId : std::uint8_t {
    None,
    Ring,
    Greeting,
    RecordMessage,
    Welcome,
    AuthPrompt,
    AuthDtmf,
    AuthNotify,
    MainMenuPrompt,
    MainMenuDtmf,
    MainMenuNotify,
    RetrieveMenuPrompt,
    RetrieveMenuNotify,
    MailPlay,
    MailPrompt,
    MailDtmf,
    MailNotify,
    MailForward,
    MailForwardNotify,
    MailBackward,
    MailBackwardNotify,
    MailDelete,
    OptionMenuPrompt,
    OptionMenuDtmf,
    OptionMenuNotify,
    ChangePinPrompt,
    ChangePinDtmf,
    ChangePinNotify,
    ConfirmPinPrompt,
    ConfirmPinDtmf,
    ConfirmPinNotify,
    Bye,
    Close,
};

/// One state of the dialogue. A state holds no data (everything of a call is in its
/// session), so one object of each serves every call.
/// Thread: the session's (the worker pool, under the instance manager's instanceMutex).
class State {
public:
    virtual ~State() = default;
    /// A SIP event of the call (connected, a key).
    virtual void onMessage(CallSession&, const HostEvent&) {}
    virtual void enter(CallSession&) {}
    /// The queued prompt has been played, or a key state is to decide now.
    virtual void execute(CallSession&, int) {}
    virtual void exit(CallSession&) {}
};

/// The state object of `id` (none for StateId::None).
[[nodiscard]] State* stateFor(StateId id);

/// A session's place in the dialogue. A change runs the old state's exit and the new
/// state's enter; a change made inside enter runs completely before the outer one returns.
/// Thread: the owning session's.
class StateMachine {
public:
    explicit StateMachine(CallSession& owner) : mOwner(owner) {}
    void changeState(StateId next);
    [[nodiscard]] StateId current() const { return mCurrent; }
    [[nodiscard]] StateId previous() const { return mPrevious; }
    void onMessage(const HostEvent& event);
    void execute(int argument);

private:
    CallSession& mOwner;
    StateId mCurrent = StateId::None;
    StateId mPrevious = StateId::None;
};

} // namespace Vantrel::voicemail
