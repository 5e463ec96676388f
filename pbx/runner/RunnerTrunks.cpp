#include "pbx/runner/PBXRunner.hpp"

#include "pbx/auth/RequestSource.hpp"
#include "pbx/b2bua/B2BUA.hpp"
#include "pbx/b2bua/OfficeHours.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/persistence/Persistence.hpp"
#include "pbx/provider/OutboundHeaderRules.hpp"
#include "pbx/provider/TrunkManager.hpp"
#include "pbx/provider/TrunkUri.hpp"
#include "pbx/stats/StatsCache.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <future>

namespace VantPBX {
namespace {

/// The local address the kernel would send from to `host` (an address literal); empty
/// when it is a name or no route is known. Nothing is sent.
std::string routeSourceTo(const std::string& host)
{
    std::string bare = host;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(bare, ec);
    if (ec)
        return {};
    boost::asio::io_context io;
    boost::asio::ip::udp::socket socket(io);
    socket.open(address.is_v4() ? boost::asio::ip::udp::v4() : boost::asio::ip::udp::v6(), ec);
    if (!ec)
        socket.connect({address, 5060}, ec);
    if (ec)
        return {};
    const auto local = socket.local_endpoint(ec);
    return ec ? std::string() : local.address().to_string();
}

} // namespace

void PBXRunner::startTrunks()
{
    mTrunks = std::make_unique<TrunkManager>(*mDum, *mDao, *mRecords, mStats.get());
    mTrunks->attach();
    auto clock = std::make_shared<OfficeClock>();
    mTrunks->setTenantSource(
        [this](const std::string& name) -> std::optional<TrunkTenant> {
            std::lock_guard lock(mTenantMutex);
            const auto it = mTenants.find(name);
            if (it == mTenants.end() || !it->second.enabled)
                return std::nullopt;
            const auto& t = it->second;
            return TrunkTenant{t.name, t.domain, t.voicemail.vm_ext_id, t.timezone, t.office_hours};
        },
        [clock](const TrunkTenant& tenant) {
            return clock->isOutsideOfficeHours(tenant.name, tenant.timeZone, tenant.officeHours);
        },
        [this] {
            std::vector<std::string> names;
            std::lock_guard lock(mTenantMutex);
            for (const auto& [name, tenant] : mTenants)
                names.push_back(name);
            return names;
        });
}

void PBXRunner::attachTrunkCalls(TrunkServices& trunks)
{
    trunks.inbound = [this](const sip::SipMessage& request) -> std::optional<TrunkInbound> {
        const TrunkManager::TrunkMatch match =
            mTrunks ? mTrunks->identifyRequest(request, RequestSource::of(request).ip) : TrunkManager::TrunkMatch{};
        SipRegistration* trunk = match.trunk;
        if (trunk == nullptr)
            return std::nullopt;
        // A registering provider sends to the contact we registered (our account as user)
        // and names the number it was sent to in To.
        std::string dialled = request.requestUri().user;
        if (dialled.empty() || (trunk->requestRegister() && dialled == trunk->aor().user))
            dialled = request.to().uri.user;
        const InboundRoute route = mTrunks->routeOutsideCall(match, request.from().uri.user, dialled);
        TrunkInbound in;
        in.status = route.status;
        in.tenant = route.tenant;
        in.domain = route.domain;
        in.targetUser = route.targetUser;
        in.mailboxUser = route.mailboxUser;
        in.trunkName = route.providerName;
        in.dialled = dialled;
        in.profile = trunk->profile();
        if (route.status == 0)
            in.slot = mTrunks->holdCall(route.trunkKey);
        return in;
    };
    trunks.profile = [this](const sip::SipMessage& request) -> std::shared_ptr<sip::UserProfile> {
        const TrunkManager::TrunkMatch match =
            mTrunks ? mTrunks->identifyRequest(request, RequestSource::of(request).ip) : TrunkManager::TrunkMatch{};
        if (match.trunk == nullptr)
            return nullptr;
        return match.trunk->profile();
    };
    trunks.outbound = [this](const std::string& tenant, const std::string& callerUser, const std::string& dialled,
                             TrunkOutbound& out) {
        TrunkManager::OutboundRoute route;
        if (!mTrunks || !mTrunks->findOutboundRoute(tenant, callerUser, dialled, route))
            return false;
        out.trunkName = route.providerName;
        out.providerId = route.providerId;
        out.dialled = dialled;
        out.requestUri = route.requestUri;
        out.profile = route.profile;
        out.slot = mTrunks->holdCall(route.trunkKey);
        return true;
    };
    trunks.rewrite = [this](const TrunkOutbound& route, const std::string& tenant, const std::string& callerUser,
                            sip::SipMessage& invite) {
        const Vantrel::ProviderRecord* provider = mTrunks ? mTrunks->provider(route.providerId) : nullptr;
        if (provider == nullptr)
            return;
        HeaderRuleContext context;
        if (!callerUser.empty())
            context.outboundCallerId = mTrunks->outboundCallerId(tenant, callerUser);
        // The address the INVITE leaves from: the public one when the PBX has one, else
        // the transport's (the kernel's choice towards the provider on a wildcard bind).
        context.devHost = publicAddress();
        if (context.devHost.empty())
            context.devHost = mOptions.sipIpv4 != "0.0.0.0" ? mOptions.sipIpv4 : routeSourceTo(route.requestUri.host);
        for (const auto& [key, port] : openTransports())
            if (key.starts_with("UDP") && key.back() == '0') {
                context.devPort = static_cast<std::uint16_t>(port);
                break;
            }
        applyOutboundHeaderRules(*provider, context, invite);
    };
}

bool PBXRunner::reloadProvider(const std::string& tenant, const std::string& providerId)
{
    return post([this, tenant, providerId] {
        if (mTrunks)
            mTrunks->reloadProvider(tenant, providerId);
    });
}

bool PBXRunner::unRegisterProvider(const std::string& tenant, const std::string& providerId)
{
    return post([this, tenant, providerId] {
        if (mTrunks)
            mTrunks->unRegisterProvider(tenant, providerId);
    });
}

bool PBXRunner::reloadAllProviders(const std::string& tenant)
{
    return post([this, tenant] {
        if (mTrunks)
            mTrunks->reloadAllProviders(tenant);
    });
}

bool PBXRunner::updateOutboundParameters(const std::string& providerId,
                                         std::map<std::string, std::pair<std::string, std::string>> slots)
{
    if (slots.empty())
        return true;   // nothing to change: no command
    return post([this, providerId, slots = std::move(slots)] {
        if (!mTrunks)
            return;
        if (Vantrel::ProviderRecord* provider = mTrunks->mutableProvider(providerId))
            updateOutboundHeaderRules(ParameterDirection::Outbound, *provider, slots);
    });
}

bool PBXRunner::updateTrunkOutboundRules(const std::string& tenant, const std::string& providerName,
                                         std::map<std::string, std::pair<std::string, std::string>> slots)
{
    if (!mRunning || !mRecords)
        return false;
    // The trunks are loaded by id; the gateway names them.
    std::vector<Vantrel::ProviderRecord> stored;
    const auto read = tenant.empty() ? mRecords->listAllProviders(stored) : mRecords->listAllTenantProviders(tenant, stored);
    if (read != Vantrel::PersistenceResult::Ok)
        return false;
    for (const auto& provider : stored)
        if (provider.name == providerName)
            return updateOutboundParameters(provider.id, std::move(slots));
    return true;
}

namespace {

TrunkEntry entryOf(const std::string& id, const std::string& name, const std::string& host, std::int32_t port,
                   const std::string& authId, bool registers, bool global)
{
    return TrunkEntry{id, name, host, static_cast<std::uint32_t>(std::max(port, 0)), authId, registers, global};
}

} // namespace

bool PBXRunner::pageOfTrunks(const std::string& tenant, std::uint32_t page, std::uint32_t size,
                             std::uint32_t& pageCount, std::vector<TrunkEntry>& out)
{
    std::vector<Vantrel::ProviderSummary> rows;
    int sort = 0;
    if (!mRunning || !mDao || mDao->listProviders(tenant, page, size, sort, pageCount, rows) != Vantrel::DaoResult::Ok)
        return false;
    for (const auto& p : rows)
        out.push_back(entryOf(p.id, p.name, p.hostName, p.port, p.authId, p.requireRegister, p.global));
    return true;
}

bool PBXRunner::allTrunks(const std::string& tenant, std::vector<TrunkEntry>& out)
{
    std::vector<Vantrel::ProviderRecord> rows;
    if (!mRunning || !mRecords || mRecords->listAllTenantProviders(tenant, rows) != Vantrel::PersistenceResult::Ok)
        return false;
    for (const auto& p : rows)
        out.push_back(entryOf(p.id, p.name, p.hostName, p.port, p.authId, p.requireRegister, p.global));
    return true;
}

bool PBXRunner::isTrunkRegistered(const TrunkEntry& trunk)
{
    if (!mStats)
        return false;
    Vantrel::ProviderRecord provider;
    provider.authId = trunk.authId;
    provider.hostName = trunk.hostName;
    provider.port = static_cast<std::int32_t>(trunk.port);
    provider.requireRegister = trunk.registers;
    // The address the trunk's registration is recorded under.
    return mStats->isProviderRegistered(trunkUri(provider));
}

bool PBXRunner::withTrunks(const std::function<void(TrunkManager&)>& f, std::chrono::milliseconds deadline)
{
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    if (!post([this, f, done] {
            if (mTrunks)
                f(*mTrunks);
            done->set_value();
        }))
        return false;
    return future.wait_for(deadline) == std::future_status::ready;
}

} // namespace VantPBX
