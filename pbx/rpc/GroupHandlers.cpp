// Ring groups and call queues: the gateway has stored the change; the call control's
// ring-group manager takes it on the dialog layer. A call queue rings its agents through a
// ring group of its own.
#include "pbx/rpc/GatewayProcessor.hpp"

#include "pbx/rpc/Replies.hpp"
#include "pbx/rpc/RunnerControl.hpp"

namespace VantPBX {
namespace {

using Vantrel::CommonServer::ServerRep;
using namespace reply;

} // namespace

template <typename Req>
void GatewayProcessor::onGroupCreate(Call<Req, ServerRep>& call, bool callQueue)
{
    const auto& r = call.request;
    // Passed on as sent: empty members stay, what the manager makes of them is its own.
    const std::vector<std::string> members(r.members().begin(), r.members().end());
    answerPosted(call.reply, mRunner.addRingGroup(callQueue, r.tenantid(), r.groupid(),
                                                  static_cast<std::int32_t>(r.ringtime()),
                                                  static_cast<std::int32_t>(r.ringstrategy()),
                                                  static_cast<std::int32_t>(r.destaction()), r.destactionvalue(),
                                                  r.enableskipbusymember(), members));
    call.finish();
}

template <typename Req>
void GatewayProcessor::onGroupDestroy(Call<Req, ServerRep>& call)
{
    answerPosted(call.reply, mRunner.deleteRingGroup(call.request.tenantid(), call.request.groupid()));
    call.finish();
}

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::RingGroupsCreateReq, ServerRep>& call) { onGroupCreate(call, false); }
void GatewayProcessor::onKind(Call<Vantrel::pbxserver::CallQueueCreateReq, ServerRep>& call) { onGroupCreate(call, true); }
void GatewayProcessor::onKind(Call<Vantrel::pbxserver::RingGroupsDestroyReq, ServerRep>& call) { onGroupDestroy(call); }
void GatewayProcessor::onKind(Call<Vantrel::pbxserver::CallQueueDestroyReq, ServerRep>& call) { onGroupDestroy(call); }

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::RingGroupsImportReq, ServerRep>& call)
{
    // Imported groups are in the database only: every group is read again.
    answerPosted(call.reply, mRunner.reloadRingGroups());
    call.finish();
}

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::RingGroupsUpdateReq, ServerRep>& call)
{
    const auto& r = call.request;
    RingGroupDefinition group;
    // Read before anything is posted: a group that cannot be read stays as the PBX has it.
    if (!mRunner.storedRingGroup(r.tenantid(), r.groupid(), group)) {
        answerUnavailable(call.reply);
    } else {
        // The layer runs the two in order: no call finds the group missing in between.
        answerPosted(call.reply, mRunner.deleteRingGroup(r.tenantid(), r.groupid()) &&
                                     mRunner.addRingGroup(false, r.tenantid(), r.groupid(), group.ringTime,
                                                          group.strategy, group.action, group.actionValue,
                                                          group.skipBusy, group.members));
    }
    call.finish();
}

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::CallQueueUpdateReq, ServerRep>& call)
{
    const auto& r = call.request;
    RingGroupDefinition group;
    if (!mRunner.storedCallQueue(r.tenantid(), r.queueid(), group)) {
        answerUnavailable(call.reply);
    } else {
        // The group replaced is the queue's own ring group, under its own number.
        answerPosted(call.reply, mRunner.deleteRingGroup(r.tenantid(), group.number) &&
                                     mRunner.addRingGroup(true, r.tenantid(), group.number, group.ringTime,
                                                          group.strategy, group.action, group.actionValue,
                                                          group.skipBusy, group.members));
    }
    call.finish();
}

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::CallQueueListReq, Vantrel::pbxserver::CallQueueListRep>& call)
{
    const auto& r = call.request;
    auto& out = call.reply;
    std::string domain;
    std::uint32_t pages = 0;
    std::vector<DirectoryEntry> page;
    if (!validPaging(r.pagination(), r.pagesize())) {
        answerBadParameter(out);
    } else if (!mRunner.tenantDomain(r.tenantid(), domain)) {
        answerUnavailable(out);
    } else if (domain.empty()) {
        answer(out, Vantrel::rpc::replycode::kPbxNoSipDomain, kNoSipDomain);
    } else if (!mRunner.pageOfDirectory(DirectoryKind::CallQueues, r.tenantid(), r.pagination(), r.pagesize(), pages,
                                        page)) {
        answerUnavailable(out);
    } else {
        setPaging(out, r.pagination(), r.pagesize(), pages);
        for (const auto& queue : page) {
            auto* item = out.add_callqueues();
            item->set_queue_number(queue.number);
            item->set_name(queue.name);
            item->set_polling_strategy(queue.kind);
            // The queue server registers the queue's number like a phone.
            item->set_status(mRunner.numberState(queue.number, domain).empty() ? "OFFLINE" : "ONLINE");
        }
        answerOk(out);
    }
    call.finish();
}

} // namespace VantPBX
