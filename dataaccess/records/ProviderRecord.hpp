#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace Vantrel {

/// Names of the six inbound parameters of a trunk, in slot order.
inline constexpr std::array<const char*, 6> kProviderInboundParamNames = {
    "caller_num", "caller_display_name", "called_num",
    "called_display_name", "outbound_caller_id", "contact_uri"};

/// Names of the twenty SIP message fields of a trunk's outbound parameters, in slot order.
inline constexpr std::array<const char*, 20> kProviderOutboundParamNames = {
    "sip_msg_request_line_user", "sip_msg_request_line_host",
    "sip_msg_contact_user", "sip_msg_contact_host",
    "sip_msg_to_display_name", "sip_msg_to_user", "sip_msg_to_host",
    "sip_msg_from_display_name", "sip_msg_from_user", "sip_msg_from_host",
    "sip_msg_user_agent_text",
    "sip_msg_p_asserted_id_display_name", "sip_msg_p_asserted_id_user", "sip_msg_p_asserted_id_host",
    "sip_msg_p_preferred_id_display_name", "sip_msg_p_preferred_id_user", "sip_msg_p_preferred_id_host",
    "sip_msg_p_called_party_id_display_name", "sip_msg_p_called_party_id_user",
    "sip_msg_p_called_party_id_host"};

/// One outbound parameter slot: the variable written into a SIP field and a custom value.
struct ProviderOutboundParam {
    std::string variable;
    std::string customValue;
};

/// One trunk provider (table `provider` with `provider_inparam` and `provider_outparam`).
struct ProviderRecord {
    std::string id;
    std::string name;
    std::string hostName;
    std::string authId;
    std::int32_t port = 0;
    std::int32_t registerExpiry = 0;
    std::string password;
    std::string outboundServer;
    std::int32_t outboundServerPort = 0;
    std::string country;
    std::string brand;
    std::int32_t maxConcurrentCalls = 0;
    std::string website;
    bool requireRegister = true;
    bool inLan = false;
    bool global = false;
    std::array<std::string, 6> inboundParams{};
    std::array<ProviderOutboundParam, 20> outboundParams{};
    /// Which parameter sets a request carried: kInboundParamsChanged, kOutboundParamsChanged or
    /// both; an update rewrites only those parameter rows.
    std::uint16_t paramsChanged = 0;

    static constexpr std::uint16_t kInboundParamsChanged = 1;
    static constexpr std::uint16_t kOutboundParamsChanged = 2;
};

/// List view of a provider.
struct ProviderSummary {
    std::string id;
    std::string name;
    std::string hostName;
    std::int32_t port = 0;
    std::string authId;
    bool requireRegister = true;
    bool global = false;
};

} // namespace Vantrel
