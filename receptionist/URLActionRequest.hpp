#pragma once

#include "receptionist/Records.hpp"

#include <string>

namespace Vantrel::receptionist {

/// What a URL action tells the tenant's endpoint about the call.
struct URLActionCall {
    std::string from;        // the caller's user part
    std::string to;          // the number the caller dialled
    std::string input;       // the digits keyed so far
    std::string fromName;    // the caller's display name
    std::string accountName; // the receptionist's name
};

/// True when the action's method is "post" in any case: the call goes as a JSON body.
[[nodiscard]] bool isPostAction(const VantIVR_JSON::URLAction& action);

/// The GET address: the request URL, "?" (or "&" when it has one), then from, username
/// and password (each only when set), to, input, from_name and account_name. Every
/// value is escaped on its own, so caller-controlled texts stay values.
/// `forLog` leaves the password out.
[[nodiscard]] std::string urlActionGetUrl(const VantIVR_JSON::URLAction& action, const URLActionCall& call,
                                          bool forLog = false);
/// The POST body: a compact JSON object of from, to, input, from_name, account_name,
/// username and password, all present. `forLog` leaves the password out.
[[nodiscard]] std::string urlActionPostBody(const VantIVR_JSON::URLAction& action, const URLActionCall& call,
                                            bool forLog = false);

/// The endpoint's answer.
struct URLActionReply {
    bool valid = false;
    std::string action;      // "hangup", "repeat", or a transfer
    std::string destination; // the transfer target; empty when not given as a text
};

/// Valid when the body is a JSON object whose "status_code" is there and, as a number or a
/// text, is 200, and whose "action" is a text that is not empty.
[[nodiscard]] URLActionReply parseUrlActionReply(const std::string& body);

} // namespace Vantrel::receptionist
