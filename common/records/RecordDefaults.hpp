#pragma once

#include <string>

namespace Vantrel {

/// Deployment defaults that new records take, kept out of the code so that each
/// deployment can set its own: the stored-form password of a tenant's voicemail
/// account and the voicemail PIN of a new extension. The values below are the
/// defaults when the deployment sets nothing.
struct RecordDefaults {
    /// Stored-password form (see common/crypto/PasswordCipher.hpp).
    std::string voicemail_account_password = "Zk3mQ8vTn2Lw5Rb9Xc1Hy7Pd4Gs6Jf0Ua3Ve8No2Kiq=";
    /// Six digits.
    std::string extension_voicemail_pin = "907281";
};

/// Process-wide defaults: set once at start-up (from the program's configuration)
/// before worker threads build records; read by every record constructor.
/// Thread: any thread; guarded by an internal mutex.
void setRecordDefaults(const RecordDefaults& defaults);
[[nodiscard]] RecordDefaults recordDefaults();

}  // namespace Vantrel
