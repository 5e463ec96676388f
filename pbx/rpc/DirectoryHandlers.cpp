// The directory pages: stored numbers with whether each is registered at the PBX now.
// A number is online when it has a binding under the tenant's SIP domain.
#include "pbx/rpc/GatewayProcessor.hpp"

#include "pbx/rpc/Replies.hpp"
#include "pbx/rpc/RunnerControl.hpp"

#include <algorithm>

namespace VantPBX {
namespace {

using namespace reply;
namespace replycode = Vantrel::rpc::replycode;

constexpr const char* kOnline = "ONLINE";
constexpr const char* kOffline = "OFFLINE";
constexpr std::uint32_t kRingGroupKind = 2;

/// The texts of a system number's kind: its type and the user agent shown for it.
std::pair<const char*, const char*> systemNumberTexts(std::uint32_t kind)
{
    switch (kind) {
    case 2: return {"Ring Group", "Vantrel Ring Group"};
    case 3: return {"Voice Mail", "Vantrel VoiceMail Server"};
    case 4: return {"Call Queue", "Vantrel CallQueue"};
    case 5: return {"Conference Room", "Vantrel Conference"};
    case 6: return {"Virtual Receptionist", "Vantrel Virtual Receptionist"};
    case 7: return {"Music on Hold", "Vantrel MOH Server"};
    default: return {"", ""};
    }
}

/// The tenant's SIP domain for a list that needs one; false (reply filled) when the tenant
/// cannot be read or has none.
template <typename Rep>
bool domainOf(RunnerControl& runner, const std::string& tenant, Rep& reply, std::string& domain)
{
    if (!runner.tenantDomain(tenant, domain)) {
        // Unreadable is not "no domain": the gateway would tell the tenant to set one.
        answerUnavailable(reply);
        return false;
    }
    if (domain.empty()) {
        answer(reply, replycode::kPbxNoSipDomain, kNoSipDomain);
        return false;
    }
    return true;
}

} // namespace

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::ExtensionListReq, Vantrel::pbxserver::ExtensionListRep>& call)
{
    const auto& r = call.request;
    auto& out = call.reply;
    std::string domain;
    std::uint32_t pages = 0;
    std::vector<DirectoryEntry> page;
    if (!validPaging(r.pagination(), r.pagesize())) {
        answerBadParameter(out);
    } else if (!domainOf(mRunner, r.tenantid(), out, domain)) {
        // answered
    } else if (!mRunner.pageOfDirectory(DirectoryKind::Extensions, r.tenantid(), r.pagination(), r.pagesize(), pages,
                                        page)) {
        answerUnavailable(out);
    } else {
        setPaging(out, r.pagination(), r.pagesize(), pages);
        for (const auto& extension : page) {
            auto* item = out.add_extensions();
            item->set_extension_number(extension.number);
            item->set_first_name(extension.firstName);
            item->set_last_name(extension.lastName);
            item->set_email(extension.email);
            item->set_status(mRunner.isNumberRegistered(extension.number, domain) ? kOnline : kOffline);
            item->set_user_agent(mRunner.numberState(extension.number, domain));
        }
        answerOk(out);
    }
    call.finish();
}

void GatewayProcessor::onKind(
    Call<Vantrel::pbxserver::ExtensionSearchReq, Vantrel::pbxserver::ExtensionSearchRep>& call)
{
    const auto& r = call.request;
    auto& out = call.reply;
    std::string domain;
    DirectoryEntry extension;
    if (!domainOf(mRunner, r.tenantid(), out, domain)) {
        // answered
    } else if (!mRunner.storedExtension(r.tenantid(), r.extension_number(), extension)) {
        // Unreadable is not "no such number": the gateway would show the extension as absent.
        answerUnavailable(out);
    } else {
        // A number the tenant does not have is an answer, not an error.
        if (!extension.number.empty()) {
            out.set_isexist(true);
            out.set_extension_number(extension.number);
            out.set_first_name(extension.firstName);
            out.set_last_name(extension.lastName);
            out.set_email(extension.email);
            out.set_status(mRunner.isNumberRegistered(extension.number, domain) ? kOnline : kOffline);
            out.set_user_agent(mRunner.numberState(extension.number, domain));
        } else {
            out.set_isexist(false);
        }
        answerOk(out);
    }
    call.finish();
}

