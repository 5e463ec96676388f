#include "common/service/SystemIni.hpp"

#include <boost/property_tree/ini_parser.hpp>

namespace Vantrel {

bool loadSystemIni(const std::string& iniPath, boost::property_tree::ptree& tree)
{
    try {
        boost::property_tree::ini_parser::read_ini(iniPath, tree);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool readPbxAddresses(const std::string& iniPath, std::string& ipv4, std::string& ipv6)
{
    boost::property_tree::ptree tree;
    if (!loadSystemIni(iniPath, tree)) {
        return false;
    }
    ipv4 = tree.get<std::string>("PBX.pbxipv4", "");
    ipv6 = tree.get<std::string>("PBX.pbxipv6", "");
    return true;
}

} // namespace Vantrel
