#include "receptionist/SystemIni.hpp"

#include "common/service/SystemIni.hpp"

#include <charconv>

namespace Vantrel::receptionist {

bool readRpcPort(const std::string& iniPath, std::string& port)
{
    boost::property_tree::ptree tree;
    if (!loadSystemIni(iniPath, tree)) {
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

} // namespace Vantrel::receptionist
