#include "sipua/handlers/MessageEvents.hpp"

#include "sipua/agent/DialogSetKey.hpp"
#include "sipua/agent/MessageReading.hpp"
#include "sipua/agent/UserAppDialogSet.hpp"
#include "sipua/events/SipEventType.hpp"

#include "common/log/Logger.hpp"
#include "sip/dum/ClientPagerMessage.hpp"
#include "sip/dum/DialogSet.hpp"
#include "sip/dum/OutOfDialogReq.hpp"
#include "sip/dum/ServerPagerMessage.hpp"
#include "sip/message/MessageSummaryContents.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include <cstdlib>
#include <exception>
#include <string>

namespace Vantrel {
namespace {

constexpr int kBadRequest = 400;
constexpr int kNotImplemented = 501;

std::string lower(std::string_view text)
{
    return boost::to_lower_copy(std::string(text));
}

/// The name-address's URI as user@host text with its scheme ("sip:alice@example.com").
std::string aorText(const sip::NameAddr& address)
{
    return address.uri.aor();
}

void setParties(CallbackParameters& event, const sip::SipMessage& message)
{
    const sip::NameAddr from = message.from();
    const sip::NameAddr to = message.to();
    event.setCallerDisplayName(from.displayName.c_str());
    event.setCaller(aorText(from).c_str());
    event.setCalleeDisplayName(to.displayName.c_str());
    event.setCallee(aorText(to).c_str());
}

void setBody(CallbackParameters& event, std::string_view body)
{
    event.setMessageData(reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size()));
}

void reportCount(AccountEvents& accounts, int accountId, int type, const std::string& account,
                 const sip::MessageSummaryContents::Count& count)
{
    CallbackParameters* event = accounts.createEvent(accountId, type);
    event->setWaitingMessageAccount(account.c_str());
    event->setNewMessageCount(static_cast<int>(count.newCount));
    event->setOldMessageCount(static_cast<int>(count.oldCount));
    event->setUrgentNewMessageCount(count.hasUrgent ? static_cast<int>(count.newUrgent) : 0);
    event->setUrgentOldMessageCount(count.hasUrgent ? static_cast<int>(count.oldUrgent) : 0);
    accounts.postEvent(event);
}

}  // namespace

bool reportMessageSummary(AccountEvents& accounts, int accountId, std::string_view body)
{
    sip::MessageSummaryContents summary;
    if (!sip::MessageSummaryContents::parse(body, summary))
        return false;
    std::string account;
    if (sip::Uri uri; !summary.account.empty() && sip::Uri::parse(summary.account, uri))
        account = uri.scheme + ":" + uri.user + "@" + uri.host;
    sip::MessageSummaryContents::Count voice;
    std::optional<sip::MessageSummaryContents::Count> fax;
    for (const auto& count : summary.counts) {
        if (boost::iequals(count.messageClass, "Voice-Message"))
            voice = count;
        else if (boost::iequals(count.messageClass, "Fax-Message"))
            fax = count;
    }
    reportCount(accounts, accountId, SIP_WAITING_VOICE_MESSAGE, account, voice);
    if (fax && (fax->newCount > 0 || fax->oldCount > 0 || (fax->hasUrgent && (fax->newUrgent > 0 || fax->oldUrgent > 0))))
        reportCount(accounts, accountId, SIP_WAITING_FAX_MESSAGE, account, *fax);
    return true;
}

void MessageEvents::reportPagerAnswer(sip::ClientPagerMessageHandle message, const sip::SipMessage& status, bool sent)
{
    sip::ClientPagerMessage* pager = message.get();
    if (pager == nullptr)
        return;
    const auto* own = dynamic_cast<const UserAppDialogSet*>(pager->dialogSet().app().get());
    if (own == nullptr || mAccounts->findAccount(own->accountId()) == nullptr)
        return;
    const int accountId = own->accountId();
    CallbackParameters* event = mAccounts->createEvent(
        accountId, sent ? SIP_SEND_OUTOFDIALOG_MESSAGE_SUCCESS : SIP_SEND_OUTOFDIALOG_MESSAGE_FAILURE);
    event->setSessionId(0);
    if (sent) {
        event->setStatusCode(0);
        event->setStatusText("Message Sent Success");
    } else {
        event->setStatusCode(status.statusCode());
        event->setStatusText(std::string(status.reason()).c_str());
    }
    setParties(*event, status);
    event->setMessageId(std::abs(getDialogSetKey(status)));
    mAccounts->postEvent(event);
    mAccounts->reportAccountSignaling(accountId, status);
}

