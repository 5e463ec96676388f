#include "rpc/testing/TestCertificate.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace Vantrel::rpc::testkit {

namespace {

bool isSafeHostName(const std::string& name)
{
    if (name.empty() || name.size() > 253)
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
                        || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

/// subjectAltName values: "DNS:<name>" and "IP:<address>" joined by commas.
bool isSafeAltName(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
                        || c == '-' || c == ':' || c == ',';
        if (!ok)
            return false;
    }
    return true;
}

std::string quoted(const std::filesystem::path& path)
{
    std::string out = "'";
    for (char c : path.string()) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    return out + "'";
}

/// Runs one openssl command in `folder` with its output in a log file; false, with that
/// output in `error`, when it fails.
bool runOpenssl(const std::filesystem::path& folder, const std::string& arguments, std::string& error)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const auto log = folder / "openssl.log";
    const std::string command = "openssl " + arguments + " >" + quoted(log) + " 2>&1";
    const int status = std::system(command.c_str());
    if (status != 0) {
        std::ifstream in(log);
        std::ostringstream text;
        text << in.rdbuf();
        error = "openssl failed (" + std::to_string(status) + "): " + text.str();
        return false;
    }
    std::filesystem::remove(log, ec);
    return true;
}

constexpr const char* kNewKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -sha256";

} // namespace

bool makeTestCertificate(const std::filesystem::path& folder, const std::string& hostName, std::string& error)
{
    if (!isSafeHostName(hostName)) {
        error = "host name must be letters, digits, dots and hyphens";
        return false;
    }
    return runOpenssl(folder,
                      std::string("req -x509 ") + kNewKey + " -days 2 -keyout " + quoted(folder / "server.key")
                          + " -out " + quoted(folder / "server.crt") + " -subj /CN=" + hostName
                          + " -addext subjectAltName=DNS:" + hostName,
                      error);
}

bool makeTestAuthority(const std::filesystem::path& folder, const std::string& name, std::string& error)
{
    if (!isSafeHostName(name)) {
        error = "authority name must be letters, digits, dots and hyphens";
        return false;
    }
    return runOpenssl(folder,
                      std::string("req -x509 ") + kNewKey + " -days 2 -keyout " + quoted(folder / (name + ".key"))
                          + " -out " + quoted(folder / (name + ".pem")) + " -subj /CN=" + name
                          + " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign",
                      error);
}

bool makeSignedCertificate(const std::filesystem::path& folder, const std::string& authority, const std::string& name,
                           const std::string& subjectAltName, std::string& error)
{
    if (!isSafeHostName(authority) || !isSafeHostName(name) || !isSafeAltName(subjectAltName)) {
        error = "names must be letters, digits, dots and hyphens; alternative names DNS:... or IP:...";
        return false;
    }
    const auto request = folder / (name + ".csr");
    const auto extensions = folder / (name + ".ext");
    if (!runOpenssl(folder,
                    std::string("req ") + kNewKey + " -keyout " + quoted(folder / (name + ".key")) + " -out "
                        + quoted(request) + " -subj /CN=" + name,
                    error))
        return false;
    std::ofstream(extensions) << "subjectAltName=" << subjectAltName << "\n";
    const bool signedOk = runOpenssl(folder,
                                     "x509 -req -sha256 -days 2 -in " + quoted(request) + " -CA "
                                         + quoted(folder / (authority + ".pem")) + " -CAkey "
                                         + quoted(folder / (authority + ".key")) + " -CAcreateserial -extfile "
                                         + quoted(extensions) + " -out " + quoted(folder / (name + ".pem")),
                                     error);
    std::error_code ec;
    std::filesystem::remove(request, ec);
    std::filesystem::remove(extensions, ec);
    return signedOk;
}

TempFolder::TempFolder(const std::string& prefix) : mFolder(prefix), mPath(mFolder.path())
{
    if (mFolder.path().empty())
        throw std::runtime_error("cannot make a temporary folder for " + prefix);
}

} // namespace Vantrel::rpc::testkit
