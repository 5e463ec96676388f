#pragma once

namespace Vantrel {

class AccessToken;
class DAO;
class RPCClient;

/// What the call-feature routes work with (ring groups, queues, music on hold,
/// conferences, receptionists). Null members mean the process-wide objects.
struct CallFeatureServices {
    DAO* dao = nullptr;
    AccessToken* tokens = nullptr;
    RPCClient* rpc = nullptr;

    /// The same with every null member replaced by the process-wide object.
    [[nodiscard]] CallFeatureServices resolved() const;
};

} // namespace Vantrel
