#pragma once

#include "dataaccess/records/ProviderRecord.hpp"
#include "restgateway/JsonReaders.hpp"
#include "rpc/proto/pbxserver.pb.h"

#include <rapidjson/document.h>

#include <cstddef>
#include <memory>
#include <string>

namespace Vantrel {

/// The trunk document of the trunk routes: reading the members of create and
/// update into a ProviderRecord, the rules every stored trunk keeps, the two
/// header parameter arrays of update, and the document of show. Readers answer
/// the refusal 1040001 themselves and return false; the trunk password is put
/// into its stored form as it is read (a password the cipher cannot hold is
/// refused 1040001, a missing key answers 1050001).
/// Thread: any thread.
namespace ProviderDocument {

/// Create: the members in reading order, "global" only for the system administrator.
[[nodiscard]] bool readCreate(const SessionPtr& session, const rapidjson::Value& body, bool administrator,
                              ProviderRecord& rec);
/// Update over the stored record: the members present; a present "name" must
/// be a valid name as at create.
[[nodiscard]] bool readUpdate(const SessionPtr& session, const rapidjson::Value& body, bool administrator,
                              ProviderRecord& rec);
/// Interval 1 to 3600 or 360; a trunk without registration gets a fresh
/// 16-character authentication id, one with registration needs an id and a
/// password; name, host, country and brand not empty; port 1 to 65535.
[[nodiscard]] bool applyRules(const SessionPtr& session, ProviderRecord& rec);

/// The parameter messages of an update; null when the array was not given.
struct BoundParameters {
    std::shared_ptr<pbxserver::InBoundParameterUpdateReq> inbound;
    std::shared_ptr<pbxserver::OutBoundParameterUpdateReq> outbound;
};
/// "in_parameters" and "out_parameters" of update into the record and the messages.
[[nodiscard]] bool readBoundParameters(const SessionPtr& session, const rapidjson::Value& body, ProviderRecord& rec,
                                       BoundParameters& out);

/// An outbound header rule as update accepts it: in a host slot (0-based, of
/// kProviderOutboundParamNames) "custom_field" needs a host name or IP address.
[[nodiscard]] bool isValidOutboundRule(std::size_t slot, const std::string& variable, const std::string& custom);

/// The document of show; `hideSecrets` writes "auth_id" and "password" empty
/// (a tenant looking at a system trunk).
[[nodiscard]] std::string writeShow(const ProviderRecord& rec, bool hideSecrets);

/// The text shown and sent for an empty parameter.
inline constexpr const char* kDefaultParameter = "sip_msg_default_value";

} // namespace ProviderDocument
} // namespace Vantrel
