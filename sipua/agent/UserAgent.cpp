#include "sipua/agent/UserAgent.hpp"

#include "sipua/agent/OutgoingDecoration.hpp"
#include "sipua/agent/UserAppDialogSet.hpp"

#include "sip/dum/ClientAuthManager.hpp"
#include "sip/dum/ClientInviteSession.hpp"
#include "sip/dum/ClientPublication.hpp"
#include "sip/dum/ClientSubscription.hpp"
#include "sip/dum/DialogSet.hpp"
#include "sip/dum/KeepAliveManager.hpp"
#include "sip/dum/ServerInviteSession.hpp"
#include "sip/dum/ServerSubscription.hpp"
#include "sip/util/Text.hpp"

#include <future>
#include <string>
#include <string_view>
#include <utility>

namespace Vantrel {

namespace {

constexpr std::string_view kSipfragType = "message/sipfrag";
constexpr std::string_view kTransferFailedFragment = "SIP/2.0 503 Service Unavailable\r\n";

}  // namespace

/// The agent's answer to a call no host handler takes: 404 for a request of no
/// account, as the handlers answer it, and 480 otherwise.
class UserAgent::UnclaimedCalls final : public sip::InviteSessionHandler {
public:
    void onNewSession(sip::ServerInviteSessionHandle session, sip::OfferAnswerType, const sip::SipMessage&) override
    {
        const bool ofAnAccount = dynamic_cast<UserAppDialogSet*>(session->getAppDialogSet().get()) != nullptr;
        (void)session->reject(ofAnAccount ? 480 : 404);
    }
};

UserAgent::UserAgent(UserAgentOwner& owner, std::string agentName, UserAgentHandlers handlers, const sip::Clock& clock)
    : mOwner(owner), mHandlers(handlers), mUnclaimed(std::make_unique<UnclaimedCalls>()),
      mFeatureHeaders(std::make_unique<FeatureHeaders>()),
      mFeature(std::make_unique<SipMessageDumFeature>(owner, *mFeatureHeaders)),
      mDecorator(std::make_unique<SipMessageDecorator>(owner, 0)),
      mMasterProfile(std::make_shared<sip::MasterProfile>()),
      mDum(std::make_unique<sip::DialogUsageManager>(clock)),
      mStack(std::make_unique<sip::SipStack>(*mDum, clock))
{
    mDum->attach(*mStack);
    setUpDum(agentName);
    incomingSessions.clear();
    outgoingSessions.clear();
    pendingInvites.clear();
    receivedRefers.clear();
    referredCalls.clear();
    mFeatureHeaders->setImsServiceHeaders(false);
}

UserAgent::~UserAgent()
{
    if (mStarted)
        mStack->stop();
}

void UserAgent::setSupportedMethods()
{
    mMasterProfile->clearSupportedMethods();
    for (const char* method :
         {"INVITE", "ACK", "CANCEL", "OPTIONS", "BYE", "REFER", "NOTIFY", "MESSAGE", "REGISTER", "SUBSCRIBE", "INFO",
          "PUBLISH"})
        mMasterProfile->addSupportedMethod(method);
}

void UserAgent::setSupportedMimeTypes()
{
    mMasterProfile->clearSupportedMimeTypes();
    const auto add = [this](const char* method, std::initializer_list<std::pair<const char*, const char*>> types) {
        for (const auto& [type, subtype] : types)
            mMasterProfile->addSupportedMimeType(method, type, subtype);
    };
    const std::initializer_list<std::pair<const char*, const char*>> sessionBodies = {
        {"application", "sdp"}, {"multipart", "mixed"}, {"multipart", "signed"}, {"multipart", "alternative"}};
    add("NOTIFY", {{"application", "simple-message-summary"}, {"application", "pidf+xml"}, {"message", "sipfrag"},
                   {"text", "plain"}, {"application", "dialog-info+xml"}});
    add("INFO", {{"application", "dtmf-relay"}, {"application", "media_control+xml"}});
    for (const char* method : {"INVITE", "OPTIONS", "PRACK", "UPDATE"})
        add(method, sessionBodies);
    add("MESSAGE", {{"text", "plain"}});
    add("INVITE", {{"application", "vnd.3gpp.cw+xml"}});
    add("PUBLISH", {{"application", "pidf+xml"}});
    add("SUBSCRIBE", {{"application", "pidf+xml"}});
}

void UserAgent::setUpDum(const std::string& agentName)
{
    sip::MasterProfile& profile = *mMasterProfile;
    setSupportedMethods();
    setSupportedMimeTypes();
    profile.validateContentEnabled = false;
    profile.validateContentLanguageEnabled = false;
    profile.validateAcceptEnabled = false;
    profile.advertisedCapabilities = {sip::HeaderType::Allow, sip::HeaderType::Supported, sip::HeaderType::AllowEvents};
    profile.allowedEvents = {"hold", "talk", "conference"};
    profile.addSupportedOptionTag("replaces");
    // Streams are kept alive as often as datagrams (the layer's default would be 180 s).
    profile.keepAliveTimeForDatagram = 30;
    profile.keepAliveTimeForStream = 30;
    profile.supportedLanguages.clear();
    profile.userAgent = agentName;
    profile.defaultRegistrationTime = 3600;
    profile.addSupportedOptionTag("outbound");
    profile.addSupportedOptionTag("path");

    mDum->setMasterProfile(mMasterProfile);
    mDum->setKeepAliveManager(std::make_unique<sip::KeepAliveManager>(*mDum));
    if (mHandlers.outOfDialog)
        for (const char* method : {"OPTIONS", "NOTIFY", "MESSAGE", "REFER"})
            mDum->addOutOfDialogHandler(method, mHandlers.outOfDialog);
    if (mHandlers.clientRegistration)
        mDum->setClientRegistrationHandler(mHandlers.clientRegistration);
    mDum->setClientAuthManager(std::make_unique<sip::ClientAuthManager>());
    mDum->setInviteSessionHandler(mHandlers.invite ? mHandlers.invite : mUnclaimed.get());
    if (mHandlers.dialogSet)
        mDum->setDialogSetHandler(mHandlers.dialogSet);
    if (mHandlers.clientPager)
        mDum->setClientPagerMessageHandler(mHandlers.clientPager);
    if (mHandlers.serverPager)
        mDum->setServerPagerMessageHandler(mHandlers.serverPager);
    installOutgoingDecoration(mStack->transports().hooks(), *mFeature, *mDecorator);
    registerSubscriptionHandlers();
}

void UserAgent::registerSubscriptionHandlers()
{
    if (mHandlers.clientSubscription)
        for (const char* event : {"refer", "talk", "hold", "conference", "presence", "message-summary", "dialog"})
            mDum->addClientSubscriptionHandler(event, mHandlers.clientSubscription);
    if (mHandlers.serverSubscription)
        for (const char* event : {"talk", "hold", "conference", "presence"})
            mDum->addServerSubscriptionHandler(event, mHandlers.serverSubscription);
    if (mHandlers.clientPublication)
        mDum->setClientPublicationHandler(mHandlers.clientPublication);
}

void UserAgent::setTlsCertificate(std::string certificateFile, std::string privateKeyFile)
{
    mCertificateFile = std::move(certificateFile);
    mPrivateKeyFile = std::move(privateKeyFile);
}

void UserAgent::onStack(const std::function<void()>& work)
{
    if (!mStarted) {
        work();
        return;
    }
    std::promise<void> done;
    mStack->post([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

AgentResult UserAgent::addTransport(std::string_view name, bool ipv4, int port, bool allInterfaces, sip::Tuple* opened)
{
    sip::TransportSettings settings;
    AgentResult failure = AgentResult::UdpTransportFailed;
    if (sip::iequals(name, "TCP")) {
        settings.type = sip::TransportType::Tcp;
        failure = AgentResult::TcpTransportFailed;
    } else if (sip::iequals(name, "TLS")) {
        settings.type = sip::TransportType::Tls;
        settings.certificateFile = mCertificateFile;
        settings.privateKeyFile = mPrivateKeyFile;
        failure = AgentResult::TlsTransportFailed;
    } else if (sip::iequals(name, "VERS")) {
        settings.encrypted = true;
    }
    if (port < 0 || port > 65535)
        return failure;
    settings.address = allInterfaces ? (ipv4 ? "0.0.0.0" : "::") : mOwner.localIpAddress();
    settings.port = static_cast<std::uint16_t>(port);
    sip::TransportResult result = sip::TransportResult::Ok;
    sip::Tuple bound;
    onStack([&] { result = mStack->transports().addTransport(settings, &bound); });
    if (result != sip::TransportResult::Ok)
        return failure;
    if (opened)
        *opened = bound;
    return AgentResult::Ok;
}

void UserAgent::setDatagramEncryption(ExEncryption& encryption)
{
    onStack([&] { mStack->transports().hooks().cipher = encryption.hook(); });
}

void UserAgent::removeTransport(std::uint32_t transportId)
{
    onStack([&] { (void)mStack->transports().removeTransport(transportId); });
}

void UserAgent::start()
{
    if (mStarted)
        return;
    mStarted = true;
    mStack->run();
}

void UserAgent::endStaleUsages()
{
    for (const auto& [key, id] : pendingInvites) {
        outgoingSessions.erase(key);
        if (sip::DialogSet* set = mDum->findDialogSet(id.first, id.second))
            if (const auto& app = set->app())
                app->end();
    }
    pendingInvites.clear();
    for (auto& [key, session] : outgoingSessions) {
        if (!session.isValid())
            continue;
        if (session->isConnected())
            (void)session->end();
        else if (const auto app = session->getAppDialogSet())
            app->end();
    }
    for (auto& [key, session] : incomingSessions)
        if (session.isValid())
            (void)session->end();
    incomingSessions.clear();
    outgoingSessions.clear();
    receivedRefers.clear();
    referredCalls.clear();
    for (auto& [key, subscription] : clientSubscriptions)
        if (subscription.isValid())
            subscription->end();
    clientSubscriptions.clear();
    // Ending one takes it out of the table (its handler's onTerminated): walk a copy.
    for (auto& [key, subscription] : std::exchange(serverSubscriptions, {}))
        if (subscription.isValid())
            subscription->end();
    for (auto& [uri, publication] : presencePublications)
        if (publication.isValid())
            publication->end();
    mDum->endAllServerSubscriptions(sip::SubscriptionEndReason::Deactivated);
}

void UserAgent::forgetEndedRefers()
{
    std::erase_if(receivedRefers, [](const auto& entry) {
        const sip::ServerSubscription* refer = entry.second.first.get();
        return refer == nullptr || refer->isTerminated();
    });
}

void UserAgent::notifyReferredCall(int key, const sip::SipMessage& response)
{
    const auto found = referredCalls.find(key);
    if (found == referredCalls.end())
        return;
    sip::ServerSubscription* refer = found->second.refer.get();
    if (refer == nullptr || refer->isTerminated()) {
        referredCalls.erase(found);
        return;
    }
    const int status = response.statusCode();
    // The 100 was told with the 202; a repeated status (a retransmission, another fork)
    // tells nothing new.
    if (status < 200 && status == found->second.lastStatus)
        return;
    std::string fragment = "SIP/2.0 " + std::to_string(status) + " " + std::string(response.reason()) + "\r\n";
    if (status < 200) {
        found->second.lastStatus = status;
        (void)refer->send(refer->update(std::string(kSipfragType), std::move(fragment)));
        return;
    }
    referredCalls.erase(found);
    refer->end(sip::SubscriptionEndReason::NoResource, std::string(kSipfragType), std::move(fragment));
}

void UserAgent::endReferredCall(int key)
{
    const auto found = referredCalls.find(key);
    if (found == referredCalls.end())
        return;
    const sip::ServerSubscriptionHandle refer = found->second.refer;
    referredCalls.erase(found);
    if (sip::ServerSubscription* subscription = refer.get(); subscription != nullptr && !subscription->isTerminated())
        subscription->end(sip::SubscriptionEndReason::NoResource, std::string(kSipfragType),
                          std::string(kTransferFailedFragment));
}

void UserAgent::requestDumShutdown()
{
    mShuttingDown = true;
    mDumShutdownRequested = true;
    mDum->shutdown(this);
}

}  // namespace Vantrel
