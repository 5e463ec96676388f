#include "restgateway/app/GatewayConfig.hpp"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace Vantrel {
namespace {

namespace pt = boost::property_tree;

bool readInt(const pt::ptree& tree, const std::string& key, bool required, int& out, std::string& error)
{
    const auto value = tree.get_optional<std::string>(key);
    if (!value) {
        if (required)
            error = "missing key " + key;
        return !required;
    }
    try {
        std::size_t used = 0;
        const long number = std::stol(*value, &used);
        if (used != value->size() || number < 0 || number > std::numeric_limits<int>::max())
            throw std::out_of_range(key);
        out = static_cast<int>(number);
        return true;
    } catch (const std::exception&) {
        error = "key " + key + " is not a number";
        return false;
    }
}

bool readText(const pt::ptree& tree, const std::string& key, bool required, std::string& out, std::string& error)
{
    const auto value = tree.get_optional<std::string>(key);
    if (!value) {
        if (required)
            error = "missing key " + key;
        return !required;
    }
    out = *value;
    return true;
}

} // namespace

bool loadGatewayConfig(const std::filesystem::path& file, GatewayConfig& out, std::string& error)
{
    pt::ptree tree;
    try {
        pt::read_ini(file.string(), tree);
    } catch (const std::exception&) {
        error = "Can't load 'system.ini' !";
        return false;
    }
    static const std::pair<const char*, const char*> kRpcKeys[] = {
        {"VOICEMAIL.RpcPort", "VM"}, {"CONF.RpcPort", "CF"},  {"IVR.RpcPort", "VR"},     {"CALLQUEUE.RpcPort", "CQ"},
        {"PBX.RpcPort", "PBX"},      {"MEDIASERVER.RpcPort", "MS"}, {"MOH.RpcPort", "MOH"}, {"SCHEDULER.RpcPort", "SCH"},
    };
    if (!readText(tree, "PBX.DbHost", true, out.dbHost, error) || !readInt(tree, "PBX.DbPort", true, out.dbPort, error) ||
        !readText(tree, "PBX.DbPass", true, out.dbPass, error) ||
        !readInt(tree, "GATEWAY.RestHttpPort", true, out.httpPort, error) ||
        !readInt(tree, "GATEWAY.RestHttpsPort", true, out.httpsPort, error) ||
        !readText(tree, "PBX.DbName", false, out.dbName, error) ||
        !readInt(tree, "PBX.RedisPort", false, out.redisPort, error) ||
        !readInt(tree, "PBX.RedisDb", false, out.redisDb, error) ||
        !readText(tree, "PBX.RedisPassword", false, out.redisPassword, error) ||
        !readText(tree, "GATEWAY.RestBindAddress", false, out.bindAddress, error) ||
        !readText(tree, "GATEWAY.RpcServerName", false, out.rpcServerName, error) ||
        !readText(tree, "GATEWAY.AdminPasswordFile", false, out.adminPasswordFile, error) ||
        !readText(tree, "GATEWAY.WebServerHost", false, out.webServerHost, error) ||
        !readInt(tree, "GATEWAY.WebServerPort", false, out.webServerPort, error) ||
        !readText(tree, "GATEWAY.WebServerCaFile", false, out.webServerCaFile, error) ||
        !readInt(tree, "GATEWAY.MaxGreetingBytes", false, out.maxGreetingBytes, error) ||
        !readInt(tree, "GATEWAY.DbWaitMs", false, out.dbWaitMs, error) ||
        !readInt(tree, "GATEWAY.RestWorkerThreads", false, out.workerThreads, error) ||
        !readInt(tree, "GATEWAY.RpcKeepAliveMs", false, out.keepAliveMs, error))
        return false;
    if (out.dbWaitMs > 60000) {
        error = "key GATEWAY.DbWaitMs is out of range";
        return false;
    }
    if (out.workerThreads < GatewayConfig::kMinWorkerThreads || out.workerThreads > GatewayConfig::kMaxWorkerThreads) {
        error = "key GATEWAY.RestWorkerThreads is out of range";
        return false;
    }
    if (out.keepAliveMs < GatewayConfig::kMinKeepAliveMs || out.keepAliveMs > GatewayConfig::kMaxKeepAliveMs) {
        error = "key GATEWAY.RpcKeepAliveMs is out of range";
        return false;
    }
    if (const auto https = tree.get_optional<std::string>("GATEWAY.WebServerHttps")) {
        if (*https == "true" || *https == "1")
            out.webServerHttps = 1;
        else if (*https == "false" || *https == "0")
            out.webServerHttps = 0;
        else {
            error = "key GATEWAY.WebServerHttps is not true or false";
            return false;
        }
    }
    if (const auto inQuery = tree.get_optional<std::string>("GATEWAY.ExportTokenInQuery")) {
        if (*inQuery != "0" && *inQuery != "1") {
            error = "key GATEWAY.ExportTokenInQuery is not 0 or 1";
            return false;
        }
        out.exportTokenInQuery = *inQuery == "1";
    }
    if (out.webServerPort > 65535) {
        error = "key GATEWAY.WebServerPort is out of range";
        return false;
    }
    if (out.httpPort > 65535 || out.httpsPort > 65535 || out.redisPort > 65535) {
        error = "a port is out of range";
        return false;
    }
    for (const auto& [key, code] : kRpcKeys) {
        int port = 0;
        if (!readInt(tree, key, true, port, error))
            return false;
        out.rpcPorts[code] = port;
    }
    return true;
}