void GatewayProcessor::onKind(
    Call<Vantrel::pbxserver::SystemExtensionListReq, Vantrel::pbxserver::SystemExtensionListRep>& call)
{
    const auto& r = call.request;
    auto& out = call.reply;
    std::string domain;
    std::uint32_t total = 0;
    std::uint32_t unused = 0;
    std::vector<DirectoryEntry> page;
    if (!validPaging(r.pagination(), r.pagesize())) {
        answerBadParameter(out);
        call.finish();
        return;
    }
    // A tenant without a domain still has its numbers; none of them is registered then.
    if (!mRunner.tenantDomain(r.tenantid(), domain) || !mRunner.systemNumberCount(r.tenantid(), total)) {
        answerUnavailable(out);
        call.finish();
        return;
    }
    const std::uint32_t pages = pageCount(total, r.pagesize());
    // A page past the end shows the last one.
    const std::uint32_t shown = std::max<std::uint32_t>(1, std::min(pages, r.pagination()));
    if (!mRunner.pageOfDirectory(DirectoryKind::SystemNumbers, r.tenantid(), shown, r.pagesize(), unused, page)) {
        answerUnavailable(out);
        call.finish();
        return;
    }
    setPaging(out, r.pagination(), r.pagesize(), pages);
    for (const auto& number : page) {
        auto* item = out.add_systemextensions();
        const auto [type, agent] = systemNumberTexts(number.kind);
        item->set_extension_number(number.number);
        item->set_type(type);
        item->set_user_agent(agent);
        // A ring group has no binding of its own and is always reachable.
        const bool online = number.kind == kRingGroupKind ||
                            (!domain.empty() && mRunner.isNumberRegistered(number.number, domain));
        item->set_status(online ? kOnline : kOffline);
    }
    answerOk(out);
    call.finish();
}

void GatewayProcessor::onKind(
    Call<Vantrel::pbxserver::ConferenceServerRoomListReq, Vantrel::pbxserver::ConferenceServerRoomListRep>& call)
{
    const auto& r = call.request;
    auto& out = call.reply;
    std::string domain;
    std::uint32_t pages = 0;
    std::vector<ConferenceRoomEntry> page;
    if (!validPaging(r.pagination(), r.pagesize())) {
        answerBadParameter(out);
    } else if (!domainOf(mRunner, r.tenantid(), out, domain)) {
        // answered
    } else if (!mRunner.pageOfConferenceRooms(r.tenantid(), r.pagination(), r.pagesize(), pages, page)) {
        answerUnavailable(out);
    } else {
        setPaging(out, r.pagination(), r.pagesize(), pages);
        for (const auto& room : page) {
            auto* item = out.add_conferenceserverrooms();
            item->set_room_number(room.number);
            item->set_room_pin(room.roomPin);
            item->set_admin_pin(room.adminPin);
            item->set_mode(room.mode);
            item->set_server_ip_v4(room.serverIpv4);
            item->set_server_ip_v6(room.serverIpv6);
            item->set_server_port(room.serverPort);
            item->set_maximum_participants(room.maxParticipants);
            item->set_subject(room.subject);
            item->set_status(mRunner.numberState(room.number, domain).empty() ? kOffline : kOnline);
        }
        answerOk(out);
    }
    call.finish();
}

void GatewayProcessor::onKind(
    Call<Vantrel::pbxserver::VirtualReceptionistListReq, Vantrel::pbxserver::VirtualReceptionistListRep>& call)
{
    const auto& r = call.request;
    auto& out = call.reply;
    std::string domain;
    std::uint32_t pages = 0;
    std::vector<DirectoryEntry> page;
    if (!validPaging(r.pagination(), r.pagesize())) {
        answerBadParameter(out);
    } else if (!mRunner.tenantDomain(r.tenantid(), domain) ||
               !mRunner.pageOfDirectory(DirectoryKind::Receptionists, r.tenantid(), r.pagination(), r.pagesize(),
                                        pages, page)) {
        answerUnavailable(out);
    } else {
        setPaging(out, r.pagination(), r.pagesize(), pages);
        for (const auto& receptionist : page) {
            auto* item = out.add_virtualreceptionists();
            item->set_name(receptionist.name);
            item->set_virtual_receptionist_number(receptionist.number);
            const bool online = !domain.empty() && !mRunner.numberState(receptionist.number, domain).empty();
            item->set_status(online ? kOnline : kOffline);
        }
        answerOk(out);
    }
    call.finish();
}

} // namespace VantPBX
