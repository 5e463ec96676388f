// Tenant, domain, setting and transport changes: each posts what the dialog layer applies
// later, in posting order, and answers at once.
#include "pbx/rpc/GatewayProcessor.hpp"

#include "pbx/rpc/Replies.hpp"
#include "pbx/rpc/RunnerControl.hpp"
#include "rpc/support/ReplyCodes.hpp"

namespace VantPBX {
namespace {

namespace replycode = Vantrel::rpc::replycode;
using Vantrel::CommonServer::ServerRep;

void answer(ServerRep& reply, std::uint32_t code, const char* text)
{
    reply.set_retcode(code);
    reply.set_description(text);
    reply.set_sessionkey("");
}

} // namespace

void GatewayProcessor::onKind(Call<Vantrel::CommonServer::CreateTenantReq, ServerRep>& call)
{
    // The record is read when the command runs: an id naming no tenant changes nothing.
    reply::answerPosted(call.reply, mRunner.updateTenant(call.request.tenantid(), false));
    call.finish();
}

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::UpdateTenantReq, ServerRep>& call)
{
    reply::answerPosted(call.reply, mRunner.updateTenant(call.request.tenantid(), false));
    call.finish();
}

void GatewayProcessor::onKind(Call<Vantrel::CommonServer::DestroyTenantReq, ServerRep>& call)
{
    reply::answerPosted(call.reply, mRunner.updateTenant(call.request.tenantid(), true));
    call.finish();
}

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::DomainUpdateReq, ServerRep>& call)
{
    const auto& r = call.request;
    // In this order, so that a domain equal to the old one ends up served. An empty domain
    // posts nothing and is no failure; after a refused post nothing more is posted, so
    // that the old domain is not dropped while the new one never comes.
    const bool posted = mRunner.updateTenant(r.tenantid(), false) &&
                        (r.olddomain().empty() || mRunner.removeDomain(r.olddomain())) &&
                        (r.domain().empty() || mRunner.addDomain(r.domain()));
    reply::answerPosted(call.reply, posted);
    call.finish();
}

template <typename Req>
void GatewayProcessor::onSettingChange(Call<Req, ServerRep>& call)
{
    const auto& r = call.request;
    const bool addressChanged = r.pbxip_v4() != r.oldpbxip_v4() || r.pbxip_v6() != r.oldpbxip_v6();
    const bool reloadRelay = addressChanged && mRunner.isBuiltInRelayEnabled();
    if (mRunner.updateSettings(reloadRelay)) {
        answer(call.reply, replycode::kOk, "");
    } else {
        // Not posted: the change would be lost while the gateway believed it applied.
        answer(call.reply, replycode::kPbxServiceUnavailable, "Service Unavailable");
    }
    call.finish();
}

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::SettingUpdateReq, ServerRep>& call) { onSettingChange(call); }

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::SettingPbxModeIpUpdateReq, ServerRep>& call)
{
    onSettingChange(call);
}

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::TransportsCreateReq, ServerRep>& call)
{
    const auto& r = call.request;
    TransportRequest request;
    request.protocol = r.protocol();
    request.port = r.port();
    request.tlsDomain = r.tlsdomain();
    request.certificate = r.certificate();
    request.privateKey = r.privatekey();
    request.rootCertificate = r.rootcertificate();
    request.privateKeyPass = r.privatekeypass();
    request.verification = r.verification();
    switch (mRunner.createTransport(request)) {
    case TransportChangeResult::Ok: answer(call.reply, replycode::kOk, ""); break;
    case TransportChangeResult::BadRequest:
        answer(call.reply, replycode::kPbxParameterIncorrect, "Parameter Incorrect");
        break;
    case TransportChangeResult::FilesFailed:
        answer(call.reply, replycode::kPbxCertificateFile, "failed to create the certificate file.");
        break;
    case TransportChangeResult::Refused:
        answer(call.reply, replycode::kPbxServiceUnavailable, "Service Unavailable");
        break;
    }
    call.finish();
}

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::TransportsDestroyReq, ServerRep>& call)
{
    const auto& r = call.request;
    std::string domain;
    if (!mRunner.tenantDomain(r.tenantid(), domain)) {
        answer(call.reply, replycode::kPbxServiceUnavailable, "Service Unavailable");
    } else if (!mRunner.removeTransport(domain, r.protocol(), static_cast<int>(r.port()))) {
        answer(call.reply, replycode::kPbxServiceUnavailable, "Service Unavailable");
    } else {
        answer(call.reply, replycode::kOk, "");
    }
    call.finish();
}

} // namespace VantPBX
