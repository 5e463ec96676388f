/*
 * Reads one port number from an ini file and accepts it only when the whole text is a decimal
 * number up to 65535.
 */
#include "conference/SystemIni.hpp"

#include "common/service/SystemIni.hpp"

#include <charconv>

namespace Vantrel::conference {

bool readRpcPort(const std::string& iniPath, std::uint32_t& port)
{
    boost::property_tree::ptree tree;
    if (!loadSystemIni(iniPath, tree)) {
        return false;
    }
    const auto text = tree.get<std::string>("CONF.RpcPort", "");
    std::uint32_t value = 0;
    const auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so "80x" leaves next before the
    // end and is refused; 70000 parses but is out of range. On each false return the caller's port
    // keeps its value.
    if (text.empty() || error != std::errc() || next != text.data() + text.size() || value > 65535) {
        return false;
    }
    port = value;
    return true;
}

} // namespace Vantrel::conference
