#include "mediaserver/MediaServerConfig.hpp"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <exception>
#include <limits>

namespace Vantrel {
namespace {

template <typename T>
T readNumber(const boost::property_tree::ptree& tree, const char* key, T fallback, long long low, long long high) {
    const auto value = tree.get_optional<long long>(key);
    if (!value || *value < low || *value > high) {
        return fallback;
    }
    return static_cast<T>(*value);
}

} // namespace

bool readConfiguration(const std::string& folder, MediaServerConfig& config, std::string& pbxAddressV4,
                       std::string& pbxAddressV6) {
    const std::string path = folder + "vantrel_media_server.ini";
    boost::property_tree::ptree tree;
    try {
        boost::property_tree::ini_parser::read_ini(path, tree);
    } catch (const std::exception&) {
        return false;
    }
    constexpr long long kInt32Max = std::numeric_limits<std::int32_t>::max();
    constexpr long long kInt32Min = std::numeric_limits<std::int32_t>::min();
    config.maxSessions = readNumber<std::int32_t>(tree, "media_server.max_sessions", 2000, kInt32Min, kInt32Max);
    config.sessionLifeTime =
        readNumber<std::int32_t>(tree, "media_server.session_life_time", 300, kInt32Min, kInt32Max);
    config.latchGuardMs = readNumber<std::uint32_t>(tree, "media_server.latch_guard_ms", 1000, 0, 3'600'000);
    config.rpcPort = readNumber<std::uint16_t>(tree, "media_server.rpc_port", 8896, 1, 65535);
    config.ioBackend = IoBackend::Automatic;
    if (!parseIoBackend(tree.get<std::string>("media_server.io_backend", "auto"), config.ioBackend)) {
        config.ioBackend = IoBackend::Automatic;
    }
    const auto low = readNumber<std::uint16_t>(tree, "media_server.port_range_min", 45000, 1024, 65534);
    const auto high = readNumber<std::uint16_t>(tree, "media_server.port_range_max", 64999, 1025, 65535);
    // The pool hands out even/odd pairs: the range must start even, end odd and hold one pair.
    if (low % 2 == 0 && high % 2 == 1 && high > low) {
        config.portRangeMin = low;
        config.portRangeMax = high;
    } else {
        config.portRangeMin = 45000;
        config.portRangeMax = 64999;
    }

    tree.put("settings.config_filepath", path);
    try {
        boost::property_tree::ini_parser::write_ini(path, tree);
    } catch (const std::exception&) {
        return false;
    }
    config.configFilePath = path;

    boost::property_tree::ptree system;
    try {
        boost::property_tree::ini_parser::read_ini(folder + "system.ini", system);
    } catch (const std::exception&) {
        return true;
    }
    pbxAddressV4 = system.get<std::string>("PBX.pbxipv4", "");
    pbxAddressV6 = system.get<std::string>("PBX.pbxipv6", "");
    return true;
}

} // namespace Vantrel
