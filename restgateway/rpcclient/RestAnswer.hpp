#pragma once

#include "rpc/proto/common.pb.h"

#include <string>

namespace Vantrel {

/// An HTTP answer made from a service's reply: status and whole body.
struct RestAnswer {
    int httpStatus = 200;
    std::string body;

    friend bool operator==(const RestAnswer&, const RestAnswer&) = default;
};

/// The REST answer of a call whose reply is the common ServerRep, the service's
/// text passed on unchanged:
///  - the call failed (non-zero status code, or -1 when there was no usable client):
///    500 with {"err_code":"1050001","msg":"Internal server error"}, the reply unread;
///  - RetCode not 0: 400 with Description as the body;
///  - otherwise 200 with Description as the body (possibly empty).
/// `reply` may be null when the call failed.
/// Thread: any thread (a pure function).
[[nodiscard]] RestAnswer answerFromServerRep(int statusCode, const CommonServer::ServerRep* reply);

} // namespace Vantrel
