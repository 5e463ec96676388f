#include "voicemail/CallSession.hpp"

#include "common/log/Logger.hpp"
#include "common/util/FileUtil.hpp"
#include "common/util/Guid.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "voicemail/RecordedMessage.hpp"
#include "voicemail/notice/MailNotice.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>

namespace Vantrel::voicemail {

namespace {

constexpr int kUnconfirmedLimit = 30;   // seconds until the call must be connected
constexpr int kLongestMessage = 60;     // seconds
constexpr int kSentDirection = 2;
constexpr int kPromptRate = 8000;       // the sentence libraries speak 8 kHz
constexpr std::size_t kMaxPinLength = 6;
constexpr std::uint16_t kHeard = 2;
constexpr std::uint16_t kNew = 1;

std::int64_t steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

CallSession::CallSession(Setup setup)
    : mDao(setup.dao), mPool(*setup.pool), mHost(*setup.host), mSip(*setup.sip), mStore(std::move(setup.store)),
      mAccountId(setup.accountId), mSessionId(setup.sessionId), mTenantId(std::move(setup.tenantId)),
      mTimeZone(std::move(setup.timeZone)), mPromptFolder(std::move(setup.promptFolder)),
      mMailboxAccess(setup.mailboxAccess), mMailboxDomain(std::move(setup.mailboxDomain)),
      mMinMessageLength(setup.minMessageLength), mMachine(*this)
{
}

std::unique_ptr<CallSession> CallSession::create(Setup setup)
{
    const std::string caller = setup.callerUser;
    const std::string mailbox = setup.mailboxUser;
    auto session = std::unique_ptr<CallSession>(new CallSession(std::move(setup)));
    session->mExtensionsRead = session->readExtension(caller, session->mCallerExtension);
    if (!session->mMailboxAccess) {
        session->mExtensionsRead =
            session->readExtension(mailbox, session->mReceiverExtension) && session->mExtensionsRead;
        const std::string& number = session->mReceiverExtension.number;
        // A mailbox the tenant does not have (or a name that is no single path
        // component) gets no folders: its message cannot be kept.
        if (MailboxStore::isPathComponent(number)) {
            (void)ensureDirectoryLevel(session->mStore.extensionFolder(session->mTenantId, number));
            (void)ensureDirectoryLevel(session->mStore.mailsFolder(session->mTenantId, number));
            (void)ensureDirectoryLevel(session->mStore.greetingsFolder(session->mTenantId, number));
        }
    }
    if (const PromptLibrary* library =
            PromptLibrary::forLanguage(session->mCallerExtension.voicemail.promptLanguage, session->mPromptFolder)) {
        session->mPrompts = PromptQueue::create(*library);
        if (session->mPrompts) {
            session->mPrompts->setTimeZone(session->mTimeZone);
        }
    }
    session->mMachine.changeState(StateId::Ring);
    session->mAuthFailures = 0;
    session->mTimer = session->mPool.makeTimer();
    session->armTimer(kUnconfirmedLimit);
    return session;
}

CallSession::~CallSession() = default;

bool CallSession::readExtension(const std::string& number, ExtensionRecord& out) const
{
    const DaoResult result =
        mDao == nullptr || number.empty() ? DaoResult::NotFound : mDao->getExtension(mTenantId, number, out);
    if (result == DaoResult::Ok) {
        return true;
    }
    out = ExtensionRecord{};
    out.voicemail.pinRequired = false;
    if (result == DaoResult::NotFound) {
        return true;
    }
    // The defaults ask no PIN: a record that could not be read must not stand for one
    // that says so.
    VT_LOG_ERROR << "Retrieve extension failed. Tenant ID = " << mTenantId << ", extension = " << number
                 << ", error code = " << static_cast<int>(result) << ".";
    return false;
}

void CallSession::dispatchEvent(const HostEvent& event)
{
    if (!mClosed) {
        mMachine.onMessage(event);
    }
}

void CallSession::close()
{
    if (mClosed) {
        return;
    }
    // The current state's exit runs first, so a message being recorded is kept.
    mMachine.changeState(StateId::Close);
    mClosed = true;
    mPlayingGeneration = 0;
}

void CallSession::onAudioStream(void* user, int, int direction, const short* samples, int bytes, int rate)
{
    auto* session = static_cast<CallSession*>(user);
    if (direction != kSentDirection || session == nullptr || samples == nullptr || bytes <= 0) {
        return;
    }
    std::uint64_t playing = session->mPlayingGeneration.load();
    if (playing == 0) {
        return;
    }
    // What the tap writes into the frame is sent to the caller.
    auto* frame = const_cast<short*>(samples);
    const int wanted = bytes / 2;
    int produced = 0;
    if (rate <= 0 || rate == kPromptRate) {
        produced = session->mPrompts->consume(frame, wanted * 2) / 2;
    } else {
        // The prompts are 8 kHz: a frame at another rate is filled by repeating (or
        // skipping) samples, so the prompt keeps its pitch and pace.
        const int needed = std::max(1, static_cast<int>(static_cast<long long>(wanted) * kPromptRate / rate));
        std::array<short, 2048> prompt{};
        const int take = std::min<int>(needed, static_cast<int>(prompt.size()));
        const int got = session->mPrompts->consume(prompt.data(), take * 2) / 2;
        if (got > 0) {
            for (int i = 0; i < wanted; ++i) {
                const long long at = static_cast<long long>(i) * kPromptRate / rate;
                frame[i] = at < got ? prompt[static_cast<std::size_t>(at)] : 0;
            }
            produced = wanted;
        }
    }
    if (produced == 0) {
        // The queue ran dry: the prompt-finished job goes to the pool once, and only while
        // the prompt found dry is still the one playing (a key may have started the next
        // one since the queue was pulled).
        const std::uint64_t finished = playing;
        if (session->mPlayingGeneration.compare_exchange_strong(playing, 0)) {
            session->mHost.promptFinished(session->mAccountId, session->mSessionId, finished);
        }
        return;
    }
    for (int i = produced; i < wanted; ++i) {
        frame[i] = 0;
    }
}

void CallSession::onPromptFinished(std::uint64_t generation)
{
    if (mClosed || generation != mPromptGeneration.load()) {
        return; // a prompt stopped or replaced meanwhile
    }
    mPlayingGeneration = 0;
    flushPrompts();
    mMachine.execute(0);
}

void CallSession::onTimerExpired(std::uint64_t generation)
{
    if (mClosed || generation != mTimerGeneration) {
        return;
    }
    mPlayingGeneration = 0;
    changeState(StateId::Bye);
}

void CallSession::flushPrompts() const
{
    if (mPrompts) {
        mPrompts->flush();
    }
}

std::uint64_t CallSession::playQueued()
{
    const std::uint64_t generation = ++mPromptGeneration;
    if (!mPrompts) {
        // Without a sentence library nothing can be heard: the dialogue goes on at once.
        mHost.promptFinished(mAccountId, mSessionId, generation);
        return generation;
    }
    mPlayingGeneration = generation;
    return generation;
}

void CallSession::stopPrompt()
{
    mPlayingGeneration = 0;
    ++mPromptGeneration;
    flushPrompts();
}

void CallSession::armTimer(int seconds)
{
    if (!mTimer) {
        return;
    }
    const std::uint64_t generation = ++mTimerGeneration;
    mTimer->expires_after(std::chrono::seconds(seconds));
    mTimer->async_wait([host = &mHost, account = mAccountId, id = mSessionId, generation](const auto& error) {
        if (!error) {
            host->timerExpired(account, id, generation);
        }
    });
}

void CallSession::cancelTimer()
{
    ++mTimerGeneration;
    if (mTimer) {
        mTimer->cancel();
    }
}

void CallSession::startRecording()
{
    cancelTimer();
    armTimer(kLongestMessage);
    const std::string& receiver = mReceiverExtension.number;
    if (!MailboxStore::isPathComponent(receiver)) {
        VT_LOG_ERROR << "Start record failed. Session ID = " << mSessionId << ", errno = " << SipLibrary::kNoLibrary
                     << ".";
        changeState(StateId::Bye);
        return;
    }
    mRecordFileName = newGuidString();
    mRecordStart = steadyNanoseconds();
    const int result = mSip.startRecord(mSessionId, mStore.mailsFolder(mTenantId, receiver), mRecordFileName);
    if (result != 0) {
        VT_LOG_ERROR << "Start record failed. Session ID = " << mSessionId << ", errno = " << result << ".";
        mRecordFileName.clear();
        changeState(StateId::Bye);
    }
}

void CallSession::finishRecording()
{
    if (mRecordFileName.empty()) {
        return; // recording never started
    }
    const std::string file = mStore.mailFile(mTenantId, mReceiverExtension.number, mRecordFileName);
    const int result = mSip.stopRecord(mSessionId);
    if (result != 0 && result != SipLibrary::kNoSuchSession) {
        (void)removeFileIfExists(file);
        VT_LOG_ERROR << "Stop record failed. Session ID = " << mSessionId << ", errno = " << result << ".";
        mRecordFileName.clear();
        return;
    }
    const std::int64_t length = steadyNanoseconds() - mRecordStart;
    if (length < static_cast<std::int64_t>(mMinMessageLength) * 1'000'000'000LL) {
        (void)removeFileIfExists(file);
        mRecordFileName.clear();
        return;
    }
    // The recorder reports no write failure (a full disk): a message is kept only when
    // its file was written out whole, never as a row naming a file nobody can play.
    if (!isCompleteWave(file)) {
        (void)removeFileIfExists(file);
        VT_LOG_ERROR << "Record file incomplete, message dropped. Session ID = " << mSessionId
                     << ", unique ID = " << mRecordFileName << ".";
        mRecordFileName.clear();
        return;
    }
    keepMessage(file);
    mRecordFileName.clear();
}

void CallSession::keepMessage(const std::string& file)
{
    MailRecord mail;
    mail.receiver = mReceiverExtension.number;
    mail.sender = mCallerExtension.number;
    mail.uniqueId = mRecordFileName;
    mail.senderDomain = mMailboxDomain;
    mail.status = kNew;
    mail.postTime = static_cast<std::uint64_t>(std::time(nullptr));
    if (mDao == nullptr || mDao->createMail(mTenantId, mail) != DaoResult::Ok) {
        // Without its row the file is listed nowhere, so nobody could play or delete it.
        const bool removed = removeFileIfExists(file);
        VT_LOG_ERROR << "Create mail failed, recording " << (removed ? "removed" : "could not be removed")
                     << ". Unique ID = " << mail.uniqueId << ", file = " << file << ".";
        return;
    }
    VT_LOG_INFO << "New voice mail. Tenant ID = " << mTenantId << ", receiver = " << mail.receiver
                << ", unique ID = " << mail.uniqueId << ".";
    // The notice waits on the tenant's SMTP server: it runs on its own, holding no lock.
    // The tenant is read here, while the data access is sure to be open: a core stop
    // that ends this call closes it right after, before the notice may have run.
    TenantInfo tenant;
    if (MailNotice(*mDao).readTenant(mTenantId, mReceiverExtension, tenant) != MailNoticeResult::Sent) {
        return;
    }
    mHost.postDetached([tenant = std::move(tenant), owner = mReceiverExtension] {
        (void)MailNotice::deliver(tenant, owner);
    });
}

void CallSession::requestClose() { mHost.requestClose(mAccountId, mSessionId); }

void CallSession::hangUp()
{
    if (const int result = mSip.hangUp(mSessionId); result != 0 && result != SipLibrary::kNoSuchSession) {
        VT_LOG_ERROR << "Hang up failed. Error code = [" << result << "].";
    }
    cancelTimer();
    clearDigits();
}

CallSession::MailList CallSession::loadMails()
{
    mMails.clear();
    if (mDao != nullptr && !mCallerExtension.number.empty()) {
        if (const DaoResult result = mDao->listMail(mTenantId, mCallerExtension.number, mMails);
            result != DaoResult::Ok) {
            // Told as "no messages", the owner would take messages still kept for gone.
            mMails.clear();
            VT_LOG_ERROR << "Retrieve mails failed. Tenant ID = " << mTenantId
                         << ", extension = " << mCallerExtension.number
                         << ", error code = " << static_cast<int>(result) << ".";
            return MailList::Unreadable;
        }
    }
    if (mMails.empty()) {
        return MailList::Empty;
    }
    const std::size_t old = mMails.size() - newMailCount();
    mMailIndex = static_cast<std::uint16_t>(old == mMails.size() ? 0 : old);
    return MailList::Listed;
}

std::size_t CallSession::newMailCount() const
{
    return static_cast<std::size_t>(
        std::count_if(mMails.begin(), mMails.end(), [](const MailRecord& mail) { return mail.status != kHeard; }));
}

void CallSession::playMail()
{
    flushPrompts();
    mMailQueued = false;
    if (mMailIndex < mMails.size() && mPrompts) {
        const MailRecord& mail = mMails[mMailIndex];
        const auto readOut = mCallerExtension.voicemail.dateTimeType;
        if (readOut == 2 || readOut == 3) {
            mPrompts->dateTime(static_cast<std::int64_t>(mail.postTime), readOut == 3);
        }
        if (mCallerExtension.voicemail.playCallerId) {
            mPrompts->telephoneNumber(mail.sender);
        }
        const std::string file = MailboxStore::isPathComponent(mail.uniqueId)
                                     ? mStore.mailFile(mTenantId, mCallerExtension.number, mail.uniqueId)
                                     : std::string();
        if (!file.empty() && mPrompts->addFile(file, mail.uniqueId)) {
            mPrompts->say(mail.uniqueId, false);
            mMailQueued = true;
        } else {
            VT_LOG_ERROR << "Read mail file failed, mail kept unheard. Tenant ID = " << mTenantId
                         << ", unique ID = " << mail.uniqueId << ", file = " << file << ".";
        }
    }
    playQueued();
}

void CallSession::markMailRead()
{
    // A message its owner could not hear stays new.
    if (mDao != nullptr && mMailQueued && mMailIndex < mMails.size()) {
        (void)mDao->updateMailState(mMails[mMailIndex].uniqueId);
    }
}

bool CallSession::removeMail()
{
    if (mMailIndex >= mMails.size()) {
        return false;
    }
    const MailRecord mail = mMails[mMailIndex];
    if (mDao == nullptr || mDao->deleteMail(mail.uniqueId) != DaoResult::Ok) {
        VT_LOG_ERROR << "Delete mail failed. Error code = " << 101 << ".";
        return false;
    }
    if (MailboxStore::isPathComponent(mail.uniqueId)) {
        (void)removeFileIfExists(mStore.mailFile(mTenantId, mCallerExtension.number, mail.uniqueId));
    }
    mMails.erase(mMails.begin() + mMailIndex);
    return true;
}

bool CallSession::savePin(const std::string& pin)
{
    if (pin.empty() || pin.size() > kMaxPinLength || mDao == nullptr || mCallerExtension.number.empty()) {
        return false;
    }
    ExtensionRecord record = mCallerExtension;
    record.generalChanged = record.optionsChanged = record.forwardsChanged = record.officeHoursChanged = false;
    record.voicemailChanged = true;
    record.voicemail.pin = pin;
    if (mDao->updateExtension(mTenantId, record.number, record) != DaoResult::Ok) {
        return false;
    }
    mCallerExtension.voicemail.pin = pin;
    return true;
}

} // namespace Vantrel::voicemail
