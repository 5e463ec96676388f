#include "restgateway/rest/SipInfoRestServerBase.hpp"

#include "common/log/Logger.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "platform/SystemInfo.hpp"
#include "restgateway/AccessToken.hpp"
#include "restgateway/PeriodicTicker.hpp"
#include "restgateway/RestFrame.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/RestServer.hpp"
#include "restgateway/WebServerLink.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"

#include <boost/algorithm/string/predicate.hpp>

namespace Vantrel {

SignallingTransport chooseSignallingTransport(const std::vector<TransportKey>& transports)
{
    SignallingTransport chosen;
    for (const auto& entry : transports) {
        if (boost::iequals(entry.protocol, "UDP"))
            return {entry.protocol, entry.port};
        if (boost::iequals(entry.protocol, "TCP"))
            chosen = {entry.protocol, entry.port};
    }
    return chosen;
}

SipInfoRestServerBase::SipInfoRestServerBase() : SipInfoRestServerBase(SipInfoServices{}) {}

SipInfoRestServerBase::SipInfoRestServerBase(SipInfoServices services)
    : mServices(std::move(services)),
      mStartMillis(mServices.nowMillis ? mServices.nowMillis()
                                       : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                        std::chrono::system_clock::now().time_since_epoch())
                                                                        .count())),
      mSamplerWork(boost::asio::make_work_guard(mSamplerIo))
{
    if (!mServices.dao)
        mServices.dao = &DAO::instance();
    if (!mServices.tokens)
        mServices.tokens = &AccessToken::instance();
    if (!mServices.rpc)
        mServices.rpc = &RPCClient::instance();
    mWebServer = mServices.webServer ? mServices.webServer : WebServerLink::instance();
    // The load is measured between two ticks of the sampler, so no tick blocks its thread.
    auto previous = std::make_shared<platform::CpuTimes>();
    const bool haveFirst = platform::readCpuTimes(*previous);
    mSampler = std::make_shared<PeriodicTicker>(mSamplerIo, mServices.samplePeriod,
                                                [this, previous, valid = haveFirst]() mutable {
                                                    platform::CpuTimes now;
                                                    if (!platform::readCpuTimes(now) || !valid) {
                                                        valid = platform::readCpuTimes(*previous);
                                                        mCpuUsage.store(-1);
                                                        return;
                                                    }
                                                    mCpuUsage.store(static_cast<std::int32_t>(
                                                        platform::cpuLoad(*previous, now)));
                                                    *previous = now;
                                                });
    mSampler->start();
    mSamplerThread = std::thread([this] { mSamplerIo.run(); });
}

SipInfoRestServerBase::~SipInfoRestServerBase()
{
    mSampler->stop();
    mSamplerWork.reset();
    mSamplerIo.stop();
    if (mSamplerThread.joinable())
        mSamplerThread.join();
}

void SipInfoRestServerBase::registerRoutes(RestServer& server)
{
    using Handler = void (SipInfoRestServerBase::*)(const SessionPtr&);
    const std::tuple<const char*, const char*, Handler> routes[] = {
        {"GET", "/api/domain/show", &SipInfoRestServerBase::showDomain},
        {"POST", "/api/domain/update", &SipInfoRestServerBase::updateDomain},
        {"GET", "/api/transports/list", &SipInfoRestServerBase::listTransports},
        {"POST", "/api/transports/create", &SipInfoRestServerBase::createTransport},
        {"POST", "/api/transports/destroy", &SipInfoRestServerBase::destroyTransport},
        {"GET", "/api/settings/show", &SipInfoRestServerBase::showSettings},
        {"POST", "/api/settings/update", &SipInfoRestServerBase::updateSettings},
        {"GET", "/api/settings/pbx_mode_ip/show", &SipInfoRestServerBase::showPbxModeIp},
        {"POST", "/api/settings/pbx_mode_ip/update", &SipInfoRestServerBase::updatePbxModeIp},
        {"GET", "/api/system/summary", &SipInfoRestServerBase::showSystemSummary},
        {"GET", "/api/call_manager/summary", &SipInfoRestServerBase::showCallManagerSummary},
        {"GET", "/api/product_info/show", &SipInfoRestServerBase::showProductInfo},
        {"GET", "/api/services/status/list", &SipInfoRestServerBase::listServiceStatus},
        {"POST", "/api/services/restart", &SipInfoRestServerBase::restartServices},
        {"POST", "/api/services/stop", &SipInfoRestServerBase::stopServices},
        {"POST", "/api/services/start", &SipInfoRestServerBase::startServices},
        {"GET", "/api/services/status", &SipInfoRestServerBase::showServiceStatus},
        {"POST", "/api/import", &SipInfoRestServerBase::importCsv},
        {"POST", "/api/export", &SipInfoRestServerBase::exportCsv},
    };
    for (const auto& [method, path, handler] : routes)
        server.addRoute(path, method, [this, handler](const SessionPtr& session) { (this->*handler)(session); });
}

std::uint64_t SipInfoRestServerBase::nowMillis() const
{
    if (mServices.nowMillis)
        return mServices.nowMillis();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

bool SipInfoRestServerBase::chooseTransport(SignallingTransport& out)
{
    std::vector<TransportKey> transports;
    if (mServices.dao->listAllTransports(transports) != DaoResult::Ok)
        return false;
    out = chooseSignallingTransport(transports);
    return true;
}

void SipInfoRestServerBase::pushSipInfo(const std::string& tenant, const std::string& domain, const std::string& ipv4,
                                        const std::string& ipv6, const SignallingTransport& transport)
{
    auto request = std::make_shared<CS::SipInfoUpdateReq>();
    request->set_tenantid(tenant);
    request->set_domain(domain);
    request->set_pbxip(ipv4.empty() ? ipv6 : ipv4);
    request->set_pbxipv6(ipv6);
    request->set_protocol(transport.protocol);
    request->set_port(transport.port);
    // The PBX, relay and scheduler clients have no such call and send nothing.
    for (const auto& [address, client] : mServices.rpc->getClients())
        client->SendSipInfoUpdate(request);
}

bool SipInfoRestServerBase::administratorCaller(const SessionPtr& session, const std::string& token, Caller& caller)
{
    return checkAdministratorToken(session, *mServices.tokens, token, caller);
}

} // namespace Vantrel
