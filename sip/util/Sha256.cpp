#include "sip/util/Sha256.hpp"

#include "sip/util/EvpDigest.hpp"

namespace sip {

std::string sha256Hex(std::string_view data) { return evpHexDigest("SHA256", data); }

} // namespace sip
