#pragma once

#include "restgateway/rpcclient/StateSource.hpp"
#include "rpc/proto/common.pb.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// The parts that the state pushes of the application servers share: the
/// tenants' domains, the PBX address and one SIP transport, and the data texts
/// of call queues and virtual receptionists.
namespace Vantrel::statepush {

/// What every push carries besides its service's own objects.
struct CommonState {
    std::vector<TenantSummary> tenants;
    std::string pbxIpv4;
    std::string pbxIpv6;
    std::optional<TransportKey> transport; ///< none when there is no UDP or TCP transport
};

/// Reads the tenants (logging "TenantSet SIZE :<n>"), the PBX addresses and the
/// transports; ReadFailed as soon as one read fails.
[[nodiscard]] StateRead readCommonState(StateSource& source, CommonState& out);

/// The first UDP transport, else the last TCP one (protocols compared without case).
[[nodiscard]] std::optional<TransportKey> chooseTransport(const std::vector<TransportKey>& transports);

/// Fills the three common members of a push request. `withIpv6` also sets
/// `pbxipv6` (the conference server takes both addresses).
template <class SyncReq>
void fillCommon(const CommonState& state, SyncReq& request, bool withIpv6)
{
    for (const auto& tenant : state.tenants) {
        auto* domain = request.add_domaininfos();
        domain->set_tenantid(tenant.name);
        domain->set_domain(tenant.domain);
    }
    auto* pbx = request.mutable_pbxipinfo();
    pbx->set_pbxip(state.pbxIpv4.empty() ? state.pbxIpv6 : state.pbxIpv4);
    if (withIpv6)
        pbx->set_pbxipv6(state.pbxIpv6);
    auto* transport = request.mutable_transportsinfo();
    transport->set_protocol(state.transport ? state.transport->protocol : std::string());
    transport->set_port(state.transport ? state.transport->port : 0);
}

/// Reads the common state and fills the request's common members; the tenants
/// stay in `state` for the service's own objects.
template <class SyncReq>
[[nodiscard]] StateRead beginPush(StateSource& source, SyncReq& request, bool withIpv6, CommonState& state)
{
    if (readCommonState(source, state) != StateRead::Ok)
        return StateRead::ReadFailed;
    fillCommon(state, request, withIpv6);
    return StateRead::Ok;
}

/// Names of a ring strategy and of a no-answer action as the services read them.
[[nodiscard]] const char* ringStrategyName(std::uint16_t code);
[[nodiscard]] const char* keyActionName(std::uint16_t code);

/// The call queue's data text (compact JSON), with the plain queue password.
/// False (out empty) when the password cannot be decrypted.
[[nodiscard]] bool callQueueData(const CallQueueRecord& queue, const std::vector<std::string>& members,
                                 std::string& out);
/// The virtual receptionist's data text (compact JSON), with the plain password.
/// False (out empty) when the password cannot be decrypted.
[[nodiscard]] bool receptionistData(const IvrRecord& receptionist, std::string& out);
/// True when the room's stored server address names `address` ("host:port",
/// an IPv6 host in brackets).
[[nodiscard]] bool roomOnServer(const ConferenceRoomSummary& room, const std::string& address);

} // namespace Vantrel::statepush
