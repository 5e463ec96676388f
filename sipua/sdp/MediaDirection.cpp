#include "sipua/sdp/MediaDirection.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace Vantrel {

void parseMediaDirection(const sip::SdpContents& sdp, const sip::SdpContents::Media& medium,
                         std::int32_t& remoteDirection, std::int32_t& localDirection)
{
    // In the order they are looked for: the remote direction and its answer.
    static constexpr std::array<std::pair<std::string_view, std::pair<std::int32_t, std::int32_t>>, 4> kDirections{{
        {"sendrecv", {kSendRecv, kSendRecv}},
        {"sendonly", {kSendOnly, kRecvOnly}},
        {"recvonly", {kRecvOnly, kSendOnly}},
        {"inactive", {kInactive, kInactive}},
    }};
    for (const bool ownLevel : {true, false}) {
        for (const auto& [name, codes] : kDirections) {
            if (ownLevel ? medium.attribute(name) != nullptr : sdp.attribute(name) != nullptr) {
                remoteDirection = codes.first;
                localDirection = codes.second;
                return;
            }
        }
    }
}

}  // namespace Vantrel
