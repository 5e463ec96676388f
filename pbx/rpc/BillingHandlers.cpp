// Billing rates: the gateway has stored the change; the call-record thread reads the
// tenant's rates again, in order with the call records it prices.
#include "pbx/rpc/GatewayProcessor.hpp"

#include "pbx/rpc/Replies.hpp"
#include "pbx/rpc/RunnerControl.hpp"

namespace VantPBX {
namespace {

using Vantrel::CommonServer::ServerRep;
using namespace reply;

} // namespace

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::BillingCreateReq, ServerRep>& call)
{
    answerPosted(call.reply, mRunner.changeBilling(BillingChange::Create, call.request.tenantid(), call.request.prefix()));
    call.finish();
}

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::BillingDestroyReq, ServerRep>& call)
{
    answerPosted(call.reply,
                 mRunner.changeBilling(BillingChange::Destroy, call.request.tenantid(), call.request.prefix()));
    call.finish();
}

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::BillingUpdateReq, ServerRep>& call)
{
    answerPosted(call.reply, mRunner.changeBilling(BillingChange::Update, call.request.tenantid(), call.request.prefix()));
    call.finish();
}

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::BillingImportReq, ServerRep>& call)
{
    answerPosted(call.reply, mRunner.changeBilling(BillingChange::Import, call.request.tenantid(), ""));
    call.finish();
}

} // namespace VantPBX
