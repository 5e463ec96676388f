// The runner's SIP side: stack, dialog layer and the transports of table `transport`.
#include "pbx/runner/PBXRunner.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "common/log/Logger.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "pbx/runner/CertificateFiles.hpp"
#include "pbx/runner/SipMessageLog.hpp"
#include "pbx/runner/SipProfile.hpp"
#include "pbx/stun/StunMessageDecorator.hpp"
#include "sip/dum/ClientAuthManager.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/RegistrationStore.hpp"
#include "sip/transaction/DnsResolver.hpp"
#include "sip/transaction/SipStack.hpp"
#include "sip/transport/UdpTransport.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/asio/ip/address.hpp>

#include <filesystem>
#include <future>
#include <optional>

#include <strings.h>

namespace VantPBX {
namespace {

/// How long custom answers to a discovery are taken: both runs over a few servers.
constexpr auto kStunDiscoveryWindow = std::chrono::seconds(30);

std::optional<sip::TransportType> sipType(TransportType type)
{
    switch (type) {
    case TransportType::Udp: return sip::TransportType::Udp;
    case TransportType::Tcp: return sip::TransportType::Tcp;
    case TransportType::Tls: return sip::TransportType::Tls;
    case TransportType::Ws: return sip::TransportType::Ws;
    case TransportType::Wss: return sip::TransportType::Wss;
    default: return std::nullopt;
    }
}

sip::TlsVerifyMode verifyMode(const std::string& text, bool& known)
{
    known = true;
    if (strcasecmp(text.c_str(), "Optional") == 0)
        return sip::TlsVerifyMode::Optional;
    if (strcasecmp(text.c_str(), "Mandatory") == 0)
        return sip::TlsVerifyMode::Required;
    known = strcasecmp(text.c_str(), "None") == 0 || text.empty();
    return sip::TlsVerifyMode::None;
}

std::string transportKey(const std::string& protocol, int port, bool ipv6)
{
    // The gateway may name a protocol in any case ("tls" when added, "TLS" when removed).
    return boost::algorithm::to_upper_copy(protocol) + std::to_string(port) + (ipv6 ? "1" : "0");
}

} // namespace

void PBXRunner::createSipStack()
{
    const auto settings = mSettings.current();
    std::error_code ec;
    std::filesystem::create_directories(rootCaDirectory(mOptions.programFolder), ec);
    std::string warning;
    auto dum = dumSettings(*settings, &warning);
    if (!warning.empty()) {
        VT_LOG_WARN << warning;
    }
    dum.shutdownGraceMs = static_cast<std::uint32_t>(mConfig.stopGraceMs > 0 ? mConfig.stopGraceMs
                                                                              : mOptions.stopGrace.count());
    mDum = std::make_unique<sip::DialogUsageManager>(sip::SteadyClock::instance(), dum);
    mStack = std::make_unique<sip::SipStack>(*mDum);
    if (settings->system.timer_t1 != 0) {
        VT_LOG_WARN << "PBXRunner: Overriding T1! (new value is " << settings->system.timer_t1 << ")";
    }
    mStack->transactions().setTimers(timerSettings(*settings));
    mStack->transports().hooks().interceptor = [this](std::string_view datagram, const sip::Tuple& source,
                                                      const sip::Tuple& local) {
        return onDatagram(datagram, source, local);
    };
    mStack->transports().hooks().decorator = [this](sip::SipMessage& message, const sip::Tuple& source,
                                                    const sip::Tuple& destination) {
        decorateOutgoing(message, source, destination);
    };
    mStack->transports().hooks().decorates = [this](const sip::SipMessage& message, const sip::Tuple&,
                                                    const sip::Tuple& destination) {
        return decoratesOutgoing(message, destination);
    };
    mStackStatistics = std::make_unique<StackStatistics>(*mStack, [](const std::string& line) {
        VT_LOG_INFO << line;
    });
    mStackStatistics->setInterval(settings->system.statistics_log_interval);
    mStun = std::make_unique<StunDiscovery>(
        [this](std::uint32_t key, const sip::Tuple& server) {
            mStack->post([this, key, server] {
                if (auto* udp = mStack->transports().udpTransport(key))
                    (void)udp->sendStunRequest(server);
            });
        },
        [this](std::uint32_t key) -> std::optional<sip::Tuple> {
            std::lock_guard lock(mTransportMutex);
            const auto it = mStunTransports.find(key);
            return it == mStunTransports.end() ? std::nullopt : it->second.udp->mappedAddress();
        },
        mOptions.stun);
    mStun->setOnPublicAddress([this](const std::string& address) { mPeerCheck.setStunAddress(address); });
    mStun->setOnDiscoveryEnd([this](bool) { mStunGate.endDiscovery(); });
    if (settings->system.enable_sip_message_log) {
        mStack->transports().hooks().logger = sipMessageLogger([](const std::string& text) {
            VT_LOG_INFO << text;
        });
    }
    VT_LOG_INFO << "V4 enabled";
    if (settings->system.enable_ipv6) {
        VT_LOG_INFO << "V6 enabled";
    }
    sip::DnsResolver::Settings dns;
    dns.servers = dnsServers(*settings);
    dns.ipv6 = settings->system.enable_ipv6;
    for (const auto& server : dns.servers) {
        VT_LOG_INFO << "Using DNS Server from config: " << server;
    }
    mResolver = std::make_unique<sip::DnsResolver>(mStack->io(), dns);
    if (mResolver->start() != sip::DnsResult::Ok) {
        // Numeric targets still work; names fail as unresolvable.
        VT_LOG_ERROR << "PBXRunner: the DNS resolver did not start; only numeric targets are reachable.";
        mResolver.reset();
    }
    addTransports();
}

void PBXRunner::createDialogUsageManager()
{
    const auto settings = mSettings.current();
    mProfile = std::make_shared<sip::MasterProfile>();
    fillMasterProfile(*mProfile, *settings);
    mDum->setMasterProfile(mProfile);
    mDum->setClientAuthManager(std::make_unique<sip::ClientAuthManager>());
    attachRegistrar();
    mDum->attach(*mStack, mResolver.get());
}

bool PBXRunner::openTransport(const Vantrel::TransportInfo& record, const std::string& certificateFile,
                              const std::string& keyFile, const std::string& caFile, bool ipv6)
{
    const TransportType type = transportTypeName(record.protocol);
    sip::TransportSettings t;
    t.type = *sipType(type);
    t.address = ipv6 ? mOptions.sipIpv6 : mOptions.sipIpv4;
    t.port = static_cast<std::uint16_t>(record.port);
    const auto settings = mSettings.current();
    if (t.type == sip::TransportType::Udp)
        t.receiveBufferSize = mConfig.udpReceiveBuffer;
    if (t.type != sip::TransportType::Udp) {
        if (settings->system.stream_message_size_limit != 0)
            t.maxMessageSize = settings->system.stream_message_size_limit;
        t.idleTimeout = connectionIdleAge(*settings);
    }
    if (type == TransportType::Tls || type == TransportType::Wss) {
        t.domain = record.tls_domain;
        t.certificateFile = certificateFile;
        t.privateKeyFile = keyFile;
        t.caFile = caFile;
        bool known = true;
        t.verifyClients = verifyMode(record.verification, known);
        if (!known) {
            VT_LOG_ERROR << "PBXRunner: Unknown TLS client verification mode found in setting: "
                         << record.verification;
        }
        if (!record.private_key_pass.empty() &&
            Vantrel::decryptPassword(record.private_key_pass, t.privateKeyPassword) !=
                Vantrel::PasswordCipherResult::Ok) {
            VT_LOG_WARN << "PBXRunner: the key pass phrase of " << record.protocol << " " << record.port
                        << " cannot be read.";
            return false;
        }
    }
    sip::TransportResult result = sip::TransportResult::NoTransport;
    sip::Tuple opened;
    sip::UdpTransport* udp = nullptr;
    onStack([&] {
        result = mStack->transports().addTransport(t, &opened);
        if (result == sip::TransportResult::Ok && t.type == sip::TransportType::Udp)
            udp = mStack->transports().udpTransport(opened.transportId);
    });
    if (result != sip::TransportResult::Ok) {
        if (result == sip::TransportResult::TlsSetupFailed) {
            VT_LOG_WARN << "PBXRunner: Likely failed to read the certificates. (" << record.protocol << " "
                        << record.port << ")";
        }
        else {
            VT_LOG_WARN << "PBXRunner: Likely a port is already in use, caught: " << sip::toString(result) << " ("
                        << record.protocol << " " << t.address << " " << record.port << ")";
        }
        return false;
    }
    bool firstStunPort = false;
    {
        std::lock_guard lock(mTransportMutex);
        OpenTransport entry;
        entry.id = opened.transportId;
        entry.port = opened.port;
        entry.domain = record.tls_domain;
        mTransportKeys[transportKey(record.protocol, record.port, ipv6)] = entry;
        if (t.type == sip::TransportType::Udp && !ipv6) {
            StunPort port;
            port.port = opened.port;
            // The address it was bound to: a wildcard bind also serves the outside.
            boost::system::error_code ec;
            port.loopback = boost::asio::ip::make_address(t.address, ec).is_loopback() && !ec;
            port.udp = udp;
            if (port.udp != nullptr) {
                mStunTransports[opened.transportId] = port;
                firstStunPort = mStunTransports.size() == 1;
            }
        }
    }
    // A UDP transport added at run time to a PBX that had none: ask the STUN servers now.
    if (firstStunPort && mRunning)
        discoverStun();
    return true;
}

void PBXRunner::addTransports()
{
    std::vector<Vantrel::TransportInfo> stored;
    if (mDao->listTransportInfos(stored) != Vantrel::DaoResult::Ok) {
        VT_LOG_WARN << "PBXRunner: Failed to query all transports.";
        return;
    }
    for (const auto& record : stored) {
        {
            std::lock_guard lock(mTransportMutex);
            if (mTransportKeys.count(transportKey(record.protocol, record.port, false)) != 0 ||
                mTransportKeys.count(transportKey(record.protocol, record.port, true)) != 0)
                continue;
        }
        // The web server's ports.
        if (record.port == 8887 || record.port == 8888)
            continue;
        addStoredTransport(record);
    }
}

void PBXRunner::addStoredTransport(const Vantrel::TransportInfo& record)
{
    if (record.port <= 0 || record.port > 65535) {
        VT_LOG_ERROR << "PBXRunner: Invalid port found in " << record.protocol << " setting: " << record.port;
        storeTransportStatus(record, false);
        return;
    }
    const TransportType type = transportTypeName(record.protocol);
    if (!sipType(type)) {
        VT_LOG_ERROR << "PBXRunner: Unknown transport type found in " << record.protocol;
        storeTransportStatus(record, false);
        return;
    }
    std::string certificateFile;
    std::string keyFile;
    std::string caFile;
    if (type == TransportType::Tls || type == TransportType::Wss) {
        CertificateNames names;
        const auto written = writeCertificate(mOptions.programFolder, record.protocol, record.tls_domain,
                                              record.certificate, record.private_key, record.root_certificate, names);
        if (written == CertificateResult::BadDomain) {
            VT_LOG_ERROR << "PBXRunner: Invalid TLS domain found in " << record.protocol << " setting: " << record.port;
            storeTransportStatus(record, false);
            return;
        }
        if (written != CertificateResult::Written) {
            VT_LOG_WARN << "PBXRunner: Failed call writeCertificate.";
            storeTransportStatus(record, false);
            return;
        }
        certificateFile = certificateDirectory(mOptions.programFolder) + names.certificate;
        keyFile = certificateDirectory(mOptions.programFolder) + names.key;
        if (!record.root_certificate.empty())
            caFile = rootCaDirectory(mOptions.programFolder) + names.root;
    }
    // Each family on its own: a host without IPv6 still serves IPv4.
    bool open = openTransport(record, certificateFile, keyFile, caFile, false);
    if (mSettings.current()->system.enable_ipv6)
        open = openTransport(record, certificateFile, keyFile, caFile, true) || open;
    storeTransportStatus(record, open);
}

void PBXRunner::storeTransportStatus(const Vantrel::TransportInfo& record, bool status)
{
    Vantrel::TransportInfo copy = record;
    copy.status = status;
    if (!mDao || mDao->updateTransportInfo(copy.protocol, static_cast<std::uint32_t>(copy.port), copy) !=
                     Vantrel::DaoResult::Ok) {
        VT_LOG_WARN << "PBXRunner: the state of " << record.protocol << " " << record.port << " cannot be stored.";
    }
}

void PBXRunner::updateAllTransportsState()
{
    if (!mDao)
        return;
    std::vector<Vantrel::TransportInfo> stored;
    if (mDao->listTransportInfos(stored) != Vantrel::DaoResult::Ok)
        return;
    for (const auto& record : stored)
        storeTransportStatus(record, false);
}

bool PBXRunner::addTransport(const Vantrel::TransportInfo& transport)
{
    if (transport.protocol.empty() || transport.port <= 0 || transport.port > 65535)
        return false;
    return post([this, transport] {
        {
            std::lock_guard lock(mTransportMutex);
            if (mTransportKeys.count(transportKey(transport.protocol, transport.port, false)) != 0)
                return;
        }
        addStoredTransport(transport);
    });
}

bool PBXRunner::removeTransport(const std::string& domain, const std::string& protocol, int port)
{
    (void)domain;  // the files removed are those of the domain the transport was opened with
    return post([this, protocol, port] { closeTransport(protocol, port); });
}

void PBXRunner::closeTransport(const std::string& protocol, int port)
{
    for (const bool ipv6 : {true, false}) {
        OpenTransport entry;
        {
            std::lock_guard lock(mTransportMutex);
            const auto it = mTransportKeys.find(transportKey(protocol, port, ipv6));
            if (it == mTransportKeys.end())
                continue;
            entry = it->second;
            mTransportKeys.erase(it);
            mStunTransports.erase(entry.id);
        }
        onStack([&] { (void)mStack->transports().removeTransport(entry.id); });
        if (!entry.domain.empty())
            removeCertificateFiles(mOptions.programFolder, entry.domain);
    }
}

bool PBXRunner::onDatagram(std::string_view datagram, const sip::Tuple& source, const sip::Tuple& local)
{
    std::optional<sip::Tuple> mapped;
    if (!mStunGate.intercept(datagram, source, mapped))
        return false;
    if (mapped) {
        if (auto* udp = mStack->transports().udpTransport(local.transportId))
            udp->setMappedAddress(*mapped);
        mPeerCheck.setStunAddress(mapped->address.to_string());
    }
    return true;
}

void PBXRunner::startStunDiscovery()
{
    // Names are resolved here, on the starting thread; the asking runs on the worker.
    (void)mStun->configureStun(mConfig.stunServers, mConfig.stunFallbackHost);
    std::vector<sip::Tuple> servers;
    for (const auto& [key, server] : mStun->servers())
        if (server.address.is_v4())
            servers.push_back(server);
    mStunGate.setServers(servers);
    const auto settings = mSettings.current();
    (void)mStun->getStunMode(settings->system.pbx_mode, settings->system.pbx_ipv4);
    discoverStun();
}

void PBXRunner::discoverStun()
{
    std::vector<StunTransport> transports;
    {
        std::lock_guard lock(mTransportMutex);
        for (const auto& [id, port] : mStunTransports)
            transports.push_back(StunTransport{id, port.loopback});
    }
    if (!mStun)
        return;
    // Custom replies are taken while a discovery waits (and a little longer).
    mStunGate.beginDiscovery(std::chrono::steady_clock::now() + kStunDiscoveryWindow);
    if (!mStun->discoverStun(std::move(transports)))
        mStunGate.endDiscovery();
}

bool PBXRunner::decoratesOutgoing(const sip::SipMessage& message, const sip::Tuple& destination) const
{
    if (!message.isRequest() || !mStun)
        return false;
    const auto settings = mSettings.current();
    const StunMode mode = mStun->getStunMode(settings->system.pbx_mode, settings->system.pbx_ipv4);
    return mode == StunMode::All || (mIsTrunk && mIsTrunk(destination));
}

void PBXRunner::decorateOutgoing(sip::SipMessage& message, const sip::Tuple& source, const sip::Tuple& destination)
{
    if (decoratesOutgoing(message, destination))
        StunMessageDecorator(mStun->publicAddress()).decorateMessage(message, source, destination);
}

std::string PBXRunner::publicAddress() const
{
    return mStun && mRunning ? mStun->publicAddress() : std::string();
}

std::map<std::string, int> PBXRunner::openTransports() const
{
    std::lock_guard lock(mTransportMutex);
    std::map<std::string, int> out;
    for (const auto& [key, entry] : mTransportKeys)
        out[key] = entry.port;
    return out;
}

void PBXRunner::onStack(const std::function<void()>& f)
{
    if (!mStackRunning) {
        f();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    mStack->post([&f, done] {
        f();
        done->set_value();
    });
    // The stack thread only stops through this runner, which waits for this call first.
    future.wait();
}

} // namespace VantPBX
