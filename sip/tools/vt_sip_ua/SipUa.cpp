#include "sip/tools/vt_sip_ua/SipUa.hpp"

#include "sip/dum/ClientAuthManager.hpp"
#include "sip/dum/KeepAliveManager.hpp"
#include "sip/tools/vt_sip_ua/B2bua.hpp"
#include "sip/tools/vt_sip_ua/DialogAgent.hpp"
#include "sip/tools/vt_sip_ua/EventAgent.hpp"
#include "sip/tools/vt_sip_ua/FileAuthManager.hpp"
#include "sip/tools/vt_sip_ua/TargetDialogRefer.hpp"
#include "sip/tools/vt_sip_ua/UaPhone.hpp"

namespace sip {

SipUa::SipUa(SipUaSettings settings)
    : mSettings(std::move(settings)), mStore(SteadyClock::instance()),
      mDum(std::make_unique<DialogUsageManager>()), mStack(std::make_unique<SipStack>(*mDum))
{
}

SipUa::~SipUa() { stop(); }

SipUaResult SipUa::start()
{
    TimerSettings timers;
    timers.t1 = Millis(mSettings.t1Ms);
    mStack->transactions().setTimers(timers);
    for (const auto& [type, port] : {std::pair{TransportType::Udp, mSettings.udpPort},
                                     std::pair{TransportType::Tcp, mSettings.tcpPort},
                                     std::pair{TransportType::Tls, mSettings.tlsPort},
                                     std::pair{TransportType::Ws, mSettings.wsPort},
                                     std::pair{TransportType::Wss, mSettings.wssPort}}) {
        if (port < 0)
            continue;
        TransportSettings t;
        t.type = type;
        t.address = mSettings.address;
        t.certificateFile = mSettings.certificateFile;
        t.privateKeyFile = mSettings.privateKeyFile;
        t.receiveBufferSize = mSettings.udpReceiveBuffer;
        t.port = static_cast<std::uint16_t>(port);
        Tuple opened;
        if (mStack->transports().addTransport(t, &opened) != TransportResult::Ok)
            return SipUaResult::TransportFailed;
        mPorts[std::string(transportName(type))] = opened.port;
    }
    mDum->attach(*mStack);
    auto profile = mDum->getMasterProfile();
    profile->userAgent = "vt_sip_ua";
    profile->addSupportedMethod("REGISTER");
    profile->serverRegistrationMinExpires = mSettings.minExpires;
    profile->serverRegistrationFlowTimer = mSettings.flowTimer;
    profile->addSupportedOptionTag("outbound");
    profile->addSupportedOptionTag("path");
    mDum->setKeepAliveManager(std::make_unique<KeepAliveManager>(*mDum));
    profile->defaultFrom = NameAddr(Uri::fromString("sip:vt_sip_ua@" + mSettings.address));
    if (mSettings.reliableProvisionals == "supported" || mSettings.reliableProvisionals == "required") {
        const auto mode = mSettings.reliableProvisionals == "required" ? ReliableProvisionalMode::Required
                                                                       : ReliableProvisionalMode::Supported;
        profile->uacReliableProvisionalMode = mode;
        profile->uasReliableProvisionalMode = mode;
    } else if (mSettings.reliableProvisionals != "never") {
        return SipUaResult::BadSettings;
    }
    profile->minSessionExpires = mSettings.minSessionExpires;
    if (mSettings.sessionTime > 0) {
        profile->defaultSessionTime = mSettings.sessionTime;
        profile->sessionTimerRefresher = SessionTimerRefresher::PreferLocal;
        profile->addSupportedOptionTag("timer");
    }
    mDum->setClientAuthManager(std::make_unique<ClientAuthManager>());
    if (mSettings.phone) {
        if (!mSettings.registerAor.empty())
            profile->defaultFrom = NameAddr(Uri::fromString(mSettings.registerAor));
        mPhone = std::make_unique<UaPhone>(*mDum, mSettings);
        mDum->setInviteSessionHandler(mPhone.get());
        mDum->setClientRegistrationHandler(mPhone.get());
    } else {
        if (!mSettings.usersFile.empty()) {
            auto users = FileAuthManager::readUsers(mSettings.usersFile);
            if (!users)
                return SipUaResult::UsersFile;
            mAuth = std::make_shared<FileAuthManager>(*mDum, mSettings.realm, std::move(*users),
                                                      mSettings.challengeInvites);
            mDum->setServerAuthManager(mAuth);
        }
        mDum->setRegistrationPersistenceManager(&mStore);
        profile->addSupportedMethod("REFER");   // blind transfer through the B2BUA
        profile->addSupportedOptionTag("tdialog");   // and from outside the call (RFC 4538)
        std::optional<Uri> fallback;
        if (!mSettings.route.empty()) {
            Uri uri;
            if (!Uri::parse(mSettings.route, uri))
                return SipUaResult::BadSettings;
            fallback = uri;
        }
        mB2bua = std::make_unique<B2bua>(*mDum, &mStore, fallback);
        mDum->setInviteSessionHandler(mB2bua.get());
        mDum->setRedirectHandler(mB2bua.get());
        // The factory is owned by the layer; the B2BUA outlives it here.
        struct Forward final : AppDialogSetFactory {
            explicit Forward(B2bua& b) : b2bua(b) {}
            std::shared_ptr<AppDialogSet> createAppDialogSet(DialogUsageManager& dum, const SipMessage& r) override
            {
                return b2bua.createAppDialogSet(dum, r);
            }
            B2bua& b2bua;
        };
        mDum->setAppDialogSetFactory(std::make_unique<Forward>(*mB2bua));
        std::map<std::string, EventAgent::Mailbox> mailboxes;
        for (const auto& line : mSettings.mailboxes) {
            const auto eq = line.find('=');
            const auto slash = line.find('/', eq == std::string::npos ? 0 : eq);
            if (eq == std::string::npos || slash == std::string::npos)
                return SipUaResult::BadSettings;
            try {
                mailboxes[line.substr(0, eq)] = EventAgent::Mailbox{
                    static_cast<std::uint32_t>(std::stoul(line.substr(eq + 1, slash - eq - 1))),
                    static_cast<std::uint32_t>(std::stoul(line.substr(slash + 1)))};
            } catch (const std::exception&) {
                return SipUaResult::BadSettings;
            }
        }
        mEvents = std::make_unique<EventAgent>(*mDum, &mStore, std::move(mailboxes), mAccepted);
        mEvents->attach();
        mDialogs = std::make_unique<DialogAgent>(*mDum, mAccepted);
        mDialogs->attach();
        mTargetDialogRefer = std::make_unique<TargetDialogRefer>(*mDum, *mB2bua);
        mTargetDialogRefer->attach();
    }
    mStack->run();
    mDum->run();
    mRunning = true;
    if (mPhone)
        (void)mDum->post([this] { mPhone->begin(); });
    return SipUaResult::Ok;
}

void SipUa::stop()
{
    if (!mRunning)
        return;
    mRunning = false;
    mDum->stop();
    mStack->stop();
}

std::vector<std::string> SipUa::phoneEvents() const { return mPhone ? mPhone->events() : std::vector<std::string>{}; }

} // namespace sip
