#pragma once

#include "common/crypto/PasswordCipher.hpp"

namespace Vantrel::test {

/// Installs one fixed process key for tests that store passwords in their stored form
/// and read them back (the programs load theirs from a key file).
inline void installTestPasswordKey(PasswordProfile profile = PasswordProfile::Gateway)
{
    PasswordKey key;
    key.key.fill(0x5a);
    key.iv.fill(0x17);
    installPasswordKey(key, profile);
}

} // namespace Vantrel::test
