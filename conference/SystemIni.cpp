#include "conference/SystemIni.hpp"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <charconv>

namespace Vantrel::conference {

namespace {

bool readIni(const std::string& iniPath, boost::property_tree::ptree& tree)
{
    try {
        boost::property_tree::ini_parser::read_ini(iniPath, tree);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

bool readRpcPort(const std::string& iniPath, std::uint32_t& port)
{
    boost::property_tree::ptree tree;
    if (!readIni(iniPath, tree)) {
        return false;
    }
    const auto text = tree.get<std::string>("CONF.RpcPort", "");
    std::uint32_t value = 0;
    const auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || next != text.data() + text.size() || value > 65535) {
        return false;
    }
    port = value;
    return true;
}

bool readPbxAddresses(const std::string& iniPath, std::string& ipv4, std::string& ipv6)
{
    boost::property_tree::ptree tree;
    if (!readIni(iniPath, tree)) {
        return false;
    }
    ipv4 = tree.get<std::string>("PBX.pbxipv4", "");
    ipv6 = tree.get<std::string>("PBX.pbxipv6", "");
    return true;
}

} // namespace Vantrel::conference
