#include "receptionist/SystemIni.hpp"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <charconv>

namespace Vantrel::receptionist {

namespace {

bool load(const std::string& iniPath, boost::property_tree::ptree& tree)
{
    try {
        boost::property_tree::ini_parser::read_ini(iniPath, tree);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

bool readRpcPort(const std::string& iniPath, std::string& port)
{
    boost::property_tree::ptree tree;
    if (!load(iniPath, tree)) {
        return false;
    }
    const auto value = tree.get_optional<std::string>("IVR.RpcPort");
    if (!value) {
        return false;
    }
    int number = 0;
    const auto* end = value->data() + value->size();
    const auto [next, error] = std::from_chars(value->data(), end, number);
    if (error != std::errc() || next != end || number < 1 || number > 65535) {
        return false;
    }
    port = *value;
    return true;
}

bool readPbxAddresses(const std::string& iniPath, std::string& ipv4, std::string& ipv6)
{
    boost::property_tree::ptree tree;
    if (!load(iniPath, tree)) {
        return false;
    }
    ipv4 = tree.get<std::string>("PBX.pbxipv4", "");
    ipv6 = tree.get<std::string>("PBX.pbxipv6", "");
    return true;
}

} // namespace Vantrel::receptionist
