#include "sipua/agent/ExEncryption.hpp"

namespace Vantrel {

bool ExEncryption::encrypt(std::string_view plain, std::string& out)
{
    if (mCipher.encryptDatagram(plain, out))
        return true;
    ++mUnencipherable;
    return false;
}

bool ExEncryption::decrypt(std::string_view received, std::string& out)
{
    if (mCipher.decryptDatagram(received, out))
        return true;
    ++mUndecipherable;
    return false;
}

sip::DatagramCipher ExEncryption::hook()
{
    sip::DatagramCipher cipher;
    cipher.encrypt = [this](std::string_view plain, std::string& out) { return encrypt(plain, out); };
    cipher.decrypt = [this](std::string_view received, std::string& out) { return decrypt(received, out); };
    return cipher;
}

}  // namespace Vantrel
