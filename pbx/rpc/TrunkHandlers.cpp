// Trunks: the gateway has stored the change; the PBX loads, reloads or drops the trunk on
// the dialog layer and lists the trunks with their registration state.
#include "pbx/rpc/GatewayProcessor.hpp"

#include "pbx/rpc/Replies.hpp"
#include "pbx/rpc/RunnerControl.hpp"
#include "sip/message/Uri.hpp"

#include <strings.h>

namespace VantPBX {
namespace {

using Vantrel::CommonServer::ServerRep;
using namespace reply;

constexpr const char* kSystemTenant = "admin";

/// The address a trunk registers: its authentication id at its host, the port unless 0 or
/// 5060 (both mean the default).
sip::Uri trunkAddress(const std::string& authId, const std::string& host, std::uint32_t port)
{
    sip::Uri uri;
    uri.scheme = "sip";
    uri.user = authId;
    uri.host = host;
    if (uri.host.find(':') != std::string::npos && uri.host.front() != '[')
        uri.host = "[" + uri.host + "]";
    if (port != 0 && port != 5060 && port <= 65535)
        uri.port = static_cast<std::uint16_t>(port);
    return uri;
}

} // namespace

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::ProvidersCreateReq, ServerRep>& call)
{
    answerPosted(call.reply, mRunner.reloadProvider(call.request.tenantid(), call.request.providerid()));
    call.finish();
}

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::ProvidersDestroyReq, ServerRep>& call)
{
    answerPosted(call.reply, mRunner.unRegisterProvider(call.request.tenantid(), call.request.providerid()));
    call.finish();
}

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::ProvidersImportReq, ServerRep>& call)
{
    answerPosted(call.reply, mRunner.reloadAllProviders(call.request.tenantid()));
    call.finish();
}

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::ProvidersUpdateReq, ServerRep>& call)
{
    const auto& r = call.request;
    const bool registrationChanged =
        r.request_register() != r.old_request_register() ||
        !trunkAddress(r.authid(), r.hostname(), r.port()).equals(trunkAddress(r.oldauthid(), r.oldhostname(), r.oldport()));
    // A new password or outbound server alone is read with the next registration: the
    // trunk is not torn down for it. The dialog layer runs the two posts in order.
    const bool posted = !registrationChanged || (mRunner.unRegisterProvider(r.tenantid(), r.providerid()) &&
                                                 mRunner.reloadProvider(r.tenantid(), r.providerid()));
    answerPosted(call.reply, posted);
    call.finish();
}

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::ProvidersListReq, Vantrel::pbxserver::ProvidersListRep>& call)
{
    const auto& r = call.request;
    auto& out = call.reply;
    if (!validPaging(r.pagination(), r.pagesize())) {
        answerBadParameter(out);
        call.finish();
        return;
    }
    std::vector<TrunkEntry> page;
    std::uint32_t pages = 0;
    bool read = false;
    if (strcasecmp(r.tenantid().c_str(), kSystemTenant) == 0) {
        read = mRunner.pageOfTrunks(r.tenantid(), r.pagination(), r.pagesize(), pages, page);
    } else {
        // The system's global trunks first, then the tenant's own.
        std::vector<TrunkEntry> system;
        std::vector<TrunkEntry> own;
        read = mRunner.allTrunks(kSystemTenant, system) && mRunner.allTrunks(r.tenantid(), own);
        if (read) {
            std::vector<TrunkEntry> all;
            for (auto& trunk : system)
                if (trunk.global)
                    all.push_back(std::move(trunk));
            for (auto& trunk : own)
                all.push_back(std::move(trunk));
            pages = pageCount(all.size(), r.pagesize());
            const std::uint64_t first = static_cast<std::uint64_t>(r.pagesize()) * (r.pagination() - 1);
            for (std::uint64_t i = first; i < all.size() && i < first + r.pagesize(); ++i)
                page.push_back(std::move(all[i]));
        }
    }
    if (!read) {
        // An empty list would tell the gateway the tenant has no trunks.
        answerUnavailable(out);
        call.finish();
        return;
    }
    setPaging(out, r.pagination(), r.pagesize(), pages);
    for (const auto& trunk : page) {
        auto* item = out.add_providers();
        item->set_id(trunk.id);
        item->set_name(trunk.name);
        item->set_hostname(trunk.hostName);
        item->set_port(trunk.port);
        item->set_global(trunk.global);
        // A trunk that does not register is reachable as it stands.
        item->set_status(!trunk.registers || mRunner.isTrunkRegistered(trunk) ? "Registered" : "Un-Registered");
    }
    answerOk(out);
    call.finish();
}

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::OutBoundParameterUpdateReq, ServerRep>& call)
{
    const auto& r = call.request;
    std::map<std::string, std::pair<std::string, std::string>> slots;
    for (const auto& parameter : r.outboundparameters())
        slots[parameter.sip_filed()] = {parameter.variable(), parameter.custom_value()};
    const bool posted = slots.empty() || mRunner.updateTrunkOutboundRules(r.tenantid(), r.providername(), std::move(slots));
    answerPosted(call.reply, posted);
    call.finish();
}

} // namespace VantPBX
