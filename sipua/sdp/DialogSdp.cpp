#include "sipua/sdp/DialogSdp.hpp"

#include "sip/util/Base64.hpp"

#include <algorithm>
#include <cstring>

namespace Vantrel {

namespace {
constexpr std::size_t kKeyAndSaltBytes = 30;
}  // namespace

DialogSdp::DialogSdp(sip::Random& random, std::int32_t originSessionIdAtStart)
    : audioKey80(makeSrtpKey(random)),
      audioKey32(makeSrtpKey(random)),
      videoKey80(makeSrtpKey(random)),
      videoKey32(makeSrtpKey(random)),
      originSessionId(originSessionIdAtStart)
{
}

std::string DialogSdp::makeSrtpKey(sip::Random& random)
{
    std::string bytes(kKeyAndSaltBytes, '\0');
    for (std::size_t at = 0; at < bytes.size(); at += sizeof(std::uint64_t)) {
        const std::uint64_t value = random.next();
        std::memcpy(bytes.data() + at, &value, std::min(sizeof value, bytes.size() - at));
    }
    return sip::base64Encode(bytes);
}

}  // namespace Vantrel