bool writePbxAddresses(const std::filesystem::path& file, const std::string& ipv4, const std::string& ipv6)
{
    // The file is replaced whole by rename(2): a reader sees the old or the new file,
    // never a half-written one, and a failed write leaves the old file in place.
    std::filesystem::path temporary = file;
    temporary += ".XXXXXX";
    std::string name = temporary.string();
    int fd = -1;
    try {
        pt::ptree tree;
        pt::read_ini(file.string(), tree);
        tree.put("PBX.pbxipv4", ipv4);
        tree.put("PBX.pbxipv6", ipv6);
        std::ostringstream text;
        pt::write_ini(text, tree);
        struct stat original {};
        if (::stat(file.c_str(), &original) != 0)
            return false;
        fd = ::mkstemp(name.data());
        if (fd < 0)
            return false;
        const std::string bytes = text.str();
        bool ok = ::fchmod(fd, original.st_mode & 07777) == 0;
        for (std::size_t done = 0; ok && done < bytes.size();) {
            const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            done += ok ? static_cast<std::size_t>(n) : 0;
        }
        ok = ok && ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
        fd = -1;
        if (ok && ::rename(name.c_str(), file.c_str()) == 0)
            return true;
    } catch (const std::exception&) {
        if (fd >= 0)
            ::close(fd);
    }
    if (name.find("XXXXXX") == std::string::npos)
        ::unlink(name.c_str());
    return false;
}

std::string parseNginxListenPort(const std::string& config)
{
    const auto at = config.find("listen");
    if (at == std::string::npos)
        return "8887";
    const auto start = at + 7;
    if (start >= config.size())
        return {};
    const auto end = config.find(';', start);
    return config.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool splitListenPort(const std::string& listen, int& port, bool& ssl)
{
    std::string first = listen.substr(0, listen.find_first_of(" \t"));
    if (const auto colon = first.rfind(':'); colon != std::string::npos)
        first = first.substr(colon + 1);
    if (first.empty() || first.size() > 5 || first.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int number = std::stoi(first);
    if (number < 1 || number > 65535)
        return false;
    port = number;
    ssl = listen.find(" ssl") != std::string::npos || listen.find("\tssl") != std::string::npos;
    return true;
}

} // namespace Vantrel
