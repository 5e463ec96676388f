#pragma once
#include "sipua/agent/MessageReading.hpp"
#include "sipua/agent/UserAgent.hpp"
#include "sipua/codecs/CodecList.hpp"
#include "sipua/handlers/CallEvents.hpp"
#include "sipua/sdp/RemoteSdp.hpp"
#include "sipua/session/DialogSession.hpp"

#include "sip/dum/ServerInviteSession.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel::test {

/// The call manager's side as far as these tests need it: one account, a session per
/// incoming call made from its offer with the library's SDP reader (refused with the
/// reader's status when the offer cannot be used), answered when the test says so, and
/// every event written down as "name key detail".
/// Thread: the events arrive on the dialog thread; the test reads them under the lock.
class HostCalls : public CallEvents {
public:
    HostCalls(UserAgent& agent, std::shared_ptr<UserInfo> account) : mAgent(agent), mAccount(std::move(account))
    {
        (void)mCodecs.addAudioCodec(0);
        mSettings.codecList = &mCodecs;
    }

    /// The host answers the incoming call of the key (dialog thread).
    bool answer(int key)
    {
        const auto found = mSessions.find(key);
        const auto incoming = mAgent.incomingSessions.find(key);
        if (found == mSessions.end() || incoming == mAgent.incomingSessions.end())
            return false;
        DialogSession& session = *found->second;
        const AnswerDirections directions = answerDirections(session, session, false);
        std::string text;
        sip::SdpContents answer;
        if (!session.buildLocalAnswer(text, directions.audio, directions.video) || !sip::SdpContents::parse(text, answer))
            return false;
        auto* server = incoming->second.get();
        return server != nullptr && server->provideAnswer(answer) == sip::DumResult::Ok &&
               server->accept() == sip::DumResult::Ok;
    }
    std::vector<std::string> events()
    {
        std::lock_guard guard(mLock);
        return mEvents;
    }
    bool saw(const std::string& event)
    {
        std::lock_guard guard(mLock);
        for (const auto& e : mEvents)
            if (e == event)
                return true;
        return false;
    }
    /// The copies of received messages: "key first-line" and " forced" when forced.
    std::vector<std::string> copies()
    {
        std::lock_guard guard(mLock);
        return mCopies;
    }

    std::shared_ptr<UserInfo> findAccount(int accountId) override
    {
        return accountId == 1 && !accountRemoved ? mAccount : nullptr;
    }
    bool hasSession(int key) override { return mSessions.contains(key); }
    void reportReceivedSignaling(int, int key, std::string text, bool force) override
    {
        std::lock_guard guard(mLock);
        mCopies.push_back(std::to_string(key) + " " + text.substr(0, text.find("\r\n")) + (force ? " forced" : ""));
    }
    void onTrying(int, int key, const sip::SipMessage&) override { note("trying", key); }
    void onNewSession(int accountId, int key, const sip::SipMessage& invite) override
    {
        auto session = std::make_unique<DialogSession>(nullptr, mSettings, nullptr, nullptr, kSrtpNone, 352, 288,
                                                       accountId, static_cast<int>(mSessions.size()) + 1, false);
        session->localIp = "127.0.0.1";
        session->localAudioRtpPort = 40000;
        session->localAudioRtcpPort = 40001;
        const int status = session->readRemoteSdp(invite.body());
        note("incoming", key, std::to_string(status));
        if (status != kSdpAccepted) {
            (void)mAgent.incomingSessions[key]->reject(status);
            return;
        }
        mSessions[key] = std::move(session);
    }
    bool onReplaceCallIncoming(int, int key, int, const sip::SipMessage&, const std::optional<sip::SdpContents>&) override
    {
        note("replace", key);
        return false;
    }
    void onFailure(int key, int status, std::string_view) override { note("failure", key, std::to_string(status)); }
    void onEarlyMedia(int key, const sip::SipMessage&, const sip::SdpContents&) override { note("early", key); }
    void onRinging(int, int key, const sip::SipMessage&, const std::optional<sip::SdpContents>&) override
    {
        note("ringing", key);
    }
    void onAnswered(int, int key, const sip::SipMessage&) override { note("answered", key); }
    void onConnected(int, int key, const sip::SipMessage&) override { note("connected", key); }
    void onCallTerminated(int, int key, std::string_view reason) override
    {
        mSessions.erase(key);
        note("closed", key, std::string(reason));
    }
    void onAnswer(int, int key, const sip::SipMessage&) override { note("answer", key); }
    void onOffer(int, int key, const sip::SipMessage&) override { note("offer", key); }
    void onOfferRequired(int key) override { note("offer-required", key); }
    void reportDtmfFromInfo(int, int key, int tone) override { note("dtmf", key, std::to_string(tone)); }
    void onInfo(int, int key, std::string text) override
    {
        note("info", key, text.find("INFO ") == 0 ? "request" : "other");
    }
    void onMessage(int, int key, std::string_view type, std::string_view subtype, std::string_view body) override
    {
        note("message", key, std::string(type) + "/" + std::string(subtype) + " " + std::string(body));
    }
    void onMessageSent(int, int key, int id) override { note("message-sent", key, std::to_string(id)); }
    void onMessageFailure(int, int key, int id, std::string_view, int status) override
    {
        note("message-failure", key, std::to_string(id) + " " + std::to_string(status));
    }
    bool onRefer(int, int key, const sip::SipMessage&) override
    {
        note("refer", key);
        return !knowsNoCalls && mSessions.contains(key);
    }
    void onReferRejected(int, int key, const sip::SipMessage&) override { note("refer-rejected", key); }
    void onReferAccepted(int, int key) override { note("refer-accepted", key); }
    void onTransferNotify(int, int key, int statusCode, std::string_view) override
    {
        note("transfer-notify", key, std::to_string(statusCode));
    }

    /// The call manager answers REFERs as for a call it does not hold.
    std::atomic<bool> knowsNoCalls{false};
    /// The host has removed the account: the table no longer has it.
    std::atomic<bool> accountRemoved{false};

private:
    void note(const char* name, int key, const std::string& detail = {})
    {
        std::lock_guard guard(mLock);
        mEvents.push_back(std::string(name) + " " + std::to_string(key) + (detail.empty() ? "" : " " + detail));
    }

    UserAgent& mAgent;
    std::shared_ptr<UserInfo> mAccount;
    CodecList mCodecs;
    SdpSettings mSettings;
    std::map<int, std::unique_ptr<DialogSession>> mSessions;
    std::mutex mLock;
    std::vector<std::string> mEvents;
    std::vector<std::string> mCopies;
};

}  // namespace Vantrel::test
