// The media relays: the gateway stores them and tells the PBX, which adds, removes and
// lists them here. Relays belong to the whole system: no tenant is read.
#include "pbx/rpc/GatewayProcessor.hpp"

#include "pbx/rpc/RunnerControl.hpp"
#include "rpc/support/ReplyCodes.hpp"

#include <boost/asio/ip/address.hpp>

namespace VantPBX {
namespace {

namespace replycode = Vantrel::rpc::replycode;
using Vantrel::CommonServer::ServerRep;

constexpr std::int32_t kBuiltInType = 1;
constexpr std::uint32_t kMaxPageSize = 100;

template <typename Rep>
void answer(Rep& reply, std::uint32_t code, const char* text)
{
    reply.set_retcode(code);
    reply.set_description(text);
    reply.set_sessionkey("");
}

/// Empty, or an address of the family asked for.
bool emptyOrAddress(const std::string& text, bool v6)
{
    if (text.empty())
        return true;
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(text, error);
    return !error && address.is_v6() == v6;
}

} // namespace

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::MediaServerCreateReq, ServerRep>& call)
{
    const auto& r = call.request;
    // A relay is reached at an address: a name alone, or a text that is no address, would
    // be accepted here and fail unseen later.
    const bool valid = !r.name().empty() && (!r.ip_v4().empty() || !r.ip_v6().empty()) &&
                       emptyOrAddress(r.ip_v4(), false) && emptyOrAddress(r.ip_v6(), true) && r.port() >= 1 &&
                       r.port() <= 65535;
    if (!valid) {
        answer(call.reply, replycode::kPbxParameterIncorrect, "Parameter Incorrect");
    } else if (!mRunner.addMediaServer(MediaServerRequest{r.name(), r.ip_v4(), r.ip_v4(), r.ip_v6(), r.ip_v6(), r.port(),
                                                          static_cast<std::int32_t>(r.max_concurrent_sessions())})) {
        answer(call.reply, replycode::kPbxServiceUnavailable, "Service Unavailable");
    } else {
        answer(call.reply, replycode::kOk, "");
    }
    call.finish();
}

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::MediaServerDestroyReq, ServerRep>& call)
{
    if (call.request.name().empty()) {
        answer(call.reply, replycode::kPbxParameterIncorrect, "Parameter Incorrect");
    } else if (!mRunner.removeMediaServer(call.request.name())) {
        answer(call.reply, replycode::kPbxServiceUnavailable, "Service Unavailable");
    } else {
        answer(call.reply, replycode::kOk, "");
    }
    call.finish();
}

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::MediaServerUpdateReq, ServerRep>& call)
{
    const auto& r = call.request;
    StoredMediaServer stored;
    if (!mRunner.storedMediaServer(r.name(), stored)) {
        answer(call.reply, replycode::kPbxServiceUnavailable, "Service Unavailable");
        call.finish();
        return;
    }
    MediaServerRequest relay{stored.name, stored.ipv4, stored.ipv4, stored.ipv6, stored.ipv6, stored.port,
                             static_cast<std::int32_t>(r.max_concurrent_sessions())};
    if (stored.type == kBuiltInType) {
        // The built-in relay runs beside the PBX and is announced at the PBX's addresses.
        const auto [v4, v6] = mRunner.pbxAddresses();
        relay.publicV4 = v4;
        relay.privateV4 = "127.0.0.1";
        relay.publicV6 = v6;
        relay.privateV6 = "::1";
    }
    bool taken = true;
    if (!r.oldenabled() && r.enabled()) {
        taken = mRunner.addMediaServer(relay);
    } else if (r.oldenabled() && !r.enabled()) {
        taken = mRunner.removeMediaServer(r.name());
    } else if (r.enabled() && r.max_concurrent_sessions() != r.old_max_concurrent_sessions()) {
        taken = mRunner.updateMediaServerLimit(stored.name, static_cast<std::int32_t>(r.max_concurrent_sessions()));
    }
    // A change that was not posted or applied is lost: the gateway must not believe it applied.
    if (taken)
        answer(call.reply, replycode::kOk, "");
    else
        answer(call.reply, replycode::kPbxServiceUnavailable, "Service Unavailable");
    call.finish();
}

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::MediaServerListReq, Vantrel::pbxserver::MediaServerListRep>& call)
{
    const auto& r = call.request;
    auto& reply = call.reply;
    std::uint32_t pageCount = 0;
    std::vector<StoredMediaServer> page;
    if (r.pagination() < 1 || r.pagesize() < 1 || r.pagesize() > kMaxPageSize) {
        answer(reply, replycode::kPbxParameterIncorrect, "Parameter Incorrect");
    } else if (!mRunner.listMediaServers(r.pagination(), r.pagesize(), pageCount, page)) {
        answer(reply, replycode::kPbxServiceUnavailable, "Service Unavailable");
    } else {
        reply.set_pagination(r.pagination());
        reply.set_pagesize(r.pagesize());
        reply.set_sort_by("");
        reply.set_page_count(pageCount);
        for (const auto& relay : page) {
            auto* entry = reply.add_mediaservers();
            entry->set_name(relay.name);
            entry->set_ip_v4(relay.ipv4);
            entry->set_ip_v6(relay.ipv6);
            entry->set_port(static_cast<std::uint32_t>(relay.port));
            entry->set_type(static_cast<std::uint32_t>(relay.type));
            entry->set_enabled(relay.enabled);
            entry->set_status(mRunner.isMediaServerOnline(relay.name) ? "ONLINE" : "OFFLINE");
        }
        answer(reply, replycode::kOk, "");
    }
    call.finish();
}

} // namespace VantPBX