void MessageEvents::onSuccess(sip::ClientPagerMessageHandle message, const sip::SipMessage& status)
{
    reportPagerAnswer(message, status, true);
}

void MessageEvents::onFailure(sip::ClientPagerMessageHandle message, const sip::SipMessage& status,
                              sip::PagerContents)
{
    reportPagerAnswer(message, status, false);
}

void MessageEvents::onMessageArrived(sip::ServerPagerMessageHandle message, const sip::SipMessage& request)
{
    const auto accountId = mAccounts->chooseAccount(request);
    sip::ServerPagerMessage* pager = message.get();
    if (!accountId || pager == nullptr)
        return;
    (void)pager->send(pager->accept(200));
    std::string type;
    std::string subtype;
    std::string body;
    getContentType(request, type, subtype, body);
    CallbackParameters* event = mAccounts->createEvent(*accountId, SIP_RECV_OUTOFDIALOG_MESSAGE);
    event->setSessionId(0);
    event->setStatusCode(0);
    event->setStatusText("Received Message");
    setParties(*event, request);
    setBody(*event, request.body());
    event->setMimeType(type.c_str());
    event->setMimeSubType(subtype.c_str());
    mAccounts->postEvent(event);
    mAccounts->reportAccountSignaling(*accountId, request);
}

void MessageEvents::onSuccess(sip::ClientOutOfDialogReqHandle, const sip::SipMessage& response)
{
    if (const auto accountId = mAccounts->chooseAccount(response))
        mAccounts->reportAccountSignaling(*accountId, response);
}

void MessageEvents::onFailure(sip::ClientOutOfDialogReqHandle, const sip::SipMessage& response)
{
    if (const auto accountId = mAccounts->chooseAccount(response))
        mAccounts->reportAccountSignaling(*accountId, response);
}

void MessageEvents::handleRequest(sip::ServerOutOfDialogReq& request, const sip::SipMessage& message, int accountId)
{
    switch (message.methodType()) {
    case sip::MethodType::Options: {
        (void)request.send(request.answerOptions());
        CallbackParameters* event = mAccounts->createEvent(accountId, SIP_RECV_OPTIONS);
        event->setSignaling(message.encode().c_str());
        mAccounts->postEvent(event);
        return;
    }
    case sip::MethodType::Notify:
        if (message.body().empty() || !message.has(sip::HeaderType::Event)) {
            VT_LOG_WARN << "onReceivedRequest(ServerOutOfDialogReqHandle): Received OOD NOTIFY w/out an Event header: "
                        << message.brief();
            (void)request.send(request.reject(kBadRequest));
            return;
        }
        (void)request.send(request.accept(200));
        if (lower(message.raw(sip::HeaderType::Event)).starts_with("message-summary"))
            (void)reportMessageSummary(*mAccounts, accountId, message.body());
        return;
    default:
        VT_LOG_WARN << "onReceivedRequest(ServerOutOfDialogReqHandle): Received unhandled OOD request: "
                    << message.brief();
        (void)request.send(request.reject(kNotImplemented));
        return;
    }
}

void MessageEvents::onReceivedRequest(sip::ServerOutOfDialogReqHandle request, const sip::SipMessage& message)
{
    // A REFER outside a dialog is neither answered nor reported here.
    if (message.methodType() == sip::MethodType::Refer)
        return;
    const auto accountId = mAccounts->chooseAccount(message);
    sip::ServerOutOfDialogReq* usage = request.get();
    if (!accountId || usage == nullptr)
        return;
    try {
        handleRequest(*usage, message, *accountId);
    } catch (const std::exception& e) {
        VT_LOG_WARN << "onReceivedRequest(ServerOutOfDialogReqHandle): exception " << e.what();
    } catch (...) {
        VT_LOG_WARN << "onReceivedRequest(ServerOutOfDialogReqHandle): unknown exception";
    }
    mAccounts->reportAccountSignaling(*accountId, message);
}

}  // namespace Vantrel
