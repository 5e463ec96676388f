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

} // namespace

bool makeTestCertificate(const std::filesystem::path& folder, const std::string& hostName, std::string& error)
{
    if (!isSafeHostName(hostName)) {
        error = "host name must be letters, digits, dots and hyphens";
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const auto log = folder / "openssl.log";
    std::ostringstream command;
    command << "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -sha256"
            << " -keyout " << quoted(folder / "server.key") << " -out " << quoted(folder / "server.crt")
            << " -subj /CN=" << hostName << " -addext subjectAltName=DNS:" << hostName << " >"
            << quoted(log) << " 2>&1";
    const int status = std::system(command.str().c_str());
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

TempFolder::TempFolder(const std::string& prefix)
{
    const char* root = std::getenv("VT_TEST_ROOT");
    const std::filesystem::path base =
        root != nullptr && *root != '\0' ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(base);
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder under " + base.string());
    mPath = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    std::filesystem::remove_all(mPath, ec);
}

} // namespace Vantrel::rpc::testkit
