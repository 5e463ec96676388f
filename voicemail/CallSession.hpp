#pragma once

#include "dataaccess/records/ExtensionRecord.hpp"
#include "dataaccess/records/PbxRecords.hpp"
#include "voicemail/MailboxStore.hpp"
#include "voicemail/PromptLibrary.hpp"
#include "voicemail/Session.hpp"
#include "voicemail/SessionHost.hpp"
#include "voicemail/SipLibrary.hpp"
#include "voicemail/StateMachine.hpp"
#include "voicemail/WorkerPool.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace Vantrel {
class DAO;
}

namespace Vantrel::voicemail {

/// One voicemail call: the caller's (and, when a message is left, the mailbox's)
/// extension records, the call's prompt queue in a sentence library, the IVR state
/// machine, the dialogue timer, the keys pressed, the message being recorded and the
/// mailbox being listened to.
/// A call to the tenant's voicemail number is a mailbox access (the caller listens to
/// the own mailbox); any other call leaves a message in the mailbox the PBX named.
/// Thread: everything but the audio tap runs on the worker pool with the instance
/// manager's instanceMutex held; the tap (the library's media thread) only reads the
/// playing generation, pulls the prompt queue (which locks itself) and asks the host once
/// for the prompt-finished job.
class CallSession final : public Session {
public:
    /// What a session is made from.
    struct Setup {
        DAO* dao = nullptr;
        WorkerPool* pool = nullptr;
        SessionHost* host = nullptr;
        SipLibrary* sip = nullptr;
        MailboxStore store;
        std::string promptFolder;  // where the sentence libraries are; "" for the program's
        std::int32_t accountId = 0;
        std::int32_t sessionId = 0;
        std::string tenantId;
        std::string timeZone;
        std::string callerUser;
        std::string mailboxUser;
        std::string mailboxDomain;
        bool mailboxAccess = false;
        std::uint32_t minMessageLength = 1;  // seconds
    };

    /// Reads the extensions, makes the mailbox folders of a message, loads the sentence
    /// library and starts in the ringing state with the 30 s limit of an unconfirmed call.
    [[nodiscard]] static std::unique_ptr<CallSession> create(Setup setup);
    ~CallSession() override;

    // Session
    void close() override;
    void dispatchEvent(const HostEvent& event) override;
    void finishMedia() override { finishRecording(); }

    /// The library's audio tap of the audio sent to the caller (user object: the session).
    static void onAudioStream(void* user, int sessionId, int direction, const short* samples, int bytes, int rate);

    // What the host's jobs call, with the generation they were asked for.
    void onPromptFinished(std::uint64_t generation);
    void onTimerExpired(std::uint64_t generation);

    // What the IVR states use.
    void changeState(StateId next) { mMachine.changeState(next); }
    [[nodiscard]] StateId currentState() const { return mMachine.current(); }
    [[nodiscard]] const PromptQueue* prompts() const { return mPrompts.get(); }
    /// Empties the prompt queue (when there is one).
    void flushPrompts() const;
    /// Plays what is queued; its end runs the current state's execute. The generation its
    /// end is reported with.
    std::uint64_t playQueued();
    /// Stops the prompt and empties the queue.
    void stopPrompt();
    void armTimer(int seconds);
    void cancelTimer();
    void pushDigit(int code) { mDtmfDigits.push_back(code); }
    void clearDigits() { mDtmfDigits.clear(); }
    [[nodiscard]] std::deque<int>& digits() { return mDtmfDigits; }
    [[nodiscard]] bool mailboxAccess() const { return mMailboxAccess; }
    /// False when an extension record of the call could not be read (not: the tenant has
    /// no such extension): the call then only says goodbye, it never opens a mailbox.
    [[nodiscard]] bool extensionsRead() const { return mExtensionsRead; }
    [[nodiscard]] const ExtensionRecord& callerExtension() const { return mCallerExtension; }
    [[nodiscard]] const ExtensionRecord& receiverExtension() const { return mReceiverExtension; }
    [[nodiscard]] const std::string& tenantId() const { return mTenantId; }
    [[nodiscard]] const MailboxStore& store() const { return mStore; }
    /// One more failed PIN entry: the count so far.
    int addAuthFailure() { return ++mAuthFailures; }

    void startRecording();
    void finishRecording();
    void requestClose();
    void hangUp();

    /// What reading the own mailbox found.
    enum class MailList { Listed, Empty, Unreadable };
    /// Reads the own mailbox. Unreadable (logged) when the data access failed: the list is
    /// then unknown, not empty.
    [[nodiscard]] MailList loadMails();
    [[nodiscard]] std::size_t mailCount() const { return mMails.size(); }
    [[nodiscard]] std::size_t newMailCount() const;
    [[nodiscard]] std::uint16_t mailIndex() const { return mMailIndex; }
    void setMailIndex(std::uint16_t index) { mMailIndex = index; }
    void playMail();
    /// Marks the current message heard, unless its recording could not be read for playMail.
    void markMailRead();
    /// Deletes the current message (row, then file); false when the row could not go.
    bool removeMail();
    /// Stores a PIN of 1 to 6 characters as the mailbox's voicemail PIN.
    bool savePin(const std::string& pin);
    std::string newPin;
    bool pinChanged = false;

private:
    explicit CallSession(Setup setup);
    /// Leaves `out` at its defaults when the number is empty or no extension of the
    /// tenant; false, logged, when the read failed.
    [[nodiscard]] bool readExtension(const std::string& number, ExtensionRecord& out) const;
    /// Writes the message's row; without one, `file` (the recording) is removed.
    void keepMessage(const std::string& file);

    DAO* mDao;
    WorkerPool& mPool;
    SessionHost& mHost;
    SipLibrary& mSip;
    MailboxStore mStore;
    std::int32_t mAccountId;
    std::int32_t mSessionId;
    std::string mTenantId;
    std::string mTimeZone;
    std::string mPromptFolder;
    bool mMailboxAccess;
    std::string mMailboxDomain;
    std::uint32_t mMinMessageLength;
    ExtensionRecord mCallerExtension;
    ExtensionRecord mReceiverExtension;
    bool mExtensionsRead = true;
    std::string mRecordFileName;     // empty while nothing is recorded
    std::int64_t mRecordStart = 0;   // steady clock, ns
    std::vector<MailRecord> mMails;  // oldest first
    std::uint16_t mMailIndex = 0;
    bool mMailQueued = false;        // the current message's recording is in the prompt queue
    std::deque<int> mDtmfDigits;     // 0-9, 10 '*', 11 '#'
    int mAuthFailures = 0;
    std::unique_ptr<PromptQueue> mPrompts;
    StateMachine mMachine;
    // The generation of the prompt the tap plays, 0 when none: one value, so that the tap
    // ends only the prompt it found dry, never one started meanwhile.
    std::atomic<std::uint64_t> mPlayingGeneration{0};
    std::atomic<std::uint64_t> mPromptGeneration{0};
    std::unique_ptr<boost::asio::steady_timer> mTimer;
    std::uint64_t mTimerGeneration = 0;
    bool mClosed = false;
};

} // namespace Vantrel::voicemail
