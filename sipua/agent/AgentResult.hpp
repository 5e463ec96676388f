#pragma once
#include <string_view>

namespace Vantrel {

/// Results of the user agent core; the values are part of the library's contract.
enum class [[nodiscard]] AgentResult : int {
    Ok = 0,
    TcpTransportFailed = -60008,
    TlsTransportFailed = -60009,
    UdpTransportFailed = -60010,
    HeaderNotFound = -60052,
    BufferTooSmall = -60055,
};
[[nodiscard]] std::string_view toString(AgentResult result) noexcept;

}  // namespace Vantrel
