// The states of the voicemail dialogue: leaving a message (greeting, recording), the
// mailbox owner's PIN check, the mailbox menus, goodbye and hang-up.
#include "voicemail/CallSession.hpp"
#include "voicemail/StateMachine.hpp"

#include "sipua/events/SipEventType.hpp"

#include <array>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace Vantrel::voicemail {

namespace {

constexpr int kStar = 10;
constexpr int kHash = 11;
constexpr std::size_t kPinLength = 6;
constexpr int kAuthAttempts = 3;
constexpr int kShortLimit = 30; // seconds: PIN entry, main menu, options, PIN confirmation
constexpr int kLongLimit = 60;  // seconds: recording, message menu, new PIN

/// The key code of a key event, or -1 for any other event.
int keyOf(const HostEvent& event)
{
    if (event.type != SIP_RECV_DTMF_TONE || event.dtmfTone < 0 || event.dtmfTone > kHash) {
        return -1;
    }
    return event.dtmfTone;
}

void announce(CallSession& session, const std::vector<std::string>& names, bool flushFirst = true)
{
    if (flushFirst) {
        session.flushPrompts();
    }
    if (const PromptQueue* queue = session.prompts()) {
        for (const auto& name : names) {
            queue->say(name);
        }
    }
    session.playQueued();
}

/// The keys collected as one text, each code in decimal; the closing '#' is left out.
std::string keysText(std::deque<int>& digits, std::size_t& count)
{
    if (!digits.empty() && digits.back() == kHash) {
        digits.pop_back();
    }
    count = digits.size();
    std::string text;
    for (const int code : digits) {
        text += std::to_string(code);
    }
    return text;
}

/// What a prompt does with a key pressed while it plays.
enum class Barge {
    Ignore,   // keys do nothing
    PassKey,  // stop, go on, and the next state handles the key as its own
    KeepKey,  // stop, go on, and the key is the first one collected (not yet evaluated)
    DropKey,  // stop and go on; the key is not kept
};

/// Plays prompts; when they end, goes on to `mNext`.
class Announce : public State {
public:
    Announce(std::vector<std::string> prompts, StateId next, Barge barge, StateId bargeTo)
        : mPrompts(std::move(prompts)), mNext(next), mBarge(barge), mBargeTo(bargeTo)
    {
    }
    void enter(CallSession& session) override { announce(session, mPrompts); }
    void onMessage(CallSession& session, const HostEvent& event) override
    {
        const int key = keyOf(event);
        if (key < 0 || mBarge == Barge::Ignore) {
            return;
        }
        session.stopPrompt();
        session.changeState(mBargeTo);
        if (mBarge == Barge::PassKey) {
            if (State* next = stateFor(session.currentState())) {
                next->onMessage(session, event);
            }
        } else if (mBarge == Barge::KeepKey) {
            session.pushDigit(key);
        }
    }
    void execute(CallSession& session, int) override { session.changeState(mNext); }

protected:
    std::vector<std::string> mPrompts;
    StateId mNext;
    Barge mBarge;
    StateId mBargeTo;
};

/// Collects keys for a limited time; a menu decides after every key, a PIN entry on '#'
/// (and both when execute is called).
class Collect : public State {
public:
    using Decide = std::function<void(CallSession&)>;
    Collect(int seconds, bool untilHash, Decide decide)
        : mSeconds(seconds), mUntilHash(untilHash), mDecide(std::move(decide))
    {
    }
    void enter(CallSession& session) override
    {
        session.armTimer(mSeconds);
        session.clearDigits();
    }
    void onMessage(CallSession& session, const HostEvent& event) override
    {
        const int key = keyOf(event);
        if (key < 0) {
            return;
        }
        session.pushDigit(key);
        if (!mUntilHash || key == kHash) {
            mDecide(session);
        }
    }
    void execute(CallSession& session, int) override { mDecide(session); }
    void exit(CallSession& session) override { session.cancelTimer(); }

private:
    int mSeconds;
    bool mUntilHash;
    Decide mDecide;
};

/// The first key of a menu, or -1 when none was pressed.
int firstKey(CallSession& session) { return session.digits().empty() ? -1 : session.digits().front(); }

class Ring : public State {
public:
    void onMessage(CallSession& session, const HostEvent& event) override
    {
        if (event.type == SIP_INVITE_CONNECTED) {
            execute(session, 0);
        }
    }
    void execute(CallSession& session, int) override
    {
        if (!session.extensionsRead()) {
            session.changeState(StateId::Bye);
            return;
        }
        session.changeState(session.mailboxAccess() ? StateId::Welcome : StateId::Greeting);
    }
};

class Welcome : public Announce {
public:
    Welcome() : Announce({"voicemail/welcome"}, StateId::AuthPrompt, Barge::DropKey, StateId::AuthPrompt) {}
    void enter(CallSession& session) override
    {
        session.cancelTimer();
        announce(session, mPrompts, false);
    }
};

class AuthPrompt : public Announce {
public:
    AuthPrompt() : Announce({"voicemail/auth"}, StateId::AuthDtmf, Barge::KeepKey, StateId::AuthDtmf) {}
    void enter(CallSession& session) override
    {
        if (session.callerExtension().voicemail.pinRequired) {
            announce(session, mPrompts);
        } else {
            session.changeState(StateId::MainMenuPrompt);
        }
    }
};

class Greeting : public State {
public:
    void enter(CallSession& session) override
    {
        session.cancelTimer();
        session.flushPrompts();
        const auto& receiver = session.receiverExtension();
        const std::string& file = receiver.voicemail.currentGreeting;
        if (const PromptQueue* queue = session.prompts()) {
            // A greeting that is no single file name of the mailbox's greetings folder
            // (or cannot be read) is left out: only the beep is heard.
            if (file.empty() || file == "Default") {
                queue->say("voicemail/greeting");
            } else if (MailboxStore::isPathComponent(file) && MailboxStore::isPathComponent(receiver.number)) {
                const std::string path = session.store().greetingFile(session.tenantId(), receiver.number, file);
                if (queue->addFile(path, path)) {
                    queue->say(path, false);
                }
            }
            queue->say("voicemail/beep");
        }
        session.playQueued();
    }
    void execute(CallSession& session, int) override { session.changeState(StateId::RecordMessage); }
};

class RecordMessage : public State {
public:
    void enter(CallSession& session) override { session.startRecording(); }
    void onMessage(CallSession& session, const HostEvent& event) override
    {
        if (keyOf(event) == 0) {
            session.changeState(StateId::Bye);
        }
    }
    void execute(CallSession& session, int) override { session.changeState(StateId::Bye); }
    void exit(CallSession& session) override { session.finishRecording(); }
};

class Bye : public Announce {
public:
    Bye() : Announce({"voicemail/bye"}, StateId::Close, Barge::Ignore, StateId::Close) {}
    void onMessage(CallSession& session, const HostEvent& event) override
    {
        if (keyOf(event) >= 0) {
            session.stopPrompt();
            session.requestClose();
        }
    }
    void execute(CallSession& session, int) override { session.requestClose(); }
};

class Close : public State {
public:
    void enter(CallSession& session) override { session.hangUp(); }
};

void checkPin(CallSession& session)
{
    std::size_t count = 0;
    const std::string entered = keysText(session.digits(), count);
    if (count == kPinLength && entered == session.callerExtension().voicemail.pin) {
        session.changeState(StateId::MainMenuPrompt);
        return;
    }
    session.changeState(session.addAuthFailure() < kAuthAttempts ? StateId::AuthNotify : StateId::Bye);
}

void decideMainMenu(CallSession& session)
{
    switch (firstKey(session)) {
    case 1: session.changeState(StateId::RetrieveMenuPrompt); break;
    case 2: session.changeState(StateId::OptionMenuPrompt); break;
    case 0: session.changeState(StateId::Bye); break;
    default: session.changeState(StateId::MainMenuNotify); break;
    }
}

void decideMailMenu(CallSession& session)
{
    switch (firstKey(session)) {
    case 1: session.changeState(StateId::MailPlay); break;
    case 2: session.changeState(StateId::MailForward); break;
    case 3: session.changeState(StateId::MailBackward); break;
    case 4: session.changeState(StateId::MailDelete); break;
    case kStar: session.changeState(StateId::MainMenuPrompt); break;
    case 0: session.changeState(StateId::Bye); break;
    default: session.changeState(StateId::MailNotify); break;
    }
}

void decideOptions(CallSession& session)
{
    switch (firstKey(session)) {
    case 1: session.changeState(StateId::ChangePinPrompt); break;
    case kStar: session.changeState(StateId::MainMenuPrompt); break;
    case -1:
    case 0:
    case 2: session.changeState(StateId::Bye); break;
    default: session.changeState(StateId::OptionMenuNotify); break;
    }
}

void takeNewPin(CallSession& session)
{
    std::size_t count = 0;
    const std::string entered = keysText(session.digits(), count);
    if (count == kPinLength) {
        session.newPin = entered;
        session.changeState(StateId::ConfirmPinPrompt);
    } else {
        session.changeState(StateId::ChangePinNotify);
    }
}

void confirmPin(CallSession& session)
{
    std::size_t count = 0;
    const std::string entered = keysText(session.digits(), count);
    session.pinChanged = false;
    if (count != kPinLength) {
        session.changeState(StateId::ConfirmPinNotify);
    } else if (entered == session.newPin) {
        session.pinChanged = session.savePin(session.newPin);
        session.changeState(StateId::ConfirmPinNotify);
    } else {
        session.changeState(StateId::ChangePinNotify);
    }
}

/// The message count: "you have", the new and the old ones, then the first unheard message.
class RetrieveMenuPrompt : public Announce {
public:
    RetrieveMenuPrompt() : Announce({}, StateId::MailPlay, Barge::DropKey, StateId::MailPlay) {}
    void enter(CallSession& session) override
    {
        switch (session.loadMails()) {
        case CallSession::MailList::Listed: break;
        case CallSession::MailList::Empty: session.changeState(StateId::RetrieveMenuNotify); return;
        // Like the other failed reads of the call: goodbye, and the call ends.
        case CallSession::MailList::Unreadable: session.changeState(StateId::Bye); return;
        }
        const auto fresh = static_cast<int>(session.newMailCount());
        const int old = static_cast<int>(session.mailCount()) - fresh;
        session.flushPrompts();
        if (const PromptQueue* queue = session.prompts()) {
            queue->say("voicemail/you_have");
            if (fresh > 0) {
                queue->count(fresh);
                queue->say("voicemail/new_mails");
            }
            if (old > 0) {
                queue->count(old);
                queue->say("voicemail/old_mails");
            }
        }
        session.playQueued();
    }
};

class MailPlay : public State {
public:
    void enter(CallSession& session) override { session.playMail(); }
    void onMessage(CallSession& session, const HostEvent& event) override
    {
        if (keyOf(event) >= 0) {
            session.stopPrompt();
            execute(session, 0);
        }
    }
    void execute(CallSession& session, int) override
    {
        session.markMailRead();
        session.changeState(StateId::MailPrompt);
    }
};

class MailForward : public State {
public:
    void enter(CallSession& session) override
    {
        if (session.mailIndex() + 1u >= session.mailCount()) {
            session.changeState(StateId::MailForwardNotify);
            return;
        }
        session.setMailIndex(static_cast<std::uint16_t>(session.mailIndex() + 1));
        session.changeState(StateId::MailPlay);
    }
};

class MailBackward : public State {
public:
    void enter(CallSession& session) override
    {
        if (session.mailIndex() == 0) {
            session.changeState(StateId::MailBackwardNotify);
            return;
        }
        session.setMailIndex(static_cast<std::uint16_t>(session.mailIndex() - 1));
        session.changeState(StateId::MailPlay);
    }
};

class MailDelete : public State {
public:
    void enter(CallSession& session) override
    {
        if (!session.removeMail()) {
            session.changeState(StateId::Bye);
            return;
        }
        if (session.mailCount() == 0) {
            session.changeState(StateId::RetrieveMenuNotify);
            return;
        }
        if (session.mailIndex() > 0) {
            session.setMailIndex(static_cast<std::uint16_t>(session.mailIndex() - 1));
        }
        session.changeState(StateId::MailPlay);
    }
};

class PinPrompt : public Announce {
public:
    PinPrompt(const char* prompt, StateId next) : Announce({prompt}, next, Barge::KeepKey, next) {}
    void enter(CallSession& session) override
    {
        session.pinChanged = false;
        announce(session, mPrompts);
    }
};

class ConfirmPinNotify : public Announce {
public:
    ConfirmPinNotify() : Announce({}, StateId::OptionMenuPrompt, Barge::Ignore, StateId::OptionMenuPrompt) {}
    void enter(CallSession& session) override
    {
        announce(session, {session.pinChanged ? "voicemail/new_pin_success" : "voicemail/invalid_pin"});
    }
};

/// Every state, made once for the process.
class StateTable {
public:
    StateTable()
    {
        put(StateId::Ring, std::make_unique<Ring>());
        put(StateId::Greeting, std::make_unique<Greeting>());
        put(StateId::RecordMessage, std::make_unique<RecordMessage>());
        put(StateId::Welcome, std::make_unique<Welcome>());
        put(StateId::AuthPrompt, std::make_unique<AuthPrompt>());
        put(StateId::AuthDtmf, std::make_unique<Collect>(kShortLimit, true, checkPin));
        put(StateId::AuthNotify, notice("voicemail/invalid_pin", StateId::AuthDtmf));
        put(StateId::MainMenuPrompt, menuPrompt("voicemail/main_menu", StateId::MainMenuDtmf));
        put(StateId::MainMenuDtmf, std::make_unique<Collect>(kShortLimit, false, decideMainMenu));
        put(StateId::MainMenuNotify, notice("voicemail/invalid_input", StateId::MainMenuPrompt));
        put(StateId::RetrieveMenuPrompt, std::make_unique<RetrieveMenuPrompt>());
        put(StateId::RetrieveMenuNotify, notice("voicemail/inbox_empty", StateId::MainMenuPrompt));
        put(StateId::MailPlay, std::make_unique<MailPlay>());
        put(StateId::MailPrompt, menuPrompt("voicemail/mail_menu", StateId::MailDtmf));
        put(StateId::MailDtmf, std::make_unique<Collect>(kLongLimit, false, decideMailMenu));
        put(StateId::MailNotify, notice("voicemail/invalid_input", StateId::MailPlay));
        put(StateId::MailForward, std::make_unique<MailForward>());
        put(StateId::MailForwardNotify, notice("voicemail/no_forward", StateId::MailPrompt));
        put(StateId::MailBackward, std::make_unique<MailBackward>());
        put(StateId::MailBackwardNotify, notice("voicemail/no_backward", StateId::MailPrompt));
        put(StateId::MailDelete, std::make_unique<MailDelete>());
        put(StateId::OptionMenuPrompt, menuPrompt("voicemail/option_menu", StateId::OptionMenuDtmf));
        put(StateId::OptionMenuDtmf, std::make_unique<Collect>(kShortLimit, false, decideOptions));
        put(StateId::OptionMenuNotify, std::make_unique<Announce>(std::vector<std::string>{"voicemail/invalid_input"},
                                                                  StateId::OptionMenuPrompt, Barge::Ignore,
                                                                  StateId::OptionMenuPrompt));
        put(StateId::ChangePinPrompt, std::make_unique<PinPrompt>("voicemail/enter_new_pin", StateId::ChangePinDtmf));
        put(StateId::ChangePinDtmf, std::make_unique<Collect>(kLongLimit, true, takeNewPin));
        put(StateId::ChangePinNotify, notice("voicemail/invalid_input", StateId::OptionMenuPrompt));
        put(StateId::ConfirmPinPrompt,
            std::make_unique<PinPrompt>("voicemail/confirm_new_pin", StateId::ConfirmPinDtmf));
        put(StateId::ConfirmPinDtmf, std::make_unique<Collect>(kShortLimit, true, confirmPin));
        put(StateId::ConfirmPinNotify, std::make_unique<ConfirmPinNotify>());
        put(StateId::Bye, std::make_unique<Bye>());
        put(StateId::Close, std::make_unique<Close>());
    }
    [[nodiscard]] State* get(StateId id) const { return mStates[static_cast<std::size_t>(id)].get(); }

private:
    static std::unique_ptr<State> notice(const char* prompt, StateId next)
    {
        return std::make_unique<Announce>(std::vector<std::string>{prompt}, next, Barge::DropKey, next);
    }
    static std::unique_ptr<State> menuPrompt(const char* prompt, StateId next)
    {
        return std::make_unique<Announce>(std::vector<std::string>{prompt}, next, Barge::PassKey, next);
    }
    void put(StateId id, std::unique_ptr<State> state) { mStates[static_cast<std::size_t>(id)] = std::move(state); }

    std::array<std::unique_ptr<State>, static_cast<std::size_t>(StateId::Close) + 1> mStates;
};

} // namespace

State* stateFor(StateId id)
{
    static const StateTable table;
    return table.get(id);
}

void StateMachine::changeState(StateId next)
{
    mPrevious = mCurrent;
    if (State* old = stateFor(mCurrent)) {
        old->exit(mOwner);
    }
    mCurrent = next;
    if (State* state = stateFor(next)) {
        state->enter(mOwner);
    }
}

void StateMachine::onMessage(const HostEvent& event)
{
    if (State* state = stateFor(mCurrent)) {
        state->onMessage(mOwner, event);
    }
}

void StateMachine::execute(int argument)
{
    if (State* state = stateFor(mCurrent)) {
        state->execute(mOwner, argument);
    }
}

} // namespace Vantrel::voicemail
