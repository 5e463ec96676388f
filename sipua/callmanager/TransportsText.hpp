#pragma once
#include <map>
#include <string>
#include <string_view>

namespace Vantrel {

/// The listen transports of an instance: port to transport name ("UDP", "TCP", "TLS" or
/// "VERS", as the host wrote it).
using PortTransportTable = std::map<int, std::string>;

/// Reads the host's transports text ("UDP:5060", items split at ';'). An empty text gives
/// 0 and leaves the table as it was. Otherwise 0 with exactly one port in the table, or
/// -60097 with the table cleared: an item without ':', a port that is not a whole number
/// in 1-65535, an unknown name (letter case aside), a name given twice, "VERS" beside
/// another name, or a text naming two ports.
[[nodiscard]] int parseTransports(std::string_view text, PortTransportTable& table);

} // namespace Vantrel
