#include "sip/util/Md5.hpp"

#include "sip/util/EvpDigest.hpp"

namespace sip {

std::string md5Hex(std::string_view data) { return evpHexDigest("MD5", data); }

} // namespace sip
