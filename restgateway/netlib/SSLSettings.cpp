#include "restgateway/netlib/SSLSettings.hpp"

#include <boost/algorithm/string/erase.hpp>

namespace netlib {

std::string SSLSettings::stripFileScheme(std::string name)
{
    boost::algorithm::erase_all(name, "file://");
    return name;
}

void SSLSettings::setCertificate(const std::string& file) { mCertificate = stripFileScheme(file); }
void SSLSettings::setPrivateKey(const std::string& file) { mPrivateKey = stripFileScheme(file); }
void SSLSettings::setCertificateChain(const std::string& file) { mCertificateChain = stripFileScheme(file); }
void SSLSettings::setTemporaryDiffieHellman(const std::string& file)
{
    mTemporaryDiffieHellman = stripFileScheme(file);
}

} // namespace netlib
